// The hand-over to the updater carried inside a package: its entry in the
// package, its extraction into the run's own directory, the option words it
// is started with, and the launch.
#pragma once

#include "base/para.h"
#include "flash/layout.h"
#include "package/component.h"
#include "package/format.h"

#include <cstdint>

// The relaunched updater's option words (511 characters at most). The text
// holds shell words separated by blanks: the type and flag words as they are,
// pass-through words as the command line parser stored them (quoted for the
// shell), so that each reaches the relaunched updater as one argument.
using UPDATE_OPTION_TEXT_T = FixedText<512>;
// The relaunch command (511 characters at most).
using UPDATE_RELAUNCH_CMD_T = FixedText<512>;

// Writes the package's updater to "busybox" in the run's own directory (a new
// file): 0 or the extraction's error.
int UPDATE_ExtractUpdater(const UPDATE_SUBIMG_S* pstEntry, const char* pszBinFile);
// "chmod +x RUNDIR/busybox; RUNDIR/busybox update -local DIR OPTIONS -loop"
// with DIR quoted for the shell: 0, or -1 when it would not fit in 511
// characters (or the run has no directory, after a message).
int UPDATE_BuildRelaunchCommand(const char* pszPackageDir, const char* pszOptions, UPDATE_RELAUNCH_CMD_T* pszCmd);
// Runs the relaunch command and waits for it: 0, the relaunched updater's exit
// status, or -1 (refused command line, shell failure or a signal). While it
// runs the shared status says so, and the run's watch counts no stall.
int UPDATE_LaunchUpdater(const char* pszPackageDir, const char* pszOptions);

// The option words. Each returns 0, or -1 when the text has no room left for
// what it appends (the text is then not to be used).
int UPDATE_AppendTypeWord(uint32_t ulMask, int iQuiet, UPDATE_OPTION_TEXT_T* pszText);
int UPDATE_AppendFlagWords(uint16_t usForceFlag, uint16_t usRebootFlag, UPDATE_OPTION_TEXT_T* pszText);
// The pass-through path's words: the request's type word (quiet), "-f ",
// "-w ", then the words this updater did not understand.
int UPDATE_BuildRelaunchOptions(const UPDATE_PARA_S* pstPara, const UPDATE_PASSTHROUGH_T* pszPassThrough,
                                UPDATE_OPTION_TEXT_T* pszText);
