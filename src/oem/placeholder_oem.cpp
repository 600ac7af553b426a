// Placeholders until the customisation and language steps are built.
#include "oem/oem.h"
#include "update/log.h"

int UPDATE_LoadCustom(const char*)
{
    UPDATE_LOG("update: loading a custom archive is not available");
    return -1;
}

int UPDATE_LoadLanguageInfo() { return 0; }
