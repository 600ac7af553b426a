// Not built yet: the customisation and language steps. Today a custom
// archive is refused with a message (the installer logs it and goes on) and
// the language settings are not carried over (0, nothing written).
#include "base/log.h"
#include "oem/oem.h"

int UPDATE_LoadCustom(const char*)
{
    UPDATE_LOG("update: loading a custom archive is not available");
    return -1;
}

int UPDATE_LoadLanguageInfo() { return 0; }
