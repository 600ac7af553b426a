#include "fetch/curl_lib.h"

#include "base/library.h"
#include "fetch/trust_store.h"

#include <cstdlib>

namespace libcurl {
namespace {

API_S g_api;
const sys::LIB_SYMBOL_S kSymbols[] = {LIBCURL_FUNCTIONS(SYS_LIB_ROW, g_api)};
sys::Library g_library(SYS_LIB_LIBCURL, kSymbols);
SYS_LIB_NOTE(kNote, SYS_LIB_LIBCURL, "http", "HTTP(S) package downloads (-mycloud)");

// A libcurl built with everything (Debian's) brings GnuTLS along, through
// librtmp and libldap, and GnuTLS sets itself up as it is loaded: some
// 85 KiB of heap on the recorder (110 on x86_64), kept for the life of the
// process, although no transfer here uses it (TLS is OpenSSL's, and only
// http and https are spoken). GnuTLS's own switch keeps it from that while
// libcurl is loaded; a value the environment already has is left alone, and
// the children of the run do not inherit the switch.
class QuietGnutls {
public:
    QuietGnutls() : set_(std::getenv(kSwitch) == nullptr && setenv(kSwitch, "1", 0) == 0) {}
    ~QuietGnutls()
    {
        if (set_)
            unsetenv(kSwitch);
    }
    QuietGnutls(const QuietGnutls&) = delete;
    QuietGnutls& operator=(const QuietGnutls&) = delete;

private:
    static constexpr const char* kSwitch = "GNUTLS_NO_IMPLICIT_INIT";
    bool set_;
};

} // namespace

const API_S* Api()
{
    if (g_library.Loaded())
        return &g_api;
    const QuietGnutls quiet;
    return UPDATE_LoadLibrary(&g_library, "HTTP(S) downloads") ? &g_api : nullptr;
}

CURL* EasyInit()
{
    const API_S* api = Api();
    CURL* handle = api != nullptr ? api->curl_easy_init() : nullptr;
    if (handle != nullptr)
        UPDATE_SearchTrustStore(handle);
    return handle;
}

void EasyCleanup(CURL* pHandle)
{
    if (const API_S* api = Api())
        api->curl_easy_cleanup(pHandle);
}

CURLcode EasyPerform(CURL* pHandle)
{
    const API_S* api = Api();
    return api != nullptr ? api->curl_easy_perform(pHandle) : CURLE_FAILED_INIT;
}

const char* EasyStrerror(CURLcode enCode)
{
    const API_S* api = Api();
    return api != nullptr ? api->curl_easy_strerror(enCode) : "libcurl is not loaded";
}

curl_slist* SlistAppend(curl_slist* pList, const char* pszLine)
{
    const API_S* api = Api();
    return api != nullptr ? api->curl_slist_append(pList, pszLine) : nullptr;
}

void SlistFreeAll(curl_slist* pList)
{
    if (const API_S* api = Api())
        api->curl_slist_free_all(pList);
}

} // namespace libcurl
