// The directory of this run's own files in the shared "/tmp": made on first
// use by this process alone (mode 0700), so that nothing of another process
// can be put there, and removed with the run's other temporary files. A file
// the run has checked (its RAM copy, the flash tool runner, the package's own
// updater, the sub-images it extracts) is used through this directory from
// then on, never again by a name in "/tmp" that anyone may replace.
#pragma once

#include "base/text.h"

#include <cstddef>

// "/tmp/update-run.XXXXXX/NAME" and the like: room for every file of the run.
using UPDATE_RUN_FILE_T = FixedText<64>;

// "/tmp/update-run.XXXXXX", or nullptr (errno set) when it cannot be made.
const char* UPDATE_RunDir();
// Removes it with what it holds; the next UPDATE_RunDir makes a new one.
void UPDATE_RemoveRunDir();
// The run's file pszName in its directory, which is made on first use: true,
// or false after a message saying why there is no such directory.
bool UPDATE_RunFile(const char* pszName, UPDATE_RUN_FILE_T* pPath);

// The length of the run directory at the start of pszPath when pszPath is
// "/tmp/update-run.XXXXXX/NAME" (NAME a plain file name), else 0.
size_t UPDATE_RunDirPrefix(const char* pszPath);
// True when pszDir is a run directory of this process's user that no one
// else can enter: a directory of that name, not a link, of mode 0700.
bool UPDATE_IsOwnRunDir(const char* pszDir);
// Takes pszDir, where the process's RAM copy was made, as this run's own
// directory, so that the run goes on with the files it made before it was
// replaced: true, or false when it is no run directory of this user.
bool UPDATE_AdoptRunDir(const char* pszDir);

// True when pszPath lies directly in "/tmp" or in this run's directory: the
// only places where the run makes a file anew over whatever is there.
bool UPDATE_InRunOwnedDir(const char* pszPath);

// Removes the run directories that earlier runs left in "/tmp" (a run that
// was killed, or one that gave up on its worker), with a line in the update
// log for each. Called under the update lock, which says that no other
// update runs and so that none of them is in use.
void UPDATE_RemoveLeftoverRunDirs();
