// libcurl's easy interface, opened when the first HTTP(S) transfer needs it
// (sys/library.h). The calls keep libcurl's arguments; a transfer calls
// EasyInit first, and every other call needs the handle it gave.
#pragma once

#include "sys/library.h"

#include <curl/curl.h>

namespace libcurl {

#define LIBCURL_FUNCTIONS(F, t) \
    F(t, curl_easy_init)        \
    F(t, curl_easy_cleanup)     \
    F(t, curl_easy_setopt)      \
    F(t, curl_easy_perform)     \
    F(t, curl_easy_getinfo)     \
    F(t, curl_easy_strerror)    \
    F(t, curl_slist_append)     \
    F(t, curl_slist_free_all)   \
    F(t, curl_version_info)
struct API_S {
    LIBCURL_FUNCTIONS(SYS_LIB_SLOT, _)
};

// The table, libcurl opened on the first call; nullptr after the message
// naming what is missing when it cannot be.
const API_S* Api();

// curl_easy_init; nullptr also when libcurl cannot be opened. The handle
// searches the HTTPS trust store instead of loading it whole
// (fetch/trust_store.h).
CURL* EasyInit();
void EasyCleanup(CURL* pHandle);
CURLcode EasyPerform(CURL* pHandle);
const char* EasyStrerror(CURLcode enCode);
// curl_slist_append; nullptr also when libcurl cannot be opened.
curl_slist* SlistAppend(curl_slist* pList, const char* pszLine);
void SlistFreeAll(curl_slist* pList);

template <typename T>
CURLcode EasySetopt(CURL* pHandle, CURLoption enOption, T value)
{
    const API_S* api = Api();
    return api != nullptr ? api->curl_easy_setopt(pHandle, enOption, value) : CURLE_FAILED_INIT;
}

template <typename T>
CURLcode EasyGetinfo(CURL* pHandle, CURLINFO enInfo, T* pValue)
{
    const API_S* api = Api();
    return api != nullptr ? api->curl_easy_getinfo(pHandle, enInfo, pValue) : CURLE_FAILED_INIT;
}

} // namespace libcurl
