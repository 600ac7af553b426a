// The update run: from the parsed request to the reboot.
#pragma once

#include "update/para.h"

#include <memory>

// Runs the update the request names; the result is the process exit status.
int UPDATE_RunUpdate(std::unique_ptr<UPDATE_PARA_S> pstPara, int argc, char** argv);
