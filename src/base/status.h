// Shared status of one update run and the progress file that the recorder's
// own software reads.
#pragma once

#include <cstdint>

constexpr uint32_t UPDATE_PROGRESS_FAILED = 101;

struct UPDATE_STATUS_S {
    int32_t iErrCode;
    int32_t iProgress;
    int32_t iDone;
    // 1 while the worker waits on the package's own updater, whose own watch
    // bounds its work: the run's watch counts no stall meanwhile.
    int32_t iHandOver;
    // Advanced by a fetch whenever bytes of the package arrive: a long
    // download on a slow link shows no new percentage for minutes, yet it is
    // no stall as long as this moves.
    uint32_t ulActivity;
    // 1 once the worker has made its last change of the status: its failure
    // (UPDATE_Fail) or its return. An error code seen before then may be a
    // passing -1 (a progress value of 101) that the worker's own code follows.
    int32_t iFinished;
};

// Zeroes the status (process start).
void UPDATE_ClearStatus();
// Prepares the status mutex again with default attributes: 0 or an error number.
int UPDATE_InitStatus();
// Error code non-zero: stored, the rest kept. Else progress and done flag stored.
void UPDATE_SetStatus(int32_t iErrCode, int32_t iProgress, int32_t iDone);
// Publishes a progress value in the progress file and the status.
void UPDATE_SetProgress(uint32_t ulPercent);
// Marks the run failed: progress file 101, then the code into the status;
// the worker's last status change.
void UPDATE_Fail(int32_t iCode);
// The worker has returned.
void UPDATE_SetFinished();
// True when the run has ended in this status, with its result in *piResult:
// the worker's error code once it has finished (a failure is never 0), or 0
// for a check run done or progress 100 while no error is known.
bool UPDATE_RunEnded(const UPDATE_STATUS_S& stStatus, int32_t* piResult);
// Sets or clears iHandOver.
void UPDATE_SetHandOver(bool bActive);
// Advances ulActivity: bytes of a fetch have arrived.
void UPDATE_NoteActivity();
// A consistent copy of the status, taken under the mutex.
UPDATE_STATUS_S UPDATE_GetStatus();

// The status mutex also guards the download record; its owner locks it here.
void UPDATE_LockStatus();
void UPDATE_UnlockStatus();
class UPDATE_StatusLock {
public:
    UPDATE_StatusLock() { UPDATE_LockStatus(); }
    ~UPDATE_StatusLock() { UPDATE_UnlockStatus(); }
    UPDATE_StatusLock(const UPDATE_StatusLock&) = delete;
    UPDATE_StatusLock& operator=(const UPDATE_StatusLock&) = delete;
};

// While a cloud download is known in this process its module installs the
// merge, which blends every value up to 100 with the download percentage (or
// turns it into 101 when the download failed). nullptr removes it.
using UPDATE_PROGRESS_MERGE_FN = void (*)(uint32_t* pulPercent);
void UPDATE_SetProgressMerge(UPDATE_PROGRESS_MERGE_FN pfnMerge);
