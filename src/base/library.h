// The libraries a run opens when it first needs them (sys/library.h), with
// the update log's message when one cannot be used.
#pragma once

#include "sys/library.h"

// Opens pLib unless it is open already. False after the message naming the
// library, what needs it (pszFeature) and the loader's reason.
bool UPDATE_LoadLibrary(sys::Library* pLib, const char* pszFeature);
