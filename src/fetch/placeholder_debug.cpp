// Not built yet: the single-image debug load. Today it refuses with a
// message and -1, and the run reboots as after a failed debug load.
#include "base/log.h"
#include "fetch/debug_image.h"

int UPDATE_FetchImage(const UPDATE_PARA_S*)
{
    UPDATE_LOG("update: the debug image load is not available");
    return -1;
}
