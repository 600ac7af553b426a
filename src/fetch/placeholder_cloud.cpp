// Not built yet: the HTTP(S) download. Today the cloud transfer refuses
// with a message and -1.
#include "base/log.h"
#include "fetch/fetch.h"

int UPDATE_CloudDownload(const char*)
{
    UPDATE_LOG("update: download from a URL is not available");
    return -1;
}
