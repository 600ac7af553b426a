// Placeholder until the single-image debug load is built.
#include "base/log.h"
#include "fetch/debug_image.h"

int UPDATE_FetchImage(const UPDATE_PARA_S*)
{
    UPDATE_LOG("update: the debug image load is not available");
    return -1;
}
