// A device seam double that opens chosen fixed paths (for example "/.version")
// from test files instead, and hands every other path and every descriptor
// operation to the real system.
#pragma once

#include "sys/sys.h"

#include <map>
#include <string>

namespace update_test {

class PathRedirectDev : public sys::DeviceIo {
public:
    // Opens of path go to target instead; a target that does not exist makes
    // the open fail as a missing file would.
    void Redirect(const std::string& path, const std::string& target) { targets_[path] = target; }

    int Open(const char* path, int flags, mode_t mode) override
    {
        const auto it = targets_.find(path);
        return sys::RealDev().Open(it != targets_.end() ? it->second.c_str() : path, flags, mode);
    }
    int Close(int fd) override { return sys::RealDev().Close(fd); }
    ssize_t Read(int fd, void* buf, size_t len) override { return sys::RealDev().Read(fd, buf, len); }
    ssize_t Write(int fd, const void* buf, size_t len) override { return sys::RealDev().Write(fd, buf, len); }
    off_t Seek(int fd, off_t offset, int whence) override { return sys::RealDev().Seek(fd, offset, whence); }
    int Ioctl(int fd, unsigned long request, void* arg) override { return sys::RealDev().Ioctl(fd, request, arg); }
    int Fstat(int fd, struct stat* st) override { return sys::RealDev().Fstat(fd, st); }

private:
    std::map<std::string, std::string> targets_;
};

} // namespace update_test
