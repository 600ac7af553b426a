// Placeholders until the customisation and language steps are built.
#include "base/log.h"
#include "oem/oem.h"

int UPDATE_LoadCustom(const char*)
{
    UPDATE_LOG("update: loading a custom archive is not available");
    return -1;
}

int UPDATE_LoadLanguageInfo() { return 0; }
