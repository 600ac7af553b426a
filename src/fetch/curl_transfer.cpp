// The download's transfer on libcurl's easy interface. Certificates and host
// names of HTTPS servers are checked as libcurl does by default, against the
// system's trust store; nothing here turns that off.
#include "fetch/http_transfer.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/text.h"
#include "fetch/curl_lib.h"
#include "fetch/fetch.h"
#include "fetch/download.h"

#include <cstdio>
#include <memory>
#include <new>
#include <type_traits>

namespace {

HttpTransfer* g_installed = nullptr;

// The progress callback takes the download figures as int64_t.
static_assert(std::is_same<curl_off_t, int64_t>::value, "curl_off_t is a 64-bit signed number");

// Only the web: a URL or a redirect naming another protocol (file, ftp, ...)
// is refused instead of fetching something that is not the server's package.
constexpr const char* kProtocols = "http,https";

class CurlTransfer final : public HttpTransfer {
public:
    ~CurlTransfer() override
    {
        if (handle_ != nullptr)
            libcurl::EasyCleanup(handle_);
    }

    bool Open(const char* pszUrl, FILE* pFile) override
    {
        handle_ = libcurl::EasyInit();
        if (handle_ == nullptr)
            return false;
        errorText_[0] = '\0';
        return Set(CURLOPT_URL, pszUrl) && Set(CURLOPT_WRITEFUNCTION, UPDATE_DownloadWriteCallback) &&
               Set(CURLOPT_NOSIGNAL, 1L) && Set(CURLOPT_LOW_SPEED_LIMIT, DOWNLOAD_LOW_SPEED_LIMIT) &&
               Set(CURLOPT_LOW_SPEED_TIME, DOWNLOAD_LOW_SPEED_TIME) && Set(CURLOPT_WRITEDATA, pFile) &&
               Set(CURLOPT_NOPROGRESS, 0L) && Set(CURLOPT_XFERINFOFUNCTION, UPDATE_DownloadProgressCallback) &&
               Set(CURLOPT_FOLLOWLOCATION, 1L) && Set(CURLOPT_MAXREDIRS, DOWNLOAD_MAX_REDIRS) &&
               Set(CURLOPT_PROTOCOLS_STR, kProtocols) && Set(CURLOPT_REDIR_PROTOCOLS_STR, kProtocols) &&
               Set(CURLOPT_ERRORBUFFER, errorText_);
    }

    HTTP_ATTEMPT_S Perform(int64_t llFrom) override
    {
        HTTP_ATTEMPT_S attempt{};
        errorText_[0] = '\0';
        // The large form: an offset past 2 GiB still fits on the 32-bit recorder.
        if (!Set(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(llFrom))) {
            attempt.iResult = CURLE_BAD_FUNCTION_ARGUMENT;
            lastResult_ = CURLE_BAD_FUNCTION_ARGUMENT;
            return attempt;
        }
        attempt.iResult = libcurl::EasyPerform(handle_);
        curl_off_t announced = -1;
        curl_off_t received = 0;
        libcurl::EasyGetinfo(handle_, CURLINFO_RESPONSE_CODE, &attempt.lResponse);
        libcurl::EasyGetinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        libcurl::EasyGetinfo(handle_, CURLINFO_SIZE_DOWNLOAD_T, &received);
        attempt.llAnnounced = announced;
        attempt.llReceived = received;
        lastResult_ = static_cast<CURLcode>(attempt.iResult);
        return attempt;
    }

    const char* ErrorText() const override
    {
        if (errorText_[0] != '\0')
            return errorText_;
        return lastResult_ != CURLE_OK ? libcurl::EasyStrerror(lastResult_) : "";
    }

private:
    template <typename T>
    bool Set(CURLoption option, T value)
    {
        const CURLcode code = libcurl::EasySetopt(handle_, option, value);
        if (code == CURLE_OK)
            return true;
        UPDATE_LOG("libcurl refused option %d: %s", static_cast<int>(option), libcurl::EasyStrerror(code));
        return false;
    }

    CURL* handle_ = nullptr;
    CURLcode lastResult_ = CURLE_OK;
    char errorText_[CURL_ERROR_SIZE] = {};
};

struct EasyFree {
    void operator()(CURL* handle) const { libcurl::EasyCleanup(handle); }
};

// A body that may not grow past a limit: a longer one ends the transfer.
struct CAPPED_FILE_S {
    FILE* pFile;
    size_t ulLeft;
};

size_t WriteCapped(char* pData, size_t size, size_t count, void* pUser)
{
    CAPPED_FILE_S* out = static_cast<CAPPED_FILE_S*>(pUser);
    const size_t len = size * count;
    if (len > out->ulLeft)
        return 0;
    out->ulLeft -= len;
    return std::fwrite(pData, 1, len, out->pFile);
}

} // namespace

int UPDATE_FetchUrlToFile(const char* pszUrl, const char* pszPath, size_t ulMax)
{
    const base::FilePtr file(std::fopen(pszPath, "wb"));
    const std::unique_ptr<CURL, EasyFree> handle(libcurl::EasyInit());
    if (!file || !handle) {
        UPDATE_LOG("cannot fetch %s into %s", UPDATE_LogText(UPDATE_MaskUrlCredentials(pszUrl).c_str()).c_str(), pszPath);
        return -1;
    }
    CAPPED_FILE_S body{file.get(), ulMax};
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* h = handle.get();
    const bool ready = libcurl::EasySetopt(h, CURLOPT_URL, pszUrl) == CURLE_OK &&
                       libcurl::EasySetopt(h, CURLOPT_WRITEFUNCTION, WriteCapped) == CURLE_OK &&
                       libcurl::EasySetopt(h, CURLOPT_WRITEDATA, &body) == CURLE_OK &&
                       libcurl::EasySetopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                       libcurl::EasySetopt(h, CURLOPT_LOW_SPEED_LIMIT, DOWNLOAD_LOW_SPEED_LIMIT) == CURLE_OK &&
                       libcurl::EasySetopt(h, CURLOPT_LOW_SPEED_TIME, DOWNLOAD_LOW_SPEED_TIME) == CURLE_OK &&
                       libcurl::EasySetopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
                       libcurl::EasySetopt(h, CURLOPT_MAXREDIRS, DOWNLOAD_MAX_REDIRS) == CURLE_OK &&
                       libcurl::EasySetopt(h, CURLOPT_PROTOCOLS_STR, kProtocols) == CURLE_OK &&
                       libcurl::EasySetopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols) == CURLE_OK &&
                       libcurl::EasySetopt(h, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK;
    const CURLcode code = ready ? libcurl::EasyPerform(h) : CURLE_BAD_FUNCTION_ARGUMENT;
    long response = 0;
    libcurl::EasyGetinfo(h, CURLINFO_RESPONSE_CODE, &response);
    if (code != CURLE_OK || response != 200 || std::fflush(file.get()) != 0) {
        UPDATE_LOG("fetching %s failed: %d/%ld %s", UPDATE_LogText(UPDATE_MaskUrlCredentials(pszUrl).c_str()).c_str(),
                   static_cast<int>(code), response,
                   UPDATE_LogText(errorText[0] != '\0' ? errorText : libcurl::EasyStrerror(code)).c_str());
        return -1;
    }
    return 0;
}

HttpTransfer* UPDATE_AcquireHttpTransfer(std::unique_ptr<HttpTransfer>* pOwned)
{
    if (g_installed != nullptr)
        return g_installed;
    pOwned->reset(new (std::nothrow) CurlTransfer);
    return pOwned->get();
}

void UPDATE_SetHttpTransfer(HttpTransfer* pTransfer) { g_installed = pTransfer; }
