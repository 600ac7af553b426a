#include "fetch/curl_lib.h"

#include "base/library.h"

namespace libcurl {
namespace {

API_S g_api;
const sys::LIB_SYMBOL_S kSymbols[] = {
    SYS_LIB_SYMBOL(g_api, curl_easy_init),     SYS_LIB_SYMBOL(g_api, curl_easy_cleanup),
    SYS_LIB_SYMBOL(g_api, curl_easy_setopt),   SYS_LIB_SYMBOL(g_api, curl_easy_perform),
    SYS_LIB_SYMBOL(g_api, curl_easy_getinfo),  SYS_LIB_SYMBOL(g_api, curl_easy_strerror),
};
sys::Library g_library(SYS_LIB_LIBCURL, kSymbols);
SYS_LIB_NOTE(kNote, SYS_LIB_LIBCURL, "http", "HTTP(S) package downloads (-mycloud)");

} // namespace

const API_S* Api() { return UPDATE_LoadLibrary(&g_library, "HTTP(S) downloads") ? &g_api : nullptr; }

CURL* EasyInit()
{
    const API_S* api = Api();
    return api != nullptr ? api->curl_easy_init() : nullptr;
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

} // namespace libcurl
