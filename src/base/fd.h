// One owner for every descriptor the updater opens, and reads and writes that
// carry on until all is moved. A descriptor is closed, on every way out,
// through the interface that opened it: the device seam for device nodes and
// kernel files (which unit tests replace), the real system for ordinary files.
#pragma once

#include "sys/sys.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <memory>

namespace base {

class UniqueFd {
public:
    UniqueFd() = default;
    UniqueFd(int fd, sys::DeviceIo& io) : fd_(fd), io_(&io) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_), io_(other.io_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // The interface every call on this descriptor goes through.
    sys::DeviceIo& Io() const { return io_ != nullptr ? *io_ : sys::RealDev(); }
    void Reset();

private:
    int fd_ = -1;
    sys::DeviceIo* io_ = nullptr;
};

// An ordinary file: the package, an extracted sub-image, the progress file.
UniqueFd OpenFile(const char* pszPath, int iFlags, mode_t mode = 0);
// A device node or kernel file: MTD devices, the parameter device, the reset file.
UniqueFd OpenDevice(const char* pszPath, int iFlags, mode_t mode = 0);

// Reads until len bytes are in or the file ends, repeating partial reads and
// reads interrupted by a signal: the bytes read, or -1 when a read fails.
ssize_t ReadFull(const UniqueFd& fd, void* pBuf, size_t len);
ssize_t ReadFull(int iFd, void* pBuf, size_t len); // an ordinary file's descriptor
// Writes all len bytes, repeating partial and interrupted writes: the bytes
// written (len when all went). *pLastResult gets what the last write call
// returned, so that a failure can be shown as the system reported it.
size_t WriteFull(const UniqueFd& fd, const void* pBuf, size_t len, ssize_t* pLastResult = nullptr);
size_t WriteFull(int iFd, const void* pBuf, size_t len, ssize_t* pLastResult = nullptr);

// A stdio stream, closed on every way out.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

} // namespace base
