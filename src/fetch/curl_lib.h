// libcurl's easy interface, opened when the first HTTP(S) transfer needs it
// (sys/library.h). The calls keep libcurl's arguments; a transfer calls
// EasyInit first, and every other call needs the handle it gave.
#pragma once

#include <curl/curl.h>

namespace libcurl {

struct API_S {
    decltype(&::curl_easy_init) curl_easy_init;
    decltype(&::curl_easy_cleanup) curl_easy_cleanup;
    decltype(&::curl_easy_setopt) curl_easy_setopt;
    decltype(&::curl_easy_perform) curl_easy_perform;
    decltype(&::curl_easy_getinfo) curl_easy_getinfo;
    decltype(&::curl_easy_strerror) curl_easy_strerror;
    decltype(&::curl_version_info) curl_version_info;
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
