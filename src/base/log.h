// The update log "/var/log/update.log" and the console: every message of the
// updater goes through UPDATE_Log.
#pragma once

#include "base/paths.h"

#include <cstdio>

// Flags of UPDATE_Log.
constexpr unsigned UPDATE_LOG_BOTH = 0;      // log and console
constexpr unsigned UPDATE_LOG_FILE_ONLY = 1; // log only, nothing on the console
constexpr unsigned UPDATE_LOG_NO_EOL = 2;    // no line end is added

// Formats the message and writes it, with the date, time, source and line
// prefix, to the open log, then (unless log only) the bare message to standard
// output. A format that ends in "\n" carries its own line end; any other gets
// one unless UPDATE_LOG_NO_EOL is given. While the log is closed only the
// console sees the message.
void UPDATE_Log(const char* pszSource, int iLine, unsigned uFlags, const char* pszFormat, ...)
    __attribute__((format(printf, 4, 5)));

#define UPDATE_LOG(...) UPDATE_Log(__FILE__, __LINE__, UPDATE_LOG_BOTH, __VA_ARGS__)
#define UPDATE_LOG_NOEOL(...) UPDATE_Log(__FILE__, __LINE__, UPDATE_LOG_NO_EOL, __VA_ARGS__)
#define UPDATE_LOGFILE(...) UPDATE_Log(__FILE__, __LINE__, UPDATE_LOG_FILE_ONLY, __VA_ARGS__)
#define UPDATE_LOGFILE_NOEOL(...) UPDATE_Log(__FILE__, __LINE__, UPDATE_LOG_FILE_ONLY | UPDATE_LOG_NO_EOL, __VA_ARGS__)

// Console only: standard output, flushed at once.
void UPDATE_Print(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// Opens the log for appending ("a+"), closing any open one first. 0 or -1.
int UPDATE_OpenLog(const char* pszPath = UPDATE_LOG_FILE);
// Closes the run's log. A thread that holds it (UPDATE_LogHold) goes on
// writing to the same file, which is closed when the last holder lets go.
void UPDATE_CloseLog();
bool UPDATE_IsLogOpen();

// While one lives, the update log is open: opened for it when the run has
// not opened it yet, and closed again with it. A step that runs before the
// run opens its log (the lock, the files earlier runs left in "/tmp") still
// leaves its lines there.
class UPDATE_LogOpenWhile {
public:
    UPDATE_LogOpenWhile() : bOpened_(!UPDATE_IsLogOpen() && UPDATE_OpenLog() == 0) {}
    ~UPDATE_LogOpenWhile()
    {
        if (bOpened_)
            UPDATE_CloseLog();
    }
    UPDATE_LogOpenWhile(const UPDATE_LogOpenWhile&) = delete;
    UPDATE_LogOpenWhile& operator=(const UPDATE_LogOpenWhile&) = delete;

private:
    bool bOpened_;
};

// Held by the update worker for its whole life: it logs to the log that was
// open when it started, even after the run has closed it (a stalled watch
// ends the run while the worker may still be busy).
class UPDATE_LogHold {
public:
    UPDATE_LogHold();
    ~UPDATE_LogHold();
    UPDATE_LogHold(const UPDATE_LogHold&) = delete;
    UPDATE_LogHold& operator=(const UPDATE_LogHold&) = delete;
};

// While one lives, UPDATE_Log writes nothing from its thread: a check that
// runs an operation's own reading steps to learn whether it would succeed
// leaves their reports to the run that carries the operation out.
class UPDATE_LogMute {
public:
    UPDATE_LogMute();
    ~UPDATE_LogMute();
    UPDATE_LogMute(const UPDATE_LogMute&) = delete;
    UPDATE_LogMute& operator=(const UPDATE_LogMute&) = delete;

private:
    bool bWasMuted_;
};

// For a child between vfork and exec, which must not touch stdio: writes the
// message with plain write(2) to the log (prefixed) and to standard output.
// The prefix is prepared by the parent with UPDATE_PrepareRawLog.
struct UPDATE_RAW_LOG_S {
    char szPrefix[96];
    int iLogFd;
};
void UPDATE_PrepareRawLog(UPDATE_RAW_LOG_S* pstRaw, const char* pszSource, int iLine);
void UPDATE_WriteRawLog(const UPDATE_RAW_LOG_S* pstRaw, const char* pszText);
