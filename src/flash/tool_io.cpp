#include "flash/tool_io.h"

#include "sys/sys.h"

#include <cerrno>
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

bool UPDATE_ToolReadFull(int fd, void* pBuf, size_t len)
{
    auto* dst = static_cast<unsigned char*>(pBuf);
    size_t done = 0;
    while (done < len) {
        const ssize_t got = sys::Dev().Read(fd, dst + done, len - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}
