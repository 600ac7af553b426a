// Placeholder until the version report is built.
#include "update/log.h"
#include "version/version.h"

void UPDATE_PrintVersion(int)
{
    UPDATE_LOG("update: not available");
}
