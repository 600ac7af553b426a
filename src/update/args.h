// The update command line: parsing, usage text and remote address checks.
#pragma once

#include "base/para.h"

// Result of UPDATE_ParseArgs for a value too long for its field, refused
// with a message: it is never cut, and never handed on to another updater.
constexpr int UPDATE_ARGS_REFUSED = -2;

// Fills the request from the argument vector (argv[0] is the program name).
// 0, -1 when the first-word check fails or a word was not recognised (the
// unrecognised words are appended to the pass-through text), or
// UPDATE_ARGS_REFUSED.
int UPDATE_ParseArgs(int argc, char** argv, UPDATE_PARA_S* pstPara, UPDATE_PASSTHROUGH_T* pszPassThrough);
void UPDATE_PrintUsage();
int UPDATE_CheckRemoteAddr(const UPDATE_PARA_S* pstPara);
int UPDATE_CheckIpAddr(const char* pszAddr);
