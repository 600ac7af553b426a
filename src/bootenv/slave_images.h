// The slave chip's kernel, program and boot loader.
#pragma once

#include "package/install_context.h"

// Writes the selected slave images: 0, or the first failed write's result.
int UPDATE_InstallSlaveImages(const UPDATE_INSTALL_S* pstInstall);
