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
    // Gives up ownership: the descriptor, which the caller closes.
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
    sys::DeviceIo* io_ = nullptr;
};

// An ordinary file: the package, an extracted sub-image, the progress file.
UniqueFd OpenFile(const char* pszPath, int iFlags, mode_t mode = 0);
// A device node or kernel file: MTD devices, the parameter device, the reset file.
UniqueFd OpenDevice(const char* pszPath, int iFlags, mode_t mode = 0);

// A file the run must take as an ordinary file (the package, its signature,
// an image): opened without blocking, so that a FIFO or a device in its place
// cannot hold the run, then checked with fstat. Invalid when it cannot be
// opened (errno set) or is not a regular file (*pbNotRegular true).
UniqueFd OpenRegularFile(const char* pszPath, bool* pbNotRegular);

// A file of the run in a shared directory such as "/tmp", made anew: created
// exclusively, never through a link; what is at the path (a file of another
// run, a planted symbolic link) is removed first, but only directly in "/tmp"
// or in the run's own directory. Anywhere else (a device node such as
// "/dev/null", a file of the system) an existing file is left as it is and
// the creation fails after a message. Invalid with errno set when the file
// cannot be made.
UniqueFd CreateAfresh(const char* pszPath, int iFlags, mode_t mode);
// Removes what stands at pszPath (not a directory) so that the run can make
// its own file there: 0 (also when nothing is there), or -1 with errno set,
// after a message when the path lies outside the directories the run owns.
int RemoveForRun(const char* pszPath);

// What RemoveTree freed.
struct REMOVED_S {
    unsigned long long ullFiles = 0; // files and links
    unsigned long long ullBytes = 0; // their sizes
};
// Removes the entry pszName of the directory iDirFd (AT_FDCWD: the working
// directory) with everything under it, never following a link: 0, or -1 with
// errno set when something could not be removed (the rest still is).
int RemoveTree(int iDirFd, const char* pszName, REMOVED_S* pstRemoved = nullptr);
// A file of the run that is rewritten in place (the progress file): opened
// without following a link, and made anew when what is there is not a
// regular file of this process's user with no other name.
UniqueFd OpenRunFile(const char* pszPath, int iFlags, mode_t mode);
// Copies the regular file pszSource into pszTarget made anew (CreateAfresh):
// 0, or -1 with errno set; a cut copy is removed.
int CopyFileAfresh(const char* pszSource, const char* pszTarget, mode_t mode);
// The same from an open file, read from its start.
int CopyFdAfresh(const UniqueFd& source, const char* pszTarget, mode_t mode);
// A file at the path that only this process's user can have written: a
// regular file, not a link, of its user, written by no group or other user,
// with no other name. Invalid otherwise.
UniqueFd OpenOwnFile(const char* pszPath);
// The running executable's image, opened for reading (the platform seam).
UniqueFd OpenSelfImage();
// True when both open files are regular files of the same bytes.
bool SameContents(const UniqueFd& a, const UniqueFd& b);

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
// A stream on an ordinary file's descriptor (taken over, closed with the stream).
FilePtr StreamOn(UniqueFd fd, const char* pszMode);

} // namespace base
