#include "fetch/download.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/runner.h"
#include "base/status.h"
#include "base/text.h"
#include "fetch/fetch.h"
#include "fetch/http_transfer.h"
#include "sys/sys.h"

#include <cerrno>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

DOWNLOAD_STAT_S g_stat{};
// Written chunks of the running download and its pauses (the write
// callback runs on the downloading thread only).
unsigned g_chunks = 0;
DOWNLOAD_PACE_S g_pace{};
unsigned long long g_pausedUs = 0;

using RECORD_T = char[DOWNLOAD_RECORD_SIZE];

// The record of the stat file; its length, or -1 (logged) when it does not fit.
int FormatRecord(uint32_t ulState, uint32_t ulRate, RECORD_T& record)
{
    const int len = std::snprintf(record, sizeof(record), "Stat:%" PRIu32 ",DownladRate:%" PRIu32, ulState, ulRate);
    if (len < 0 || static_cast<size_t>(len) >= sizeof(record)) {
        UPDATE_LOG("Invalid param, maxLen=%d, strLen=%d.", static_cast<int>(sizeof(record)), len);
        return -1;
    }
    return len;
}

base::UniqueFd OpenStatFile(int iExtraFlags)
{
    return base::OpenFile(UPDATE_DOWNLOAD_STAT_FILE, O_WRONLY | O_CREAT | O_SYNC | O_CLOEXEC | iExtraFlags, 0777);
}

void RemoveDownloadFiles()
{
    FixedText<128> cmd;
    cmd.Format("rm -rf %s %s", UPDATE_DOWNLOADED_PACKAGE, UPDATE_DOWNLOAD_STAT_FILE);
    UPDATE_RunShell(cmd.c_str());
}

void SetState(DOWNLOAD_STAT_S* pstStat, uint32_t ulState)
{
    UPDATE_StatusLock lock;
    pstStat->ulState = ulState;
}

int64_t MonotonicMs() { return static_cast<int64_t>(sys::NowMicros() / 1000); }

// A resumed attempt whose answer was the whole resource, or some other
// answer than the part asked for: the package file is started over so that
// the next attempt's whole body lands from byte 0.
bool StartOver(FILE* pFile)
{
    if (ftruncate(fileno(pFile), 0) != 0 || fseeko(pFile, 0, SEEK_SET) != 0) {
        UPDATE_LOG("cannot empty %s: %s", UPDATE_DOWNLOADED_PACKAGE, strerror(errno));
        return false;
    }
    return true;
}

// The stall rule fired while the attempt brought something and the part is
// not complete: the next attempt resumes where this one stopped.
bool ResumeAfter(const HTTP_ATTEMPT_S& attempt)
{
    return attempt.iResult == HTTP_RESULT_TIMED_OUT && attempt.llReceived >= 1 &&
           static_cast<uint64_t>(attempt.llAnnounced) != static_cast<uint64_t>(attempt.llReceived);
}

} // namespace

void UPDATE_ResetDownloadStat()
{
    {
        UPDATE_StatusLock lock;
        g_stat = DOWNLOAD_STAT_S{};
    }
    UPDATE_SetProgressMerge(nullptr);
}

DOWNLOAD_STAT_S UPDATE_GetDownloadStat()
{
    UPDATE_StatusLock lock;
    return g_stat;
}

int UPDATE_CloudDownload(const char* pszUrl)
{
    struct stat st;
    if (stat(UPDATE_DOWNLOADED_PACKAGE, &st) == 0)
        return 0;
    const int ret = UPDATE_InitDownloadStat(&g_stat);
    if (ret != 0) {
        UPDATE_LOG("failed to init download stat");
        return ret;
    }
    bool active = false;
    {
        UPDATE_StatusLock lock;
        g_stat.szUrl.Set(pszUrl);
        g_stat.szPath.Set(UPDATE_DOWNLOADED_PACKAGE);
        active = !g_stat.szUrl.empty();
    }
    // From here on every progress value up to 100 is blended with the download.
    if (active)
        UPDATE_SetProgressMerge(UPDATE_MergeDownloadProgress);
    return UPDATE_HttpDownload(&g_stat);
}

int UPDATE_InitDownloadStat(DOWNLOAD_STAT_S* pstStat)
{
    {
        UPDATE_StatusLock lock;
        pstStat->dTotal = 0;
        pstStat->dReceived = 0;
        pstStat->ulState = DOWNLOAD_STATE_STARTED;
        pstStat->ulRate = 0;
        pstStat->szUrl.Clear();
        pstStat->szPath.Clear();
    }
    RECORD_T record;
    const int len = FormatRecord(DOWNLOAD_STATE_STARTED, 0, record);
    if (len < 0)
        return -1;
    const base::UniqueFd fd = OpenStatFile(O_TRUNC);
    if (!fd.Valid()) {
        UPDATE_LOG("failed to open");
        return -1;
    }
    if (base::WriteFull(fd, record, static_cast<size_t>(len)) != static_cast<size_t>(len)) {
        UPDATE_LOG("failed to write");
        return -1;
    }
    return 0;
}

int UPDATE_WriteDownloadStat()
{
    uint32_t state = 0;
    uint32_t rate = 0;
    {
        UPDATE_StatusLock lock;
        state = g_stat.ulState;
        rate = g_stat.ulRate;
    }
    RECORD_T record;
    const int len = FormatRecord(state, rate, record);
    if (len < 0)
        return -1;
    const base::UniqueFd fd = OpenStatFile(0);
    if (!fd.Valid()) {
        UPDATE_LOG("failed to open");
        return -1;
    }
    // A writer that finds the file locked leaves this report out; the next
    // one follows within a second. The record replaces the whole content,
    // so a shorter one leaves nothing of a longer one behind.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
        const bool written = ftruncate(fd.Get(), 0) == 0 &&
                             base::WriteFull(fd, record, static_cast<size_t>(len)) == static_cast<size_t>(len);
        if (!written) {
            UPDATE_LOG("failed to write");
            flock(fd.Get(), LOCK_UN);
            return -1;
        }
        flock(fd.Get(), LOCK_UN);
    }
    UPDATE_SetProgress(0);
    return 0;
}

void UPDATE_ReadDownloadStat(uint32_t* pulRate, uint32_t* pulState)
{
    const base::UniqueFd fd = base::OpenFile(UPDATE_DOWNLOAD_STAT_FILE, O_RDONLY | O_CLOEXEC);
    if (!fd.Valid()) {
        if (errno == ENOENT) {
            *pulState = DOWNLOAD_STATE_FAILED;
            *pulRate = 0;
        } else {
            UPDATE_LOG("failed to open");
        }
        return;
    }
    char text[DOWNLOAD_RECORD_SIZE] = {};
    if (base::ReadFull(fd, text, sizeof(text) - 1) < 0)
        text[0] = '\0';
    unsigned state = 0;
    unsigned rate = 0;
    std::sscanf(text, "Stat:%u,DownladRate:%u", &state, &rate);
    *pulState = state;
    *pulRate = rate;
}

void UPDATE_MergeDownloadProgress(uint32_t* pulPercent)
{
    uint32_t rate = 0;
    uint32_t state = DOWNLOAD_STATE_UNREADABLE;
    UPDATE_ReadDownloadStat(&rate, &state);
    if (state == DOWNLOAD_STATE_RUNNING || state == DOWNLOAD_STATE_STARTED) {
        *pulPercent = static_cast<uint32_t>((static_cast<uint64_t>(*pulPercent) + rate) / 2);
        return;
    }
    UPDATE_LOG("Download failed err is[%" PRIu32 "]\n", state);
    RemoveDownloadFiles();
    *pulPercent = UPDATE_PROGRESS_FAILED;
}

uint32_t UPDATE_PauseDue(DOWNLOAD_PACE_S* pstPace)
{
    if (pstPace->llCreditUs >= DOWNLOAD_CHUNK_PAUSE_US) {
        pstPace->llCreditUs -= DOWNLOAD_CHUNK_PAUSE_US;
        return 0;
    }
    const uint32_t due = DOWNLOAD_CHUNK_PAUSE_US - static_cast<uint32_t>(std::max<int64_t>(pstPace->llCreditUs, 0));
    pstPace->llCreditUs = 0;
    return due;
}

void UPDATE_PauseTaken(DOWNLOAD_PACE_S* pstPace, uint32_t ulAskedUs, int64_t llTookUs)
{
    const int64_t credit = pstPace->llCreditUs + llTookUs - static_cast<int64_t>(ulAskedUs);
    pstPace->llCreditUs = std::min(std::max<int64_t>(credit, 0), DOWNLOAD_PAUSE_CREDIT_MAX_US);
}

size_t UPDATE_DownloadWriteCallback(char* pData, size_t size, size_t count, void* pFile)
{
    FILE* file = static_cast<FILE*>(pFile);
    const size_t written = std::fwrite(pData, size, count, file);
    std::fflush(file);
    ++g_chunks;
    const uint32_t due = UPDATE_PauseDue(&g_pace);
    if (due > 0) {
        const unsigned long long before = sys::NowMicros();
        sys::SleepMicros(due);
        const unsigned long long took = sys::NowMicros() - before;
        g_pausedUs += took;
        UPDATE_PauseTaken(&g_pace, due, static_cast<int64_t>(took));
    }
    return written;
}

int UPDATE_DownloadProgressCallback(void*, int64_t llDlTotal, int64_t llDlNow, int64_t, int64_t)
{
    {
        UPDATE_StatusLock lock;
        g_stat.ulState = DOWNLOAD_STATE_RUNNING;
        g_stat.dTotal = static_cast<double>(llDlTotal);
        g_stat.dReceived = static_cast<double>(llDlNow);
        g_stat.ulRate = llDlTotal > 0 ? static_cast<uint32_t>(llDlNow * 100 / llDlTotal) : 0;
    }
    UPDATE_WriteDownloadStat();
    return 0;
}

int UPDATE_HttpDownload(DOWNLOAD_STAT_S* pstStat)
{
    base::FilePtr file(std::fopen(pstStat->szPath.c_str(), "w+b"));
    if (!file) {
        UPDATE_LOG("Fail to open file");
        return -1;
    }
    // Every chunk reaches the file as it arrives.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    char url[256];
    UPDATE_FormatText(url, sizeof(url), "%s", pstStat->szUrl.c_str());

    std::unique_ptr<HttpTransfer> owned;
    HttpTransfer* transfer = UPDATE_AcquireHttpTransfer(&owned);
    if (transfer == nullptr || !transfer->Open(url, file.get())) {
        file.reset();
        UPDATE_LOG("NULL pointer");
        return -1;
    }

    g_chunks = 0;
    g_pace = DOWNLOAD_PACE_S{};
    g_pausedUs = 0;
    const int64_t startMs = MonotonicMs();
    int64_t total = 0; // bytes in the package file
    int64_t from = 0;  // where the last attempt began
    unsigned attempts = 0;
    bool startedOver = false;
    HTTP_ATTEMPT_S attempt{};
    for (;;) {
        from = total;
        attempt = transfer->Perform(from);
        ++attempts;
        if (attempt.iResult != HTTP_RESULT_OK || attempt.lResponse != 200)
            UPDATE_LOG("Http breakpoint transmission fails. err is %d/%d\n", attempt.iResult,
                       static_cast<int>(attempt.lResponse));
        // Appending a whole answer after the bytes already received would
        // corrupt the package. The server gets one more chance, asked for
        // the whole package; a second such answer ends the download.
        if (attempt.iResult == HTTP_RESULT_RANGE_ERROR && from > 0 && !startedOver) {
            UPDATE_LOG("the server did not send the part from byte %" PRId64 " (answer %ld): downloading from the start",
                       from, attempt.lResponse);
            if (!StartOver(file.get()))
                break;
            startedOver = true;
            total = 0;
            continue;
        }
        total += attempt.llReceived;
        if (!ResumeAfter(attempt))
            break;
    }
    UPDATE_LOGFILE("download: %" PRId64 " bytes in %u chunks, %u attempts, %" PRId64 " ms (%llu ms pausing)", total,
                   g_chunks, attempts, MonotonicMs() - startMs, g_pausedUs / 1000);

    if (attempt.iResult != HTTP_RESULT_OK) {
        // libcurl's words may quote what the server sent.
        const bool told = transfer->ErrorText()[0] != '\0';
        const UPDATE_LogText why(transfer->ErrorText());
        owned.reset();
        SetState(pstStat, DOWNLOAD_STATE_FAILED);
        file.reset();
        UPDATE_WriteDownloadStat();
        RemoveDownloadFiles();
        UPDATE_LOG("Fail to call curl_easy_perform, err:%d", attempt.iResult);
        if (told)
            UPDATE_LOG("curl: %s", why.c_str());
        return DOWNLOAD_STATE_FAILED;
    }

    // The size rule judges the whole package: the bytes before the last
    // attempt and what that attempt announced. No announced length: too small.
    const int64_t whole = attempt.llAnnounced < 0 ? -1 : from + attempt.llAnnounced;
    const uint32_t state = whole >= DOWNLOAD_MIN_LENGTH ? DOWNLOAD_STATE_RUNNING : DOWNLOAD_STATE_TOO_SMALL;
    SetState(pstStat, state);
    if (state == DOWNLOAD_STATE_TOO_SMALL) {
        UPDATE_WriteDownloadStat();
        UPDATE_LOG("File too small, maybe no file on website.");
    }
    owned.reset();
    file.reset();
    return static_cast<int>(state);
}
