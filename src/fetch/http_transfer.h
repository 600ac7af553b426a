// The HTTP(S) transfer under the download's attempt loop: libcurl's easy
// handle on the recorder, a scripted double in unit tests. The loop decides
// everything from what each attempt reports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

// What one attempt reports.
struct HTTP_ATTEMPT_S {
    int iResult;         // libcurl's result code; 0 when the attempt completed
    long lResponse;      // the HTTP response code; 0 when no answer arrived
    int64_t llAnnounced; // the length the answer announced; -1 when it announced none
    int64_t llReceived;  // body bytes received in this attempt
};

// libcurl's result codes the attempt loop decides on.
constexpr int HTTP_RESULT_OK = 0;
constexpr int HTTP_RESULT_COULDNT_RESOLVE = 6;
constexpr int HTTP_RESULT_COULDNT_CONNECT = 7;
constexpr int HTTP_RESULT_HTTP2 = 16;
constexpr int HTTP_RESULT_PARTIAL_FILE = 18;  // the server closed before the announced end
constexpr int HTTP_RESULT_TIMED_OUT = 28;     // the stall rule or the connect timeout fired
constexpr int HTTP_RESULT_RANGE_ERROR = 33;   // the answer was not the part asked for; nothing of it was written
constexpr int HTTP_RESULT_TLS_CONNECT = 35;
constexpr int HTTP_RESULT_GOT_NOTHING = 52;
constexpr int HTTP_RESULT_SEND_ERROR = 55;
constexpr int HTTP_RESULT_RECV_ERROR = 56;    // a reset connection
constexpr int HTTP_RESULT_HTTP2_STREAM = 92;

// The longest validator (ETag or Last-Modified) a download keeps.
constexpr size_t HTTP_VALIDATOR_SIZE = 201;

class HttpTransfer {
public:
    virtual ~HttpTransfer() = default;
    // Prepares the transfer of pszUrl whose body goes, through the download's
    // write callback, into pFile. False when no transfer can be made.
    virtual bool Open(const char* pszUrl, FILE* pFile) = 0;
    // One attempt, asking for the resource from byte llFrom on (0: all of
    // it). A non-empty pszIfRange goes with the range as the validator the
    // part must still match (If-Range), else the server sends all of it.
    virtual HTTP_ATTEMPT_S Perform(int64_t llFrom, const char* pszIfRange) = 0;
    // The validator of the answer the current attempt got, as If-Range takes
    // it: its ETag unless that is weak, else its Last-Modified; "" when it
    // has neither. Known once the answer's head has arrived, before its body.
    virtual const char* Validator() const = 0;
    // libcurl's own words for the last failed attempt; "" when it gave none.
    virtual const char* ErrorText() const = 0;
};

// The transfer for one download: the one a test installed, else a new
// libcurl transfer, owned by *pOwned.
HttpTransfer* UPDATE_AcquireHttpTransfer(std::unique_ptr<HttpTransfer>* pOwned);
// Tests install a scripted transfer; nullptr: libcurl's again.
void UPDATE_SetHttpTransfer(HttpTransfer* pTransfer);
