/*
 * Passes printf-style arguments to the C streams and flushes after each message, so text appears
 * at once even without a line end.
 */
#include "flash/tool_io.h"

#include <cstdarg>
#include <cstdio>

void UPDATE_ToolError(const char* pszFormat, ...)
{
    std::fputs("update: ", stderr);
    va_list ap;
    va_start(ap, pszFormat);
    std::vfprintf(stderr, pszFormat, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void UPDATE_ToolProgress(const char* pszFormat, ...)
{
    va_list ap;
    va_start(ap, pszFormat);
    std::vprintf(pszFormat, ap);
    va_end(ap);
    std::fflush(nullptr);
}
