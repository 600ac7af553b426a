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

namespace {
// The watch looks once a second; the end of a run wakes it at once.
void WakeWatchOnEnd(const UPDATE_STATUS_S& status)
{
    if (status.iErrCode != 0 || status.iDone == 1 || status.iProgress >= 100)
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
        if (iCode == 0) {
            g_status.iProgress = 0;
            g_status.iDone = 0;
        }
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
