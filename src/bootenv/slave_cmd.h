// The slave chip's boot command, checked and moved between load addresses.
#pragma once

// Checks and repairs "slave_bootcmd"; selector 0 or 1.
int UPDATE_UpdateMainEnv(unsigned uSelector);
