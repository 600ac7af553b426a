// The hand-over to the updater carried inside a package: its extraction to
// "/tmp/busybox", the option words it is started with, and the launch.
#pragma once

#include "base/para.h"
#include "package/format.h"

#include <cstdint>

// The relaunched updater's option words (511 characters at most).
using UPDATE_OPTION_TEXT_T = FixedText<512>;

// Writes the package's updater to "/tmp/busybox": 0 or the extraction's error.
int UPDATE_ExtractUpdater(const UPDATE_SUBIMG_S* pstEntry, const char* pszBinFile);
// Runs "/tmp/busybox update -local DIR OPTIONS -loop" and waits for it.
int UPDATE_LaunchUpdater(const char* pszPackageDir, const char* pszOptions);
void UPDATE_AppendTypeWord(uint32_t ulMask, int iQuiet, UPDATE_OPTION_TEXT_T* pszText);
void UPDATE_AppendFlagWords(uint16_t usForceFlag, uint16_t usRebootFlag, UPDATE_OPTION_TEXT_T* pszText);
