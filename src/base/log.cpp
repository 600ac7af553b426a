/*
 * Formats a message once, then appends it with a time and source prefix to the open log and writes
 * it bare to standard output. The stream sits in a shared pointer guarded by g_logMutex: a thread
 * with a UPDATE_LogHold writes through its own reference, other threads through the run's current
 * one. For a child that may not use stdio, prefix and descriptor are prepared beforehand and
 * written with plain write calls.
 */
#include "base/log.h"

#include "base/fd.h"
#include "base/text.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {
struct LogCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using LogHandle = std::shared_ptr<FILE>;

// The run's handle; a worker thread takes its own reference (UPDATE_LogHold),
// so that closing the run's log never pulls the file from under a worker that
// is still logging (after a stalled watch).
std::mutex g_logMutex;
LogHandle g_log;
thread_local LogHandle t_held;
thread_local bool t_muted = false;

LogHandle CurrentLog()
{
    // No lock is needed here, as t_held belongs to the calling thread. The copy returned keeps the
    // stream open for the caller even if the run's log is closed meanwhile.
    if (t_held)
        return t_held;
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_log;
}

// "src/update/update.cpp" -> "update": the prefix names the source file only.
std::string SourceName(const char* path)
{
    const char* base = std::strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    const char* dot = std::strrchr(base, '.');
    return dot != nullptr ? std::string(base, dot) : std::string(base);
}

void FormatPrefix(char* buf, size_t cap, const char* source, int line)
{
    const time_t now = time(nullptr);
    struct tm tmNow {};
    localtime_r(&now, &tmNow);
    UPDATE_FormatText(buf, cap, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d[%s %d]", tmNow.tm_year + 1900, tmNow.tm_mon + 1,
                      tmNow.tm_mday, tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec, SourceName(source).c_str(), line);
}

std::string FormatMessage(const char* fmt, va_list ap)
{
    // The text is formatted twice, first to measure and then to fill; vsnprintf uses up its
    // argument list, so the measuring pass gets a copy.
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    // One byte more than measured, for the terminator that vsnprintf writes; "abc" needs 4 bytes
    // and is cut back to 3.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), fmt, ap);
    text.resize(static_cast<size_t>(n));
    return text;
}

bool EndsWithNewline(const char* fmt)
{
    const size_t len = std::strlen(fmt);
    return len > 0 && fmt[len - 1] == '\n';
}
} // namespace

void UPDATE_Log(const char* pszSource, int iLine, unsigned uFlags, const char* pszFormat, ...)
{
    if (t_muted)
        return;
    va_list ap;
    va_start(ap, pszFormat);
    std::string text = FormatMessage(pszFormat, ap);
    va_end(ap);
    // The format decides, not the finished text: "%s" given "done\n" still gets a line end.
    if ((uFlags & UPDATE_LOG_NO_EOL) == 0 && !EndsWithNewline(pszFormat))
        text += '\n';

    const LogHandle log = CurrentLog();
    if (log) {
        char prefix[96];
        FormatPrefix(prefix, sizeof(prefix), pszSource, iLine);
        // Joined first so that one fputs writes the entry, and another thread's entry cannot fall
        // between prefix and text.
        const std::string entry = prefix + text;
        std::fputs(entry.c_str(), log.get());
        std::fflush(log.get());
    }
    if ((uFlags & UPDATE_LOG_FILE_ONLY) == 0) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
}

void UPDATE_Print(const char* pszFormat, ...)
{
    va_list ap;
    va_start(ap, pszFormat);
    std::vprintf(pszFormat, ap);
    va_end(ap);
    std::fflush(stdout);
}

int UPDATE_OpenLog(const char* pszPath)
{
    // Closing comes first, so a failed fopen leaves no log open.
    UPDATE_CloseLog();
    FILE* file = std::fopen(pszPath, "a+");
    if (file == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log = LogHandle(file, LogCloser());
    return 0;
}

void UPDATE_CloseLog()
{
    // Declared outside the locked block, so that fclose, which flushes, runs after the mutex is
    // released.
    LogHandle closing;
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        closing.swap(g_log);
    }
    // The file is closed here unless a worker still holds it.
}

bool UPDATE_IsLogOpen() { return CurrentLog() != nullptr; }

UPDATE_LogHold::UPDATE_LogHold()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    t_held = g_log;
}

UPDATE_LogHold::~UPDATE_LogHold() { t_held.reset(); }

// The earlier state is kept so that mutes nest: the end of an inner one leaves the thread muted.
UPDATE_LogMute::UPDATE_LogMute() : bWasMuted_(t_muted) { t_muted = true; }
UPDATE_LogMute::~UPDATE_LogMute() { t_muted = bWasMuted_; }

void UPDATE_PrepareRawLog(UPDATE_RAW_LOG_S* pstRaw, const char* pszSource, int iLine)
{
    FormatPrefix(pstRaw->szPrefix, sizeof(pstRaw->szPrefix), pszSource, iLine);
    // The descriptor stays valid while the caller's thread holds the log or
    // the run keeps it open, which covers the spawn it is prepared for.
    const LogHandle log = CurrentLog();
    // With -1, UPDATE_WriteRawLog skips the log and writes to standard output only.
    pstRaw->iLogFd = log ? fileno(log.get()) : -1;
}

void UPDATE_WriteRawLog(const UPDATE_RAW_LOG_S* pstRaw, const char* pszText)
{
    if (pstRaw->iLogFd >= 0) {
        base::WriteFull(pstRaw->iLogFd, pstRaw->szPrefix, std::strlen(pstRaw->szPrefix));
        base::WriteFull(pstRaw->iLogFd, pszText, std::strlen(pszText));
    }
    base::WriteFull(STDOUT_FILENO, pszText, std::strlen(pszText));
}
