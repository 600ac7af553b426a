#include "base/fd.h"

#include <cerrno>
#include <cstdint>

namespace update {

ssize_t ReadFull(int fd, void* buf, size_t len)
{
    // One read(2) moves at most about 2 GiB; ask for less and go on.
    constexpr size_t kMaxRead = size_t{1} << 30;
    uint8_t* p = static_cast<uint8_t*>(buf);
    size_t got = 0;
    while (got < len) {
        const size_t want = len - got < kMaxRead ? len - got : kMaxRead;
        const ssize_t n = ::read(fd, p + got, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool WriteFull(int fd, const void* buf, size_t len)
{
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    while (len > 0) {
        const ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace update
