// The cloud transfer: the package downloaded from a URL over HTTP(S) into
// "/tmp/Program.bin", resumed after a stall, with its state and percentage
// published in the download stat file "/tmp/download_stat.log" and blended
// into the update's progress.
#pragma once

#include "base/text.h"

#include <cstddef>
#include <cstdint>

// Download states.
constexpr uint32_t DOWNLOAD_STATE_RUNNING = 0;    // transferring, or finished
constexpr uint32_t DOWNLOAD_STATE_STARTED = 1;    // the record was initialised
constexpr uint32_t DOWNLOAD_STATE_TOO_SMALL = 2;  // a complete transfer under the minimum length
constexpr uint32_t DOWNLOAD_STATE_FAILED = 4;     // the transfer ended with an error; also: no stat file
constexpr uint32_t DOWNLOAD_STATE_UNREADABLE = 5; // the stat file exists but cannot be opened; never written

constexpr int64_t DOWNLOAD_MIN_LENGTH = 10240;  // a shorter package is a server's page, not a package
constexpr size_t DOWNLOAD_RECORD_SIZE = 1000;   // the stat file's record, terminator included
constexpr long DOWNLOAD_LOW_SPEED_LIMIT = 1;    // bytes per second ...
constexpr long DOWNLOAD_LOW_SPEED_TIME = 30;    // ... for this many seconds: a stall
constexpr long DOWNLOAD_MAX_REDIRS = 3;
constexpr unsigned DOWNLOAD_CHUNK_PAUSE_US = 1000;

// The running download, one per process. The status mutex guards it.
struct DOWNLOAD_STAT_S {
    double dTotal;      // bytes announced for the current attempt; 0 until announced
    double dReceived;   // bytes received in the current attempt
    uint32_t ulRate;    // percentage of the current attempt received, cut; 0 while dTotal is 0
    uint32_t ulState;
    FixedText<256> szUrl;  // non-empty exactly when a cloud download was started in this process
    FixedText<128> szPath; // the local package file
};

// Process start: the record all zero, no progress blending.
void UPDATE_ResetDownloadStat();
// A copy of the record, taken under the status mutex.
DOWNLOAD_STAT_S UPDATE_GetDownloadStat();

// UPDATE_CloudDownload, the entry of the transfer, is declared in fetch/fetch.h.
int UPDATE_InitDownloadStat(DOWNLOAD_STAT_S* pstStat);
int UPDATE_HttpDownload(DOWNLOAD_STAT_S* pstStat);
// Writes the process record's state and rate to the stat file, then reports
// progress 0 (which the blending turns into half the download percentage).
int UPDATE_WriteDownloadStat();
// Reads the stat file: state 4 and rate 0 when it does not exist; both left
// as given when it cannot be opened.
void UPDATE_ReadDownloadStat(uint32_t* pulRate, uint32_t* pulState);
// The blending of a progress value with the download: the mean of the value
// and the download percentage, or 101 (after removing the package and the
// stat file) when the download failed.
void UPDATE_MergeDownloadProgress(uint32_t* pulPercent);

// libcurl's write function: the data appended to the package file (an
// unbuffered stream), then a 1 ms pause. Returns the items written.
size_t UPDATE_DownloadWriteCallback(char* pData, size_t size, size_t count, void* pFile);
// libcurl's progress function (its xferinfo form): the attempt's figures into
// the record, the record into the stat file. Always 0: never aborts.
int UPDATE_DownloadProgressCallback(void* pUser, int64_t llDlTotal, int64_t llDlNow, int64_t llUlTotal,
                                    int64_t llUlNow);
