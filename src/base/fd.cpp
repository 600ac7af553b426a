/*
 * Opens, creates, copies, compares and removes files, holding each open file in a UniqueFd that
 * remembers which device interface its reads, writes and close go through. Replacement of an
 * existing name goes through CreateAfresh and RemoveForRun, which confines it to the run's own
 * directories. File checks are made with fstat on the descriptor already open, so a name that
 * changes meanwhile cannot alter what was checked. Most failures come back as an invalid
 * descriptor or -1 with the reason in errno, so cleanup steps have to keep errno intact.
 */
#include "base/fd.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/rundir.h"
#include "base/text.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace base {
namespace {

// Returns fewer than len bytes only at the end of the file, which lets callers treat 0 as the end.
// An error gives -1 even after some bytes were read, and the file position has then already moved.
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

// Returns the count written, never -1, so callers compare it with len. pLastResult tells why a
// count is short: negative for an error, 0 when the write took nothing; it is also 0 when len is
// 0.
size_t WriteFullVia(sys::DeviceIo& io, int fd, const void* buf, size_t len, ssize_t* pLastResult)
{
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    size_t done = 0;
    ssize_t last = 0;
    while (done < len) {
        last = io.Write(fd, p + done, len - done);
        if (last < 0 && errno == EINTR)
            continue;
        // A result of 0 must end the loop as well, or it would spin without progress.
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
    // Without this test a self-assignment would close the descriptor and lose it.
    if (this != &other) {
        Reset();
        fd_ = other.fd_;
        // The interface moves along with the number, so Reset closes it through the one that
        // opened it.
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

UniqueFd OpenRegularFile(const char* pszPath, bool* pbNotRegular)
{
    *pbNotRegular = false;
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; the type can only be
    // checked afterwards.
    UniqueFd fd = OpenFile(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (!fd.Valid())
        return fd;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        *pbNotRegular = true;
        return UniqueFd();
    }
    // Reads of a regular file never block; later ones need no flag.
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

UniqueFd CreateAfresh(const char* pszPath, int iFlags, mode_t mode)
{
    // Another may put something in its place between the removal and the
    // creation: the exclusive creation then fails, and it is removed again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueFd fd = OpenFile(pszPath, iFlags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // The first attempt removes nothing, so a free name is created in any directory; the
        // directory rule applies only once the name exists. Other errors end the attempts at once.
        if (fd.Valid() || errno != EEXIST || RemoveForRun(pszPath) != 0)
            return fd;
    }
    errno = EEXIST;
    return UniqueFd();
}

int RemoveForRun(const char* pszPath)
{
    // One wrong argument must not cost the recorder a device node or a file
    // of its root: only what the run's own directories hold is replaced.
    if (!UPDATE_InRunOwnedDir(pszPath)) {
        UPDATE_LOG("refusing to replace %s: the run replaces files only in %s and in its own directory",
                   UPDATE_LogText(pszPath).c_str(), UPDATE_TMP_DIR);
        // Set after the log call, which may change errno; CreateAfresh hands it on to its caller.
        errno = EEXIST;
        return -1;
    }
    return ::unlink(pszPath) == 0 || errno == ENOENT ? 0 : -1;
}

namespace {

// Deeper trees than the run makes are not walked: each level holds a descriptor.
constexpr unsigned kMaxTreeDepth = 32;

// Removes depth first and goes on past a child that fails, so as much as possible goes; errno then
// holds the last child's failure. Only non-directories are counted in removed.
int RemoveTreeAt(int dirFd, const char* name, REMOVED_S* removed, unsigned depth)
{
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dirFd, name, 0) != 0)
            return errno == ENOENT ? 0 : -1;
        if (removed != nullptr) {
            ++removed->ullFiles;
            removed->ullBytes += static_cast<unsigned long long>(st.st_size);
        }
        return 0;
    }
    // The top directory has depth 0, so directories at depths 0 to 31 are opened and one at 32 is
    // refused. A plain file at depth 32 was already removed above.
    if (depth >= kMaxTreeDepth) {
        errno = ELOOP;
        return -1;
    }
    // O_NOFOLLOW makes this fail if a symbolic link has taken the directory's place since fstatat.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        errno = err;
        return -1;
    }
    int ret = 0;
    int err = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* child = entry->d_name;
        if (child[0] == '.' && (child[1] == '\0' || (child[1] == '.' && child[2] == '\0')))
            continue;
        if (RemoveTreeAt(fd, child, removed, depth + 1) != 0) {
            ret = -1;
            err = errno;
        }
    }
    ::closedir(dir);
    // After a failed child the directory is usually not empty; testing ret keeps the child's errno
    // instead of this one.
    if (::unlinkat(dirFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT && ret == 0) {
        ret = -1;
        err = errno;
    }
    errno = err;
    return ret;
}

} // namespace

int RemoveTree(int iDirFd, const char* pszName, REMOVED_S* pstRemoved)
{
    return RemoveTreeAt(iDirFd, pszName, pstRemoved, 0);
}

UniqueFd OpenRunFile(const char* pszPath, int iFlags, mode_t mode)
{
    // A symbolic link fails here, and a file with a second name or another owner fails the checks
    // below; both end in CreateAfresh. A file that passes is kept.
    UniqueFd fd = OpenFile(pszPath, iFlags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    struct stat st {};
    if (fd.Valid() && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        st.st_uid == ::geteuid())
        return fd;
    fd.Reset();
    return CreateAfresh(pszPath, iFlags, mode);
}

int CopyFileAfresh(const char* pszSource, const char* pszTarget, mode_t mode)
{
    bool notRegular = false;
    // The source is opened first, so an unreadable one leaves the target untouched.
    const UniqueFd in = OpenRegularFile(pszSource, &notRegular);
    if (!in.Valid()) {
        if (notRegular)
            errno = EINVAL;
        return -1;
    }
    return CopyFdAfresh(in, pszTarget, mode);
}

int CopyFdAfresh(const UniqueFd& source, const char* pszTarget, mode_t mode)
{
    UniqueFd out = CreateAfresh(pszTarget, O_WRONLY, mode);
    if (!out.Valid())
        return -1;
    constexpr size_t kChunk = 64 * 1024;
    const std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kChunk]);
    // Rewinding copies the whole file wherever the caller's reads had left the position.
    if (!buffer || ::lseek(source.Get(), 0, SEEK_SET) != 0) {
        if (!buffer)
            errno = ENOMEM;
        out.Reset();
        ::unlink(pszTarget);
        return -1;
    }
    for (;;) {
        // A file of 150000 bytes comes as 65536, 65536, 18928 and then 0, which ends the copy.
        const ssize_t got = ReadFull(source, buffer.get(), kChunk);
        if (got < 0 || (got > 0 && WriteFull(out, buffer.get(), static_cast<size_t>(got)) != static_cast<size_t>(got))) {
            const int err = errno;
            out.Reset();
            ::unlink(pszTarget);
            errno = err;
            return -1;
        }
        if (got == 0)
            return 0;
    }
}

UniqueFd OpenOwnFile(const char* pszPath)
{
    UniqueFd fd = OpenFile(pszPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    // Mode 0644 passes, 0664 does not, because its group may write.
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_nlink != 1)
        return UniqueFd();
    return fd;
}

UniqueFd OpenSelfImage() { return UniqueFd(sys::CurrentPlatform().OpenSelfImage(), sys::RealDev()); }

// False also covers failed reads and lack of memory. Both positions are moved, and the descriptors
// must not share one, as duplicates do.
bool SameContents(const UniqueFd& a, const UniqueFd& b)
{
    struct stat sa {};
    struct stat sb {};
    if (::fstat(a.Get(), &sa) != 0 || ::fstat(b.Get(), &sb) != 0 || !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) ||
        sa.st_size != sb.st_size || ::lseek(a.Get(), 0, SEEK_SET) != 0 || ::lseek(b.Get(), 0, SEEK_SET) != 0)
        return false;
    constexpr size_t kChunk = 16 * 1024;
    const std::unique_ptr<uint8_t[]> ca(new (std::nothrow) uint8_t[kChunk]);
    const std::unique_ptr<uint8_t[]> cb(new (std::nothrow) uint8_t[kChunk]);
    if (!ca || !cb)
        return false;
    for (;;) {
        const ssize_t na = ReadFull(a, ca.get(), kChunk);
        const ssize_t nb = ReadFull(b, cb.get(), kChunk);
        if (na < 0 || na != nb || std::memcmp(ca.get(), cb.get(), static_cast<size_t>(na)) != 0)
            return false;
        if (na == 0)
            return true;
    }
}

FilePtr StreamOn(UniqueFd fd, const char* pszMode)
{
    if (!fd.Valid())
        return nullptr;
    FILE* stream = ::fdopen(fd.Get(), pszMode);
    // The stream owns the descriptor only once fdopen succeeded; its reads and writes then bypass
    // fd.Io().
    if (stream != nullptr)
        fd.Release();
    return FilePtr(stream);
}

ssize_t ReadFull(const UniqueFd& fd, void* pBuf, size_t len) { return ReadFullVia(fd.Io(), fd.Get(), pBuf, len); }
// A bare number carries no interface, so descriptors from OpenDevice belong in the overload above.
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
