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
// What the download of the URL found in the package file, for the transfer.
DOWNLOAD_LEFT_S g_left{};
// The running download's transfer, the validator of its resource, and
// whether the next chunk is the first of an empty package file: the
// package's source is recorded before its first byte is written.
HttpTransfer* g_transfer = nullptr;
FixedText<HTTP_VALIDATOR_SIZE> g_validator{};
bool g_sourceDue = false;

constexpr size_t kSourceRecordMax = 2048;
// The source of a package a tftp or ftp client fetched whose names the
// record cannot hold: no URL is that.
constexpr const char* kClientSource = "a tftp or ftp fetch";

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
    return base::OpenRunFile(UPDATE_DOWNLOAD_STAT_FILE, O_WRONLY | O_SYNC | O_CLOEXEC | iExtraFlags, 0777);
}

void RemoveDownloadFiles()
{
    FixedText<128> cmd;
    cmd.Format("rm -rf %s %s", UPDATE_DOWNLOADED_PACKAGE, UPDATE_DOWNLOAD_STAT_FILE);
    UPDATE_RunShell(cmd.c_str());
    UPDATE_ForgetDownloadSource();
}

int64_t MtimeNs(const struct stat& st)
{
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + static_cast<int64_t>(st.st_mtim.tv_nsec);
}

// Only printable text fits a record line and a request header.
bool PlainText(const char* pszText)
{
    for (const char* c = pszText; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
            return false;
    return true;
}

// The source of the open package file: the URL of this download, the
// validator of its resource, the file's identity and, when bComplete, its
// size and time as the download leaves it.
void RecordSource(FILE* pFile, bool bComplete)
{
    struct stat st;
    if (std::fflush(pFile) != 0 || fstat(fileno(pFile), &st) != 0)
        return;
    DOWNLOAD_SOURCE_S source{};
    source.szUrl = UPDATE_GetDownloadStat().szUrl;
    source.szValidator = g_validator;
    source.ullDevice = static_cast<uint64_t>(st.st_dev);
    source.ullInode = static_cast<uint64_t>(st.st_ino);
    source.bComplete = bComplete;
    source.llSize = static_cast<int64_t>(st.st_size);
    source.llMtimeNs = MtimeNs(st);
    if (!UPDATE_WriteDownloadSource(source))
        UPDATE_LOGFILE("the source of %s is not recorded: it cannot be resumed or kept", UPDATE_DOWNLOADED_PACKAGE);
}

// The package file for the download: the part judged to be this
// resource's, to be continued, or a new empty file (whatever was there
// removed, never written through a link). nullptr when it cannot be had.
FILE* OpenPackageFile(const char* pszPath, DOWNLOAD_LEFT_S* pstLeft)
{
    if (pstLeft->eKind == DOWNLOAD_LEFT_E::kPartial) {
        const int fd = ::open(pszPath, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == pstLeft->llSize &&
            lseek(fd, 0, SEEK_END) == st.st_size) {
            FILE* file = fdopen(fd, "r+b");
            if (file != nullptr && fseeko(file, 0, SEEK_END) == 0)
                return file;
            if (file != nullptr)
                std::fclose(file);
        } else if (fd >= 0) {
            ::close(fd);
        }
        UPDATE_ForgetDownloadSource();
        *pstLeft = DOWNLOAD_LEFT_S{};
    }
    base::UniqueFd fd = base::CreateAfresh(pszPath, O_RDWR, 0666);
    if (!fd.Valid())
        return nullptr;
    FILE* file = fdopen(fd.Get(), "w+b");
    if (file != nullptr)
        fd.Release();
    return file;
}

void SetState(DOWNLOAD_STAT_S* pstStat, uint32_t ulState)
{
    UPDATE_StatusLock lock;
    pstStat->ulState = ulState;
}

int64_t MonotonicMs() { return static_cast<int64_t>(sys::NowMicros() / 1000); }

// A resumed attempt whose answer was the whole resource, or some other
// answer than the part asked for: the package file is started over so that
// the next attempt's whole body lands from byte 0, and its source is
// recorded anew from that answer.
bool StartOver(FILE* pFile)
{
    UPDATE_ForgetDownloadSource();
    g_validator.Clear();
    g_sourceDue = true;
    if (ftruncate(fileno(pFile), 0) != 0 || fseeko(pFile, 0, SEEK_SET) != 0) {
        UPDATE_LOG("cannot empty %s: %s", UPDATE_DOWNLOADED_PACKAGE, strerror(errno));
        return false;
    }
    return true;
}

// libcurl's results for a transfer the network broke off: no answer, a
// reset or closed connection, a stall, a server that is not there (yet).
bool NetworkBreak(int iResult)
{
    switch (iResult) {
    case HTTP_RESULT_COULDNT_RESOLVE:
    case HTTP_RESULT_COULDNT_CONNECT:
    case HTTP_RESULT_HTTP2:
    case HTTP_RESULT_PARTIAL_FILE:
    case HTTP_RESULT_TIMED_OUT:
    case HTTP_RESULT_TLS_CONNECT:
    case HTTP_RESULT_GOT_NOTHING:
    case HTTP_RESULT_SEND_ERROR:
    case HTTP_RESULT_RECV_ERROR:
    case HTTP_RESULT_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

// The network broke the transfer off once part of the package was in (a
// download that never got a byte fails as it did), and the attempt's part
// was not all there: the next attempt resumes after llTotal bytes.
bool ResumeAfter(const HTTP_ATTEMPT_S& attempt, int64_t llTotal)
{
    if (!NetworkBreak(attempt.iResult) || llTotal <= 0)
        return false;
    return !(attempt.llReceived > 0 && attempt.llAnnounced >= 0 && attempt.llReceived == attempt.llAnnounced);
}

// The answer to a resumed request is not the part asked for: the whole
// resource (libcurl refused it unwritten, or the validator no longer
// matched), or another answer whose body must not be joined to the part.
bool WrongPart(const HTTP_ATTEMPT_S& attempt, int64_t llFrom)
{
    return llFrom > 0 && (attempt.iResult == HTTP_RESULT_RANGE_ERROR ||
                          (attempt.iResult == HTTP_RESULT_OK && attempt.lResponse != 206));
}

// Clears the running download's transfer on every way out.
struct TRANSFER_IN_USE_S {
    explicit TRANSFER_IN_USE_S(HttpTransfer* pTransfer) { g_transfer = pTransfer; }
    ~TRANSFER_IN_USE_S() { g_transfer = nullptr; }
    TRANSFER_IN_USE_S(const TRANSFER_IN_USE_S&) = delete;
    TRANSFER_IN_USE_S& operator=(const TRANSFER_IN_USE_S&) = delete;
};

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

bool UPDATE_ReadDownloadSource(DOWNLOAD_SOURCE_S* pstSource)
{
    // Only a record that no other user can have written vouches for anything.
    const base::UniqueFd fd = base::OpenOwnFile(UPDATE_DOWNLOAD_SOURCE_FILE);
    struct stat st;
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || st.st_size <= 0 ||
        st.st_size >= static_cast<off_t>(kSourceRecordMax))
        return false;
    char text[kSourceRecordMax] = {};
    if (base::ReadFull(fd, text, sizeof(text) - 1) != static_cast<ssize_t>(st.st_size))
        return false;
    // Four lines: "url URL", "validator VALUE", "file DEVICE INODE" and
    // "complete SIZE MTIME_NS" or "partial".
    char* lines[4] = {};
    char* at = text;
    for (char*& line : lines) {
        char* end = std::strchr(at, '\n');
        if (end == nullptr)
            return false;
        *end = '\0';
        line = at;
        at = end + 1;
    }
    if (*at != '\0' || std::strncmp(lines[0], "url ", 4) != 0 || std::strncmp(lines[1], "validator ", 10) != 0)
        return false;
    DOWNLOAD_SOURCE_S source{};
    if (source.szUrl.Set(lines[0] + 4) != std::strlen(lines[0] + 4) ||
        source.szValidator.Set(lines[1] + 10) != std::strlen(lines[1] + 10))
        return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long mtime = 0;
    char tail = 0;
    if (std::sscanf(lines[2], "file %llu %llu%c", &device, &inode, &tail) != 2)
        return false;
    if (std::sscanf(lines[3], "complete %lld %lld%c", &size, &mtime, &tail) == 2)
        source.bComplete = true;
    else if (std::strcmp(lines[3], "partial") != 0)
        return false;
    source.ullDevice = device;
    source.ullInode = inode;
    source.llSize = size;
    source.llMtimeNs = mtime;
    *pstSource = source;
    return true;
}

bool UPDATE_WriteDownloadSource(const DOWNLOAD_SOURCE_S& stSource)
{
    if (!PlainText(stSource.szUrl.c_str()) || !PlainText(stSource.szValidator.c_str()))
        return false;
    char text[kSourceRecordMax];
    const bool fits =
        stSource.bComplete
            ? UPDATE_FormatText(text, sizeof(text), "url %s\nvalidator %s\nfile %llu %llu\ncomplete %lld %lld\n",
                                stSource.szUrl.c_str(), stSource.szValidator.c_str(),
                                static_cast<unsigned long long>(stSource.ullDevice),
                                static_cast<unsigned long long>(stSource.ullInode),
                                static_cast<long long>(stSource.llSize), static_cast<long long>(stSource.llMtimeNs))
            : UPDATE_FormatText(text, sizeof(text), "url %s\nvalidator %s\nfile %llu %llu\npartial\n",
                                stSource.szUrl.c_str(), stSource.szValidator.c_str(),
                                static_cast<unsigned long long>(stSource.ullDevice),
                                static_cast<unsigned long long>(stSource.ullInode));
    FixedText<128> fresh;
    if (!fits || !fresh.Format("%s.new", UPDATE_DOWNLOAD_SOURCE_FILE))
        return false;
    // Written whole beside it, then put in its place: a reader finds the old
    // record or the new one, never half of one.
    {
        const base::UniqueFd fd = base::CreateAfresh(fresh.c_str(), O_WRONLY, 0600);
        const size_t len = std::strlen(text);
        if (!fd.Valid() || base::WriteFull(fd, text, len) != len) {
            ::unlink(fresh.c_str());
            return false;
        }
    }
    if (::rename(fresh.c_str(), UPDATE_DOWNLOAD_SOURCE_FILE) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

void UPDATE_ForgetDownloadSource() { ::unlink(UPDATE_DOWNLOAD_SOURCE_FILE); }

void UPDATE_RecordFetchedPackage(const char* pszSource, bool bComplete)
{
    DOWNLOAD_SOURCE_S source{};
    source.szUrl.Set(pszSource);
    source.bComplete = bComplete;
    struct stat st;
    if (lstat(UPDATE_DOWNLOADED_PACKAGE, &st) == 0 && S_ISREG(st.st_mode)) {
        source.ullDevice = static_cast<uint64_t>(st.st_dev);
        source.ullInode = static_cast<uint64_t>(st.st_ino);
        source.llSize = static_cast<int64_t>(st.st_size);
        source.llMtimeNs = MtimeNs(st);
    }
    if (UPDATE_WriteDownloadSource(source))
        return;
    // A name the record cannot hold: it still names no URL.
    source.szUrl.Set(kClientSource);
    if (!UPDATE_WriteDownloadSource(source))
        UPDATE_LOGFILE("the source of %s is not recorded", UPDATE_DOWNLOADED_PACKAGE);
}

DOWNLOAD_LEFT_S UPDATE_JudgeLeftPackage(const char* pszUrl)
{
    DOWNLOAD_LEFT_S left{};
    struct stat st;
    if (lstat(UPDATE_DOWNLOADED_PACKAGE, &st) != 0) {
        UPDATE_ForgetDownloadSource();
        return left;
    }
    struct stat record;
    const bool recorded = lstat(UPDATE_DOWNLOAD_SOURCE_FILE, &record) == 0;
    DOWNLOAD_SOURCE_S source{};
    const char* why = nullptr;
    FixedText<320> from;
    if (!S_ISREG(st.st_mode))
        why = "is not a file";
    else if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_nlink != 1)
        why = "is not a file that only this user can have written";
    else if (!recorded) {
        // Put there by the recorder's own software, which then starts the
        // update: the package it means is that file.
        UPDATE_LOG("%s has no record of where it came from: it is used as it is", UPDATE_DOWNLOADED_PACKAGE);
        left.eKind = DOWNLOAD_LEFT_E::kComplete;
        left.llSize = static_cast<int64_t>(st.st_size);
        return left;
    } else if (!UPDATE_ReadDownloadSource(&source))
        why = "has a record of where it came from that cannot be trusted";
    else if (!(source.szUrl == pszUrl)) {
        from.Format("came from %s", UPDATE_LogText(UPDATE_MaskUrlCredentials(source.szUrl.c_str()).c_str()).c_str());
        why = from.c_str();
    } else if (source.ullDevice != static_cast<uint64_t>(st.st_dev) || source.ullInode != static_cast<uint64_t>(st.st_ino))
        why = "is not the file its record names";
    else if (source.bComplete && (source.llSize != static_cast<int64_t>(st.st_size) || source.llMtimeNs != MtimeNs(st)))
        why = "has changed since it was downloaded";
    else if (!source.bComplete && st.st_size == 0)
        why = "is empty";
    if (why == nullptr) {
        left.eKind = source.bComplete ? DOWNLOAD_LEFT_E::kComplete : DOWNLOAD_LEFT_E::kPartial;
        left.llSize = static_cast<int64_t>(st.st_size);
        left.szValidator = source.szValidator;
        return left;
    }
    UPDATE_LOG("%s %s: it is removed and downloaded anew", UPDATE_DOWNLOADED_PACKAGE, why);
    ::unlink(UPDATE_DOWNLOADED_PACKAGE);
    UPDATE_ForgetDownloadSource();
    return left;
}

int UPDATE_CloudDownload(const char* pszUrl)
{
    // A package of this URL downloaded whole by an earlier run (a check
    // run) and left as it was is used as it is; anything else that lies
    // there is this URL's beginning, to be resumed, or is removed.
    const DOWNLOAD_LEFT_S left = UPDATE_JudgeLeftPackage(pszUrl);
    if (left.eKind == DOWNLOAD_LEFT_E::kComplete) {
        UPDATE_LOGFILE("%s is the whole package of %s already: nothing to download", UPDATE_DOWNLOADED_PACKAGE,
                       UPDATE_LogText(UPDATE_MaskUrlCredentials(pszUrl).c_str()).c_str());
        return 0;
    }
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
    g_left = left;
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
    if (g_sourceDue) {
        // The answer's head has come: what this package file will hold is
        // recorded before its first byte.
        g_sourceDue = false;
        g_validator.Set(g_transfer != nullptr ? g_transfer->Validator() : "");
        RecordSource(file, false);
    }
    const size_t written = std::fwrite(pData, size, count, file);
    std::fflush(file);
    if (written > 0)
        UPDATE_NoteActivity();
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
    DOWNLOAD_LEFT_S left = g_left;
    g_left = DOWNLOAD_LEFT_S{};
    base::FilePtr file(OpenPackageFile(pstStat->szPath.c_str(), &left));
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
    const TRANSFER_IN_USE_S inUse(transfer);

    g_chunks = 0;
    g_pace = DOWNLOAD_PACE_S{};
    g_pausedUs = 0;
    const int64_t startMs = MonotonicMs();
    int64_t total = 0; // bytes in the package file
    if (left.eKind == DOWNLOAD_LEFT_E::kPartial) {
        total = left.llSize;
        g_validator = left.szValidator;
        UPDATE_LOGFILE("the first %" PRId64 " bytes of the package are in %s from an earlier download: resuming after them",
                       total, UPDATE_DOWNLOADED_PACKAGE);
    } else {
        g_validator.Clear();
    }
    g_sourceDue = total == 0;
    int64_t from = 0; // where the last attempt began
    unsigned attempts = 0;
    unsigned fruitless = 0; // attempts in a row that brought nothing
    bool startedOver = false;
    HTTP_ATTEMPT_S attempt{};
    int result = HTTP_RESULT_OK;
    for (;;) {
        from = total;
        attempt = transfer->Perform(from, from > 0 ? g_validator.c_str() : "");
        result = attempt.iResult;
        ++attempts;
        if (attempt.iResult != HTTP_RESULT_OK || attempt.lResponse != 200)
            UPDATE_LOG("Http breakpoint transmission fails. err is %d/%d\n", attempt.iResult,
                       static_cast<int>(attempt.lResponse));
        // Appending a whole answer after the bytes already received would
        // corrupt the package. The server gets one more chance, asked for
        // the whole package; a second such answer ends the download.
        if (WrongPart(attempt, from)) {
            result = HTTP_RESULT_RANGE_ERROR;
            if (startedOver)
                break;
            UPDATE_LOG("the server did not send the part from byte %" PRId64 " (answer %ld): downloading from the start",
                       from, attempt.lResponse);
            if (!StartOver(file.get()))
                break;
            startedOver = true;
            total = 0;
            fruitless = 0;
            continue;
        }
        total += attempt.llReceived;
        fruitless = attempt.llReceived > 0 ? 0 : fruitless + 1;
        if (!ResumeAfter(attempt, total) || fruitless > sizeof(DOWNLOAD_RETRY_PAUSES) / sizeof(DOWNLOAD_RETRY_PAUSES[0]))
            break;
        UPDATE_LOGFILE("download broken off (err %d, %" PRId64 " bytes in): resuming from byte %" PRId64 "%s",
                       attempt.iResult, total, total, fruitless > 0 ? " after a pause" : "");
        if (fruitless > 0)
            sys::Sleep(DOWNLOAD_RETRY_PAUSES[fruitless - 1]);
    }
    UPDATE_LOGFILE("download: %" PRId64 " bytes in %u chunks, %u attempts, %" PRId64 " ms (%llu ms pausing)", total,
                   g_chunks, attempts, MonotonicMs() - startMs, g_pausedUs / 1000);

    if (result != HTTP_RESULT_OK) {
        // libcurl's words may quote what the server sent.
        const bool told = transfer->ErrorText()[0] != '\0';
        const UPDATE_LogText why(transfer->ErrorText());
        owned.reset();
        SetState(pstStat, DOWNLOAD_STATE_FAILED);
        file.reset();
        UPDATE_WriteDownloadStat();
        RemoveDownloadFiles();
        UPDATE_LOG("Fail to call curl_easy_perform, err:%d", result);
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
        UPDATE_ForgetDownloadSource();
        UPDATE_WriteDownloadStat();
        UPDATE_LOG("File too small, maybe no file on website.");
    } else {
        // A later run asked for the same URL takes this file as it is.
        RecordSource(file.get(), true);
    }
    owned.reset();
    file.reset();
    return static_cast<int>(state);
}
