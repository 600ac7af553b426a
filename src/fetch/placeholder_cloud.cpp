// Placeholder until the HTTP(S) download is built: the cloud transfer fails.
#include "base/log.h"
#include "fetch/fetch.h"

int UPDATE_CloudDownload(const char*)
{
    UPDATE_LOG("update: download from a URL is not available");
    return -1;
}
