// The cloud transfer: the package downloaded from a URL over HTTP(S) into
// "/tmp/Program.bin", resumed after a stall, with its state and percentage
// published in the download stat file "/tmp/download_stat.log" and blended
// into the update's progress.
#pragma once

#include "base/text.h"
#include "fetch/http_transfer.h"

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
constexpr long DOWNLOAD_CONNECT_TIMEOUT = 30;   // seconds to connect, TLS handshake included
// A transfer broken by the network after part of the package arrived is
// resumed at once; attempts in a row that bring nothing wait these pauses
// first (31 s in all, time for a server to restart) and end the download
// when they are used up.
constexpr unsigned DOWNLOAD_RETRY_PAUSES[] = {1, 2, 4, 8, 16};
constexpr unsigned DOWNLOAD_CHUNK_PAUSE_US = 1000;
constexpr int64_t DOWNLOAD_PAUSE_CREDIT_MAX_US = 20000;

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

// Where "/tmp/Program.bin" came from, recorded beside it
// ("/tmp/Program.bin.source") by the cloud download: the URL, the server's
// validator of the resource (ETag or Last-Modified; "" when it gave none),
// the file itself (device and inode) and, once it is complete, its size and
// modification time. Only a package this record vouches for is resumed or
// taken as it is by a later download of the same URL.
struct DOWNLOAD_SOURCE_S {
    FixedText<256> szUrl;
    FixedText<HTTP_VALIDATOR_SIZE> szValidator;
    uint64_t ullDevice;
    uint64_t ullInode;
    bool bComplete;
    int64_t llSize;    // when complete
    int64_t llMtimeNs; // when complete
};
// The record, or false when there is none that reads as one.
bool UPDATE_ReadDownloadSource(DOWNLOAD_SOURCE_S* pstSource);
// Writes the record (replacing any, never through a link): false when it
// cannot, or when a value has a line end, which the record cannot hold.
bool UPDATE_WriteDownloadSource(const DOWNLOAD_SOURCE_S& stSource);
// Removes the record: the package is about to be written by something else.
void UPDATE_ForgetDownloadSource();
// Records a package that a tftp or ftp client fetches into
// "/tmp/Program.bin" as coming from pszSource (a URL of that transfer), so
// that a cloud download never takes it for its own: before the fetch, while
// the file is not there yet, and again once it is complete (bComplete).
void UPDATE_RecordFetchedPackage(const char* pszSource, bool bComplete);

// What a download of a URL makes of a package already in "/tmp/Program.bin".
enum class DOWNLOAD_LEFT_E {
    kNone,     // no package there (anything else there was removed): download it all
    kComplete, // this URL's, complete and unchanged since: nothing to download
    kPartial,  // the beginning of this URL's resource: resume after it
};
struct DOWNLOAD_LEFT_S {
    DOWNLOAD_LEFT_E eKind;
    int64_t llSize;                  // bytes there (kPartial)
    FixedText<HTTP_VALIDATOR_SIZE> szValidator;      // what the part must still match (kPartial)
};
// Judges the file against the record. A file with no record at all is
// taken whole as it is when it is a file of this user with one name that no
// other user can write (the recorder's software put it there); any other
// file the record does not vouch for is removed, with the record.
DOWNLOAD_LEFT_S UPDATE_JudgeLeftPackage(const char* pszUrl);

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

// The pauses after the written chunks come to 1 ms per chunk. A system
// sleep of 1 ms may take several (coarse timers, emulation): what a pause
// slept beyond its due is made up by shortening or leaving out the pauses
// after it, never by more than 20 ms, so that a long hold-up cannot let a
// burst of chunks through unpaused.
struct DOWNLOAD_PACE_S {
    int64_t llCreditUs; // slept beyond what the pauses so far were due
};
// Microseconds to sleep after the next chunk (0: the credit covers it).
uint32_t UPDATE_PauseDue(DOWNLOAD_PACE_S* pstPace);
// A pause asked for ulAskedUs took llTookUs.
void UPDATE_PauseTaken(DOWNLOAD_PACE_S* pstPace, uint32_t ulAskedUs, int64_t llTookUs);

// libcurl's write function: the data appended to the package file (an
// unbuffered stream), then the chunk's pause. Returns the items written.
size_t UPDATE_DownloadWriteCallback(char* pData, size_t size, size_t count, void* pFile);
// libcurl's progress function (its xferinfo form): the attempt's figures into
// the record, the record into the stat file. Always 0: never aborts.
int UPDATE_DownloadProgressCallback(void* pUser, int64_t llDlTotal, int64_t llDlNow, int64_t llUlTotal,
                                    int64_t llUlNow);
