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
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <type_traits>

namespace {

HttpTransfer* g_installed = nullptr;

// The progress callback takes the download figures as int64_t.
static_assert(std::is_same<curl_off_t, int64_t>::value, "curl_off_t is a 64-bit signed number");

// Only the web: a URL or a redirect naming another protocol (file, ftp, ...)
// is refused instead of fetching something that is not the server's package.
constexpr const char* kProtocols = "http,https";

template <typename T>
bool SetOption(CURL* handle, CURLoption option, T value)
{
    const CURLcode code = libcurl::EasySetopt(handle, option, value);
    if (code == CURLE_OK)
        return true;
    UPDATE_LOG("libcurl refused option %d: %s", static_cast<int>(option), libcurl::EasyStrerror(code));
    return false;
}

// What every transfer of the updater asks of libcurl: the URL, no signals
// (a threaded process), the stall rule, the redirects and protocols it
// follows, libcurl's words on failure, and a limit on connecting. That
// limit covers the TLS handshake: without it a server that accepts and then
// says nothing holds a transfer for libcurl's default of 300 s.
bool SetCommonOptions(CURL* handle, const char* pszUrl, char* pszErrorText)
{
    return SetOption(handle, CURLOPT_URL, pszUrl) && SetOption(handle, CURLOPT_NOSIGNAL, 1L) &&
           SetOption(handle, CURLOPT_LOW_SPEED_LIMIT, DOWNLOAD_LOW_SPEED_LIMIT) &&
           SetOption(handle, CURLOPT_LOW_SPEED_TIME, DOWNLOAD_LOW_SPEED_TIME) &&
           SetOption(handle, CURLOPT_CONNECTTIMEOUT, DOWNLOAD_CONNECT_TIMEOUT) &&
           SetOption(handle, CURLOPT_FOLLOWLOCATION, 1L) && SetOption(handle, CURLOPT_MAXREDIRS, DOWNLOAD_MAX_REDIRS) &&
           SetOption(handle, CURLOPT_PROTOCOLS_STR, kProtocols) &&
           SetOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols) &&
           SetOption(handle, CURLOPT_ERRORBUFFER, pszErrorText);
}

struct SlistFree {
    void operator()(curl_slist* list) const { libcurl::SlistFreeAll(list); }
};

// The value of header pszName in the header line, without its line end;
// false when the line is another header.
bool HeaderValue(const char* pszLine, size_t len, const char* pszName, std::string* pValue)
{
    const size_t nameLen = std::strlen(pszName);
    if (len <= nameLen || pszLine[nameLen] != ':' || strncasecmp(pszLine, pszName, nameLen) != 0)
        return false;
    size_t at = nameLen + 1;
    while (at < len && (pszLine[at] == ' ' || pszLine[at] == '\t'))
        ++at;
    size_t end = len;
    while (end > at && (pszLine[end - 1] == '\r' || pszLine[end - 1] == '\n' || pszLine[end - 1] == ' '))
        --end;
    pValue->assign(pszLine + at, end - at);
    return true;
}

// A validator goes back to the server in a request header: only printable
// text of a sane length is kept, anything else is no validator.
bool UsableValidator(const std::string& value)
{
    if (value.empty() || value.size() >= HTTP_VALIDATOR_SIZE)
        return false;
    for (const char c : value)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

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
        return SetCommonOptions(handle_, pszUrl, errorText_) &&
               SetOption(handle_, CURLOPT_WRITEFUNCTION, UPDATE_DownloadWriteCallback) &&
               SetOption(handle_, CURLOPT_WRITEDATA, pFile) && SetOption(handle_, CURLOPT_NOPROGRESS, 0L) &&
               SetOption(handle_, CURLOPT_XFERINFOFUNCTION, UPDATE_DownloadProgressCallback) &&
               SetOption(handle_, CURLOPT_HEADERFUNCTION, HeaderCallback) &&
               SetOption(handle_, CURLOPT_HEADERDATA, this);
    }

    HTTP_ATTEMPT_S Perform(int64_t llFrom, const char* pszIfRange) override
    {
        HTTP_ATTEMPT_S attempt{};
        errorText_[0] = '\0';
        etag_.clear();
        lastModified_.clear();
        std::unique_ptr<curl_slist, SlistFree> headers;
        if (llFrom > 0 && pszIfRange != nullptr && pszIfRange[0] != '\0') {
            const std::string ifRange = std::string("If-Range: ") + pszIfRange;
            headers.reset(libcurl::SlistAppend(nullptr, ifRange.c_str()));
            if (!headers) {
                attempt.iResult = CURLE_OUT_OF_MEMORY;
                lastResult_ = CURLE_OUT_OF_MEMORY;
                return attempt;
            }
        }
        // The large form: an offset past 2 GiB still fits on the 32-bit recorder.
        if (!SetOption(handle_, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(llFrom)) ||
            !SetOption(handle_, CURLOPT_HTTPHEADER, headers.get())) {
            attempt.iResult = CURLE_BAD_FUNCTION_ARGUMENT;
            lastResult_ = CURLE_BAD_FUNCTION_ARGUMENT;
            return attempt;
        }
        attempt.iResult = libcurl::EasyPerform(handle_);
        // The list is freed below: the handle must not keep pointing at it.
        SetOption(handle_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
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

    const char* Validator() const override
    {
        // A weak ETag cannot go in If-Range: the server would send all of it every time.
        if (UsableValidator(etag_) && etag_.compare(0, 2, "W/") != 0)
            return etag_.c_str();
        return UsableValidator(lastModified_) ? lastModified_.c_str() : "";
    }

private:
    // Every answer's head, line by line: a redirect's head and the final
    // one each start with their status line.
    static size_t HeaderCallback(char* pData, size_t size, size_t count, void* pUser)
    {
        CurlTransfer* self = static_cast<CurlTransfer*>(pUser);
        const size_t len = size * count;
        std::string value;
        if (len >= 5 && std::strncmp(pData, "HTTP/", 5) == 0) {
            self->etag_.clear();
            self->lastModified_.clear();
        } else if (HeaderValue(pData, len, "ETag", &value)) {
            self->etag_ = value;
        } else if (HeaderValue(pData, len, "Last-Modified", &value)) {
            self->lastModified_ = value;
        }
        return len;
    }

    CURL* handle_ = nullptr;
    CURLcode lastResult_ = CURLE_OK;
    char errorText_[CURL_ERROR_SIZE] = {};
    std::string etag_;
    std::string lastModified_;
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
    base::UniqueFd fd = base::CreateAfresh(pszPath, O_WRONLY | O_CLOEXEC, 0644);
    const base::FilePtr file(fd.Valid() ? fdopen(fd.Get(), "wb") : nullptr);
    if (file)
        fd.Release();
    const std::unique_ptr<CURL, EasyFree> handle(libcurl::EasyInit());
    if (!file || !handle) {
        UPDATE_LOG("cannot fetch %s into %s", UPDATE_LogText(UPDATE_MaskUrlCredentials(pszUrl).c_str()).c_str(), pszPath);
        return -1;
    }
    CAPPED_FILE_S body{file.get(), ulMax};
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* h = handle.get();
    const bool ready = SetCommonOptions(h, pszUrl, errorText) && SetOption(h, CURLOPT_WRITEFUNCTION, WriteCapped) &&
                       SetOption(h, CURLOPT_WRITEDATA, &body);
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
