// The download's transfer on libcurl's easy interface. Certificates and host
// names of HTTPS servers are checked as libcurl does by default, against the
// system's trust store; nothing here turns that off.
#include "fetch/http_transfer.h"

#include "base/log.h"
#include "fetch/download.h"

#include <curl/curl.h>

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
            curl_easy_cleanup(handle_);
    }

    bool Open(const char* pszUrl, FILE* pFile) override
    {
        handle_ = curl_easy_init();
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
        attempt.iResult = curl_easy_perform(handle_);
        curl_off_t announced = -1;
        curl_off_t received = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &attempt.lResponse);
        curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        curl_easy_getinfo(handle_, CURLINFO_SIZE_DOWNLOAD_T, &received);
        attempt.llAnnounced = announced;
        attempt.llReceived = received;
        lastResult_ = static_cast<CURLcode>(attempt.iResult);
        return attempt;
    }

    const char* ErrorText() const override
    {
        if (errorText_[0] != '\0')
            return errorText_;
        return lastResult_ != CURLE_OK ? curl_easy_strerror(lastResult_) : "";
    }

private:
    template <typename T>
    bool Set(CURLoption option, T value)
    {
        const CURLcode code = curl_easy_setopt(handle_, option, value);
        if (code == CURLE_OK)
            return true;
        UPDATE_LOG("libcurl refused option %d: %s", static_cast<int>(option), curl_easy_strerror(code));
        return false;
    }

    CURL* handle_ = nullptr;
    CURLcode lastResult_ = CURLE_OK;
    char errorText_[CURL_ERROR_SIZE] = {};
};

} // namespace

HttpTransfer* UPDATE_AcquireHttpTransfer(std::unique_ptr<HttpTransfer>* pOwned)
{
    if (g_installed != nullptr)
        return g_installed;
    pOwned->reset(new (std::nothrow) CurlTransfer);
    return pOwned->get();
}

void UPDATE_SetHttpTransfer(HttpTransfer* pTransfer) { g_installed = pTransfer; }
