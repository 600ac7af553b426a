// Single instance, running from RAM, and the pass-through of a command line
// this updater does not know to the updater carried inside the package.
#pragma once

#include "base/para.h"

// Number of running processes of that name, or -1 when it cannot be counted.
int FUNC_CountPid(const char* pszName);
// The count in one line of pidof's output: 0 for an empty line, else one more
// than its blanks.
int UPDATE_CountPidLine(const char* pszLine);

// What the running executable's path (as "/proc/self/exe" names it) says
// of this process.
enum class UPDATE_SELF_E {
    kInstalled,  // anywhere else: the updater as the recorder's software starts it
    kRamCopy,    // "memupdate" of a run directory of this user, or "/tmp/memupdate"
    kRelaunched, // "busybox" of a run directory of this user, or "/tmp/busybox":
                 // the updater another one started (its package's own)
};
UPDATE_SELF_E UPDATE_SelfRole(const char* pszSelf);

// Re-executes the process from its RAM copy, "memupdate" in the run's own
// directory: 0 when it already runs from RAM (a RAM copy takes the directory
// it runs from as the run's own); does not return when replaced; else an
// error.
int UPDATE_ExecFromMemory(char** argv);

// The lock that makes one update the only one: an exclusive flock lock on
// the lock file, held through a descriptor that the process keeps for its
// whole life (across its re-execution from RAM) and that every process it
// starts inherits, so that the lock lasts while any of them runs. The
// updater that process hands over to runs under its lock and does not
// contend for it.
enum class UPDATE_INSTANCE_E {
    kTaken,          // this process has taken it now: no update ran before it took it
    kHeld,           // this process holds it already
    kHeldByAncestor, // it holds it through a descriptor a process it descends from took
    kBusy,           // another update holds it
    kFailed,         // the lock file cannot be opened or locked
};
// What stands at the lock's name is locked only when it is a regular file of
// this process's user with no other name; anything else (another user's file,
// a link, a device) is removed, with a line in the update log, and the lock
// made anew.
UPDATE_INSTANCE_E UPDATE_LockInstance(const char* pszLockFile);
// The run's claim on "/tmp/update.lock": 0 when this process may go on, after
// removing, when it has taken the lock now, the run directories earlier runs
// left; else -1 after "Update is running, please wait." (or why the lock
// cannot be had).
int UPDATE_ClaimInstance();

// Fetches the package and lets its own updater run the command line that this
// updater did not understand. Its exit status, or a negative error.
int RelocateUpdate(const UPDATE_PARA_S* pstPara, const UPDATE_PASSTHROUGH_T* pszPassThrough);
