// The recorder's busybox clients (tftp, ftpget) as the package, signature and
// debug-image fetches run them: watched for arriving bytes, ended when they
// stay silent, and tried again after growing pauses.
#pragma once

#include <cstddef>
#include <cstdint>

// One file to fetch by a client.
struct UPDATE_CLIENT_JOB_S {
    uint16_t usTransType; // tftp or ftp
    const char* pszServer;
    const char* pszUser;
    const char* pszPassword;
    const char* pszRemoteName;
    const char* pszLocalFile; // what the client writes: its growth is the fetch's progress
    // The line makes the download directory first and appends the client's
    // complaints to the update log (the package and its signature); the
    // debug load's bare line leaves them on the console.
    bool bLogged;
};

constexpr unsigned UPDATE_FETCH_ATTEMPTS = 6;
// The pause after each failed attempt but the last: 31 s in all, so that a
// server restarted within half a minute is still reached, while the silent
// limit of every attempt and these pauses stay well inside the run's watch.
constexpr unsigned UPDATE_FETCH_PAUSES[UPDATE_FETCH_ATTEMPTS - 1] = {1, 2, 4, 8, 16};
// Seconds without a byte arriving after which a client is ended.
constexpr unsigned UPDATE_FETCH_SILENCE_LIMIT = 60;
constexpr int UPDATE_TFTP_BLOCK_SIZE = 8192;
// A block that fits one Ethernet frame: 8 KiB blocks travel as six IP
// fragments, and losing any one of them loses the block.
constexpr int UPDATE_TFTP_FRAME_BLOCK_SIZE = 1432;

// The busybox tftp (with block size iBlockSize) or ftpget line that fetches
// pszRemoteName from pszServer into pszLocalFile, every value quoted for the
// shell. False when it would not fit in cap bytes (terminator included).
bool UPDATE_FormatClientCommand(uint16_t usTransType, const char* pszServer, const char* pszUser,
                                const char* pszPassword, const char* pszRemoteName, const char* pszLocalFile,
                                int iBlockSize, char* pszCmd, size_t cap);
// The job's whole line with the password given (the real one for running,
// the mask for the log): false when it would not fit in cap bytes.
bool UPDATE_FormatClientJob(const UPDATE_CLIENT_JOB_S* pstJob, const char* pszPassword, int iBlockSize, char* pszCmd,
                            size_t cap);

// Runs the job's line up to UPDATE_FETCH_ATTEMPTS times. A client that
// receives nothing for UPDATE_FETCH_SILENCE_LIMIT seconds is ended (its
// process group, which this run started) and counts as failed; after a tftp
// timeout the later attempts ask for UPDATE_TFTP_FRAME_BLOCK_SIZE. Each
// failed attempt's cause goes to the log; when all failed, the last cause is
// logged on the console too. 0 once an attempt succeeded, else -1.
int UPDATE_RunClientJob(const UPDATE_CLIENT_JOB_S* pstJob);
