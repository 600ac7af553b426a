// Decisions about the boot environment across firmware generations.
#pragma once

// 1 when the environment pair must be re-sealed with the image's block size.
int UPDATE_NeedEnvUpdate();
// 1 for an upgrade of product line 31 across version number 19.
int UPDATE_NeedSlaveUbootUpdate();
// 1 for a downgrade of product line 31 back below version number 19.
int UPDATE_NeedSlaveEnvUpdate();
