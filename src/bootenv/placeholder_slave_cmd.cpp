// Placeholder until the slave boot command repair is built.
#include "bootenv/slave_cmd.h"
#include "update/log.h"

int UPDATE_UpdateMainEnv(unsigned)
{
    UPDATE_LOG("update: not available");
    return -1;
}
