// Hand-over to the updater carried inside a package.
#pragma once

#include "update/para.h"

// Fetches the package and lets its own updater run the command line that this
// updater did not understand. Its exit status, or a negative error.
int RelocateUpdate(const UPDATE_PARA_S* pstPara, const UPDATE_PASSTHROUGH_T* pszPassThrough);
