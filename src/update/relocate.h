// Single instance, running from RAM, and the pass-through of a command line
// this updater does not know to the updater carried inside the package.
#pragma once

#include "base/para.h"

// Number of running processes of that name, or -1 when it cannot be counted.
int FUNC_CountPid(const char* pszName);
// Re-executes the process from "/tmp/memupdate": 0 when it already runs from
// RAM; does not return when replaced; else an error.
int UPDATE_ExecFromMemory(char** argv);
// Fetches the package and lets its own updater run the command line that this
// updater did not understand. Its exit status, or a negative error.
int RelocateUpdate(const UPDATE_PARA_S* pstPara, const UPDATE_PASSTHROUGH_T* pszPassThrough);
