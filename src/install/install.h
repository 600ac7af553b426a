// The install sequence and the component installer: the install plan of a
// request carried out call by call.
#pragma once

#include "install/context.h"
#include "install/plan.h"

int UPDATE_InstallAll(UPDATE_INSTALL_S* pstInstall);
int UPDATE_InstallOne(UPDATE_INSTALL_S* pstInstall);
int UPDATE_CreateLink(const UPDATE_LINK_S* pstLink);
int UPDATE_InstallComponent(UPDATE_INSTALL_S* pstInstall, UPDATE_LINK_S* pstLink);
// The slave chip's images of the current call: 0, or the first failed write's result.
int UPDATE_InstallSlaveImages(const UPDATE_INSTALL_S* pstInstall);
