// The update run: from the parsed request to the reboot.
#pragma once

#include "base/para.h"

#include <memory>

// Runs the update the request names; the result is the process exit status.
int UPDATE_RunUpdate(std::unique_ptr<UPDATE_PARA_S> pstPara, int argc, char** argv);

// The worker: one road of one update; its outcome goes into the shared status.
void UPDATE_LoadUpdate(UPDATE_PARA_S* pstPara);
// Starts a detached thread: 0, or -1.
int UPDATE_StartWorker(void* (*pfnWorker)(void*), void* pArg);
// Watches the shared status once a second: 0, the worker's error code, or -5
// after 601 looks without new progress.
int UPDATE_WatchRun();
void UPDATE_LogStart(int argc, char** argv, const UPDATE_PARA_S* pstPara);
void UPDATE_PrintSummary(const UPDATE_PARA_S* pstPara);
