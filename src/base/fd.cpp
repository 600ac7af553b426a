#include "base/fd.h"

#include <cerrno>
#include <cstdint>

namespace base {
namespace {

ssize_t ReadFullVia(sys::DeviceIo& io, int fd, void* buf, size_t len)
{
    // One read(2) moves at most about 2 GiB; ask for less and go on.
    constexpr size_t kMaxRead = size_t{1} << 30;
    uint8_t* p = static_cast<uint8_t*>(buf);
    size_t got = 0;
    while (got < len) {
        const size_t want = len - got < kMaxRead ? len - got : kMaxRead;
        const ssize_t n = io.Read(fd, p + got, want);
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

size_t WriteFullVia(sys::DeviceIo& io, int fd, const void* buf, size_t len, ssize_t* pLastResult)
{
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    size_t done = 0;
    ssize_t last = 0;
    while (done < len) {
        last = io.Write(fd, p + done, len - done);
        if (last < 0 && errno == EINTR)
            continue;
        if (last <= 0)
            break;
        done += static_cast<size_t>(last);
    }
    if (pLastResult != nullptr)
        *pLastResult = last;
    return done;
}

} // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        Reset();
        fd_ = other.fd_;
        io_ = other.io_;
        other.fd_ = -1;
    }
    return *this;
}

void UniqueFd::Reset()
{
    if (fd_ >= 0)
        Io().Close(fd_);
    fd_ = -1;
}

UniqueFd OpenFile(const char* pszPath, int iFlags, mode_t mode)
{
    return UniqueFd(sys::RealDev().Open(pszPath, iFlags, mode), sys::RealDev());
}

UniqueFd OpenDevice(const char* pszPath, int iFlags, mode_t mode)
{
    return UniqueFd(sys::Dev().Open(pszPath, iFlags, mode), sys::Dev());
}

ssize_t ReadFull(const UniqueFd& fd, void* pBuf, size_t len) { return ReadFullVia(fd.Io(), fd.Get(), pBuf, len); }
ssize_t ReadFull(int iFd, void* pBuf, size_t len) { return ReadFullVia(sys::RealDev(), iFd, pBuf, len); }

size_t WriteFull(const UniqueFd& fd, const void* pBuf, size_t len, ssize_t* pLastResult)
{
    return WriteFullVia(fd.Io(), fd.Get(), pBuf, len, pLastResult);
}
size_t WriteFull(int iFd, const void* pBuf, size_t len, ssize_t* pLastResult)
{
    return WriteFullVia(sys::RealDev(), iFd, pBuf, len, pLastResult);
}

} // namespace base
