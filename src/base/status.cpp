#include "base/status.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/paths.h"
#include "sys/sys.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {
pthread_mutex_t g_statusMutex = PTHREAD_MUTEX_INITIALIZER;
UPDATE_STATUS_S g_status{};
UPDATE_PROGRESS_MERGE_FN g_merge = nullptr;

void WriteRateFile(uint32_t value)
{
    // Rewritten in place for its readers, but never through a planted link.
    const base::UniqueFd fd = base::OpenRunFile(UPDATE_RATE_FILE, O_WRONLY | O_TRUNC, 0644);
    if (!fd.Valid()) {
        UPDATE_LOGFILE("failed to open %s fd %d \n", UPDATE_RATE_FILE, fd.Get());
        return;
    }
    char text[16];
    const int len = std::snprintf(text, sizeof(text), "%u", static_cast<unsigned>(value));
    // The watch reads the status record, not this file: a lost write only
    // delays what the recorder's display shows.
    if (len > 0)
        base::WriteFull(fd, text, static_cast<size_t>(len));
}
} // namespace

void UPDATE_ClearStatus()
{
    UPDATE_StatusLock lock;
    g_status = UPDATE_STATUS_S{};
    g_merge = nullptr;
}

int UPDATE_InitStatus() { return pthread_mutex_init(&g_statusMutex, nullptr); }

bool UPDATE_RunEnded(const UPDATE_STATUS_S& stStatus, int32_t* piResult)
{
    if (stStatus.iErrCode != 0) {
        // A progress value of 101 records -1 while the worker goes on to
        // report its own code (a failed download's 2 or 4): only the worker's
        // end makes an error the run's.
        if (stStatus.iFinished == 0)
            return false;
        *piResult = stStatus.iErrCode;
        return true;
    }
    if (stStatus.iDone == 1 || stStatus.iProgress >= 100) {
        *piResult = 0;
        return true;
    }
    if (stStatus.iFinished == 1) {
        *piResult = -1; // returned without a result: never a success
        return true;
    }
    return false;
}

namespace {
// The watch looks once a second; the end of a run wakes it at once.
void WakeWatchOnEnd(const UPDATE_STATUS_S& status)
{
    int32_t result = 0;
    if (UPDATE_RunEnded(status, &result))
        sys::Wake();
}
} // namespace

void UPDATE_SetStatus(int32_t iErrCode, int32_t iProgress, int32_t iDone)
{
    UPDATE_STATUS_S now{};
    {
        UPDATE_StatusLock lock;
        if (iErrCode != 0) {
            g_status.iErrCode = iErrCode;
        } else {
            g_status.iProgress = iProgress;
            g_status.iDone = iDone;
        }
        now = g_status;
    }
    WakeWatchOnEnd(now);
}

void UPDATE_SetProgress(uint32_t ulPercent)
{
    if (ulPercent <= 100 && g_merge != nullptr)
        g_merge(&ulPercent);
    WriteRateFile(ulPercent);
    if (ulPercent == UPDATE_PROGRESS_FAILED)
        UPDATE_SetStatus(-1, 0, 0);
    else
        UPDATE_SetStatus(0, static_cast<int32_t>(ulPercent), 0);
}

void UPDATE_Fail(int32_t iCode)
{
    // The progress file shows 101 as for any failure report; the status takes
    // its final values in one step, so that the watch never ends the run on a
    // passing -1 and the exit status is the failure's own code.
    WriteRateFile(UPDATE_PROGRESS_FAILED);
    UPDATE_STATUS_S now{};
    {
        UPDATE_StatusLock lock;
        g_status.iErrCode = iCode != 0 ? iCode : -1;
        g_status.iFinished = 1;
        if (iCode == 0) {
            g_status.iProgress = 0;
            g_status.iDone = 0;
        }
        now = g_status;
    }
    WakeWatchOnEnd(now);
}

void UPDATE_SetFinished()
{
    UPDATE_STATUS_S now{};
    {
        UPDATE_StatusLock lock;
        g_status.iFinished = 1;
        now = g_status;
    }
    WakeWatchOnEnd(now);
}

void UPDATE_SetHandOver(bool bActive)
{
    UPDATE_StatusLock lock;
    g_status.iHandOver = bActive ? 1 : 0;
}

void UPDATE_NoteActivity()
{
    UPDATE_StatusLock lock;
    ++g_status.ulActivity;
}

UPDATE_STATUS_S UPDATE_GetStatus()
{
    UPDATE_StatusLock lock;
    return g_status;
}

void UPDATE_LockStatus() { pthread_mutex_lock(&g_statusMutex); }
void UPDATE_UnlockStatus() { pthread_mutex_unlock(&g_statusMutex); }

void UPDATE_SetProgressMerge(UPDATE_PROGRESS_MERGE_FN pfnMerge) { g_merge = pfnMerge; }
