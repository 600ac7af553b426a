#include "base/library.h"

#include "base/log.h"
#include "base/text.h"

#include <string>

bool UPDATE_LoadLibrary(sys::Library* pLib, const char* pszFeature)
{
    std::string why;
    if (pLib->Load(&why))
        return true;
    // The loader's words name paths of the recorder's root.
    UPDATE_LOG("cannot load %s, needed for %s: %s", pLib->Soname(), pszFeature, UPDATE_LogText(why.c_str()).c_str());
    return false;
}
