// Single instance, running from RAM, and the hand-over to the updater carried
// inside a package.
#pragma once

#include "package/format.h"
#include "update/para.h"

#include <cstdint>

// The relaunched updater's option words (511 characters at most).
using UPDATE_OPTION_TEXT_T = FixedText<512>;

// Number of running processes of that name, or -1 when it cannot be counted.
int FUNC_CountPid(const char* pszName);
// Re-executes the process from "/tmp/memupdate": 0 when it already runs from
// RAM; does not return when replaced; else an error.
int UPDATE_ExecFromMemory(char** argv);
// Fetches the package and lets its own updater run the command line that this
// updater did not understand. Its exit status, or a negative error.
int RelocateUpdate(const UPDATE_PARA_S* pstPara, const UPDATE_PASSTHROUGH_T* pszPassThrough);
// Writes the package's updater to "/tmp/busybox": 0 or the extraction's error.
int UPDATE_ExtractUpdater(const UPDATE_SUBIMG_S* pstEntry, const char* pszBinFile);
// Runs "/tmp/busybox update -local DIR OPTIONS -loop" and waits for it.
int UPDATE_LaunchUpdater(const char* pszPackageDir, const char* pszOptions);
void UPDATE_AppendTypeWord(uint32_t ulMask, int iQuiet, UPDATE_OPTION_TEXT_T* pszText);
void UPDATE_AppendFlagWords(uint16_t usForceFlag, uint16_t usRebootFlag, UPDATE_OPTION_TEXT_T* pszText);
