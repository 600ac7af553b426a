// Not built yet: the slave boot command repair. Today it refuses with a
// message and -1 ("-fix" and any caller that asks for a repair).
#include "base/log.h"
#include "bootenv/slave_cmd.h"

int UPDATE_UpdateMainEnv(unsigned)
{
    UPDATE_LOG("update: not available");
    return -1;
}
