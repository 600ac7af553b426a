// Single instance, running from RAM, and the pass-through of a command line
// this updater does not know to the updater carried inside the package.
#pragma once

#include "base/para.h"

// Number of running processes of that name, or -1 when it cannot be counted.
int FUNC_CountPid(const char* pszName);
// The count in one line of pidof's output: 0 for an empty line, else one more
// than its blanks.
int UPDATE_CountPidLine(const char* pszLine);

// Re-executes the process from "/tmp/memupdate": 0 when it already runs from
// RAM; does not return when replaced; else an error.
int UPDATE_ExecFromMemory(char** argv);

// The lock that makes one update the only one: an exclusive flock lock on
// the lock file, held through a descriptor that the process keeps for its
// whole life (across its re-execution from RAM) and that every process it
// starts inherits, so that the lock lasts while any of them runs. The
// updater that process hands over to runs under its lock and does not
// contend for it.
enum class UPDATE_INSTANCE_E {
    kHeld,           // this process holds it
    kHeldByAncestor, // it holds it through a descriptor a process it descends from took
    kBusy,           // another update holds it
    kFailed,         // the lock file cannot be opened or locked
};
UPDATE_INSTANCE_E UPDATE_LockInstance(const char* pszLockFile);
// The run's claim on "/tmp/update.lock": 0 when this process may go on; else
// -1 after "Update is running, please wait." (or why the lock cannot be had).
int UPDATE_ClaimInstance();

// Fetches the package and lets its own updater run the command line that this
// updater did not understand. Its exit status, or a negative error.
int RelocateUpdate(const UPDATE_PARA_S* pstPara, const UPDATE_PASSTHROUGH_T* pszPassThrough);
