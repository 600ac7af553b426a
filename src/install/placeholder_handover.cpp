// Not built yet: the hand-over to a package's own updater. Today it refuses:
// the extraction fails with a message, so an install call that would hand
// over ends with -1; the launch refuses too and no option words are made.
#include "base/log.h"
#include "install/handover.h"

int UPDATE_ExtractUpdater(const UPDATE_SUBIMG_S*, const char*)
{
    UPDATE_LOG("update: hand-over to the package's updater is not available");
    return -1;
}

int UPDATE_LaunchUpdater(const char*, const char*) { return -1; }
void UPDATE_AppendTypeWord(uint32_t, int, UPDATE_OPTION_TEXT_T*) {}
void UPDATE_AppendFlagWords(uint16_t, uint16_t, UPDATE_OPTION_TEXT_T*) {}
