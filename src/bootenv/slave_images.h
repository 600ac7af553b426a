// The slave chip's kernel, program and boot loader.
#pragma once

struct UPDATE_INSTALL_S;

// Writes the selected slave images: 0, or the first failed write's result.
int UPDATE_InstallSlaveImages(const UPDATE_INSTALL_S* pstInstall);
