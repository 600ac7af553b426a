// Placeholder until the update run is built.
#include "update/log.h"
#include "update/update.h"

int UPDATE_RunUpdate(std::unique_ptr<UPDATE_PARA_S>, int, char**)
{
    UPDATE_LOG("update: not available");
    return -1;
}
