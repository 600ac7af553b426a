// The update run: from the parsed request to the reboot.
#pragma once

#include "base/para.h"

#include <memory>

// Runs the update the request names; the result is the process exit status.
int UPDATE_RunUpdate(std::unique_ptr<UPDATE_PARA_S> pstPara, int argc, char** argv);

// A hang-up of the terminal cannot end an update half-way, and a reader of its
// output that went away (the recorder's application, which the update stops)
// makes writes fail with EPIPE instead of ending the process. The commands it
// starts inherit both: the flash tools and the recorder's NAND tools write to
// the same output and must not die in the middle of a write either.
void UPDATE_IgnoreStopSignals();

// A text put before the start line's command line (and the pass-through line):
// empty in the updater itself; a test build of a package's updater sets one so
// that its lines can be told apart in the shared update log.
void UPDATE_SetStartMarker(const char* pszMarker);
const char* UPDATE_StartMarker();

// The worker: one road of one update; its outcome goes into the shared status.
void UPDATE_LoadUpdate(UPDATE_PARA_S* pstPara);
// Starts a detached thread: 0, or -1.
int UPDATE_StartWorker(void* (*pfnWorker)(void*), void* pArg);
// Watches the shared status once a second: 0, the worker's error code, or -5
// after 601 looks without new progress.
int UPDATE_WatchRun();
void UPDATE_LogStart(int argc, char** argv, const UPDATE_PARA_S* pstPara);
void UPDATE_PrintSummary(const UPDATE_PARA_S* pstPara);
