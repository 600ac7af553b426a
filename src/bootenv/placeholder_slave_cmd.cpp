// Placeholder until the slave boot command repair is built.
#include "base/log.h"
#include "bootenv/slave_cmd.h"

int UPDATE_UpdateMainEnv(unsigned)
{
    UPDATE_LOG("update: not available");
    return -1;
}
