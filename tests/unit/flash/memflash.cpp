/*
 * Registered paths are served from maps of devices and files, and each open adds an entry with its
 * own flags and position under a descriptor of its own. Later calls look that entry up with Find;
 * a descriptor without one belongs to the next DeviceIo and is handed on. Device calls work on the
 * shared FlashDevice, so two opens of one path see the same bytes, faults and records. Entries
 * hold plain pointers into the maps, so a path must not be registered again while a descriptor on
 * it is open.
 */
#include "flash/memflash.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <sys/sysmacros.h>

namespace update_test {
namespace {

// Far above the descriptors the real system hands out, so both can coexist.
constexpr int kFirstFd = 1 << 20;
constexpr unsigned kMtdMajor = 90;

// The access mode is a field, not a set of bits: O_RDONLY is 0 and can't be tested with a plain
// AND. Masking first and comparing with the opposite mode lets O_RDWR pass both helpers.
bool CanRead(int flags) { return (flags & O_ACCMODE) != O_WRONLY; }
bool CanWrite(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

// Follows the system call convention, so callers can return it directly as int, ssize_t or off_t.
int Fail(int err)
{
    errno = err;
    return -1;
}

} // namespace

std::vector<uint8_t> FlashDevice::Bytes(uint32_t offset, uint32_t length) const
{
    // Returns a copy, so it stays as it was when the device changes later. The range must lie
    // within data; nothing checks it here.
    return std::vector<uint8_t>(data.begin() + offset, data.begin() + offset + length);
}

bool FlashDevice::IsErased(uint32_t offset, uint32_t length) const
{
    // A range of length 0 counts as erased.
    return std::all_of(data.begin() + offset, data.begin() + offset + length, [](uint8_t b) { return b == 0xFF; });
}

MemFlash::MemFlash() : nextFd_(kFirstFd) {}
MemFlash::~MemFlash() = default;

// The map owns the device through a pointer, so the returned reference survives later additions of
// other paths. Adding the same path again destroys the earlier device and ends references to it.
FlashDevice& MemFlash::AddNor(const std::string& path, uint32_t size, uint32_t eraseSize)
{
    auto dev = std::make_unique<FlashDevice>();
    dev->path = path;
    dev->kind = FlashKind::kNor;
    dev->size = size;
    dev->eraseSize = eraseSize;
    dev->writeSize = 1;
    dev->badBlockQuery = BadBlockQuery::kUnsupported;
    dev->data.assign(size, 0xFF);
    FlashDevice& ref = *dev;
    devices_[path] = std::move(dev);
    return ref;
}

FlashDevice& MemFlash::AddNand(const std::string& path, uint32_t size, uint32_t eraseSize, uint32_t pageSize)
{
    // Registers through AddNor and then changes what differs for NAND. The page table has one mark
    // per page, 512 for 0x100000 bytes in pages of 2048, and WriteDevice and Erase index it by
    // page number.
    FlashDevice& dev = AddNor(path, size, eraseSize);
    dev.kind = FlashKind::kNand;
    dev.writeSize = pageSize;
    dev.badBlockQuery = BadBlockQuery::kSupported;
    dev.pageWritten.assign(size / pageSize, 0);
    return dev;
}

void MemFlash::AddFile(const std::string& path, std::string content)
{
    auto file = std::make_unique<MemFile>();
    file->content = std::move(content);
    files_[path] = std::move(file);
}

// Open looks among the devices first, so this has no effect on a path that is also registered as a
// device.
void MemFlash::AddMissing(const std::string& path)
{
    auto file = std::make_unique<MemFile>();
    file->missing = true;
    files_[path] = std::move(file);
}

std::vector<const FlashDevice*> MemFlash::All() const
{
    std::vector<const FlashDevice*> all;
    for (const auto& device : devices_)
        all.push_back(device.second.get());
    return all;
}

// Throws std::out_of_range when the path was not registered as a device.
FlashDevice& MemFlash::Device(const std::string& path) { return *devices_.at(path); }

void MemFlash::AddNandRange(const std::string& prefix, unsigned first, unsigned last, uint32_t size)
{
    // The last number is included: 0 to 3 adds four partitions, and a first above last adds none.
    for (unsigned n = first; n <= last; ++n)
        AddNand(prefix + std::to_string(n), size, 0x20000, 2048);
}

// Null tells the caller to pass the call on. The pointer leads into open_ and holds until Close
// removes that entry; other opens don't move it.
MemFlash::OpenFile* MemFlash::Find(int fd)
{
    const auto it = open_.find(fd);
    return it != open_.end() ? &it->second : nullptr;
}

int MemFlash::Open(const char* path, int flags, mode_t mode)
{
    OpenFile of;
    of.flags = flags;
    if (const auto dev = devices_.find(path); dev != devices_.end()) {
        // Recorded before the injected error is checked, so a test also sees the flags of an open
        // that failed.
        dev->second->lastOpenFlags = flags;
        if (CanWrite(flags))
            dev->second->lastWriteOpenFlags = flags;
        if (dev->second->faults.openErrno != 0)
            return Fail(dev->second->faults.openErrno);
        of.device = dev->second.get();
    } else if (const auto file = files_.find(path); file != files_.end()) {
        if (file->second->missing)
            return Fail(ENOENT);
        if (CanWrite(flags))
            return Fail(EACCES);
        of.file = file->second.get();
    } else {
        return Next().Open(path, flags, mode);
    }
    // Numbers are not reused after a close, so a stale descriptor can't reach a file opened later.
    // Every open starts at position 0.
    const int fd = nextFd_++;
    open_[fd] = of;
    return fd;
}

int MemFlash::Close(int fd)
{
    if (open_.erase(fd) == 1)
        return 0;
    return Next().Close(fd);
}

ssize_t MemFlash::Read(int fd, void* buf, size_t len)
{
    OpenFile* of = Find(fd);
    if (of == nullptr)
        return Next().Read(fd, buf, len);
    if (!CanRead(of->flags))
        return Fail(EBADF);
    if (of->file != nullptr) {
        const std::string& text = of->file->content;
        // Seek may leave a regular file's position past its end, so this check also keeps the
        // subtraction below from wrapping.
        if (of->pos >= text.size())
            return 0;
        const size_t n = std::min<uint64_t>(len, text.size() - of->pos);
        std::memcpy(buf, text.data() + of->pos, n);
        of->pos += n;
        return static_cast<ssize_t>(n);
    }
    FlashDevice& dev = *of->device;
    if (of->pos >= dev.size)
        return 0;
    size_t n = std::min<uint64_t>(len, dev.size - of->pos);
    const FlashFaults& faults = dev.faults;
    // With readFailAt 2048, a read of 4096 bytes at 0 returns 2048 bytes, and the next read,
    // starting at 2048, fails. The position doesn't move on failure, so a retry fails as well.
    if (faults.readFailAt >= of->pos && faults.readFailAt < of->pos + n) {
        if (faults.readFailAt == of->pos)
            return Fail(faults.readErrno);
        n = faults.readFailAt - of->pos;
    }
    auto* dst = static_cast<uint8_t*>(buf);
    std::memcpy(dst, dev.data.data() + of->pos, n);
    // Tested after a fault may have shortened n, so only a byte really copied is flipped. The
    // stored data stays intact, and each read covering the offset shows the same wrong byte.
    if (faults.corruptReadAt >= of->pos && faults.corruptReadAt < of->pos + n)
        dst[faults.corruptReadAt - of->pos] ^= 0x01;
    of->pos += n;
    return static_cast<ssize_t>(n);
}

ssize_t MemFlash::WriteDevice(OpenFile& of, const uint8_t* src, size_t len)
{
    FlashDevice& dev = *of.device;
    // The end is an error for writes, while Read returns 0 there. A write that merely crosses the
    // end is cut to what fits.
    if (of.pos >= dev.size)
        return Fail(ENOSPC);
    size_t n = std::min<uint64_t>(len, dev.size - of.pos);
    if (n == 0)
        return 0;
    const bool nand = dev.kind == FlashKind::kNand;
    // NAND programs whole pages only.
    if (nand && (of.pos % dev.writeSize != 0 || n % dev.writeSize != 0))
        return Fail(EINVAL);
    const FlashFaults& faults = dev.faults;
    if (faults.writeFailAt >= of.pos && faults.writeFailAt < of.pos + n) {
        // NAND keeps only the whole pages before the fault. With pages of 2048, a write of 8192
        // bytes at 0 and writeFailAt 5000 stores 4096 bytes; the next write, from 4096, has no
        // whole page left before the fault and fails.
        n = faults.writeFailAt - of.pos;
        if (nand)
            n -= n % dev.writeSize;
        if (n == 0)
            return Fail(faults.writeErrno);
    }
    uint8_t* cells = dev.data.data() + of.pos;
    for (size_t i = 0; i < n; ++i)
        cells[i] &= src[i];
    if (nand) {
        for (uint64_t page = of.pos / dev.writeSize; page < (of.pos + n) / dev.writeSize; ++page) {
            // The mark is 0 or 1, so adding it counts just the pages already written since their
            // last erase. It must be added before it is set.
            dev.pageRewrites += dev.pageWritten[page];
            dev.pageWritten[page] = 1;
        }
    }
    // This is the accepted length, after any cut at the end of the device or at a fault; failed
    // calls leave no record.
    dev.writeLengths.push_back(n);
    of.pos += n;
    return static_cast<ssize_t>(n);
}

ssize_t MemFlash::Write(int fd, const void* buf, size_t len)
{
    OpenFile* of = Find(fd);
    if (of == nullptr)
        return Next().Write(fd, buf, len);
    // The null check matters because WriteDevice dereferences the device without looking.
    if (!CanWrite(of->flags) || of->device == nullptr)
        return Fail(EBADF);
    return WriteDevice(*of, static_cast<const uint8_t*>(buf), len);
}

off_t MemFlash::Seek(int fd, off_t offset, int whence)
{
    OpenFile* of = Find(fd);
    if (of == nullptr)
        return Next().Seek(fd, offset, whence);
    uint64_t end = 0;
    if (of->device != nullptr) {
        if (of->device->faults.seekErrno != 0)
            return Fail(of->device->faults.seekErrno);
        end = of->device->size;
    } else {
        end = of->file->content.size();
    }
    // Signed, so that a negative offset gives a negative target that is refused below instead of a
    // huge position.
    long long base = 0;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = static_cast<long long>(of->pos);
        break;
    case SEEK_END:
        base = static_cast<long long>(end);
        break;
    default:
        return Fail(EINVAL);
    }
    const long long target = base + offset;
    // An MTD device has no positions past its end; a regular file has.
    if (target < 0 || (of->device != nullptr && static_cast<uint64_t>(target) > end))
        return Fail(EINVAL);
    // Reached only for a valid target, so a refused seek keeps the old position. A device may
    // stand exactly at its end.
    of->pos = static_cast<uint64_t>(target);
    return static_cast<off_t>(target);
}

int MemFlash::Erase(FlashDevice& dev, const OpenFile& of, void* arg)
{
    if (!CanWrite(of.flags))
        return Fail(EPERM);
    const auto* range = static_cast<const erase_info_user*>(arg);
    // Compared by subtraction because start plus length could wrap in 32 bits and pass as a small
    // range.
    if (range->start >= dev.size || range->length > dev.size - range->start)
        return Fail(EINVAL);
    if (range->length == 0)
        return 0;
    if (range->start % dev.eraseSize != 0 || range->length % dev.eraseSize != 0)
        return Fail(EINVAL);
    // Blocks are erased one at a time, and a failure keeps the work done so far: over three blocks
    // with the second one bad, the first is erased and recorded, the third untouched.
    for (uint64_t block = range->start; block < uint64_t{range->start} + range->length; block += dev.eraseSize) {
        if (dev.faults.eraseFailAt >= block && dev.faults.eraseFailAt < block + dev.eraseSize)
            return Fail(dev.faults.eraseErrno);
        if (dev.kind == FlashKind::kNand && dev.badBlocks.count(static_cast<uint32_t>(block / dev.eraseSize)) != 0)
            return Fail(EIO);
        std::fill_n(dev.data.begin() + static_cast<long>(block), dev.eraseSize, 0xFF);
        // Without clearing the marks, the next write after this erase would count as a page
        // rewrite.
        if (dev.kind == FlashKind::kNand)
            std::fill_n(dev.pageWritten.begin() + static_cast<long>(block / dev.writeSize),
                        dev.eraseSize / dev.writeSize, 0);
        dev.erasedBlocks.push_back(static_cast<uint32_t>(block));
    }
    return 0;
}

int MemFlash::Ioctl(int fd, unsigned long request, void* arg)
{
    OpenFile* of = Find(fd);
    if (of == nullptr)
        return Next().Ioctl(fd, request, arg);
    if (of->device == nullptr)
        return Fail(ENOTTY);
    FlashDevice& dev = *of->device;
    const bool nand = dev.kind == FlashKind::kNand;
    switch (request) {
    case MEMGETINFO: {
        if (dev.faults.infoErrno != 0)
            return Fail(dev.faults.infoErrno);
        auto* info = static_cast<mtd_info_user*>(arg);
        // Fields not set below read as zero instead of the caller's old contents.
        std::memset(info, 0, sizeof(*info));
        info->type = nand ? MTD_NANDFLASH : MTD_NORFLASH;
        info->flags = nand ? MTD_CAP_NANDFLASH : MTD_CAP_NORFLASH;
        info->size = dev.size;
        info->erasesize = dev.eraseSize;
        info->writesize = dev.writeSize;
        info->oobsize = nand ? dev.writeSize / 32 : 0;
        return 0;
    }
    case MEMERASE:
        return Erase(dev, *of, arg);
    case MEMGETBADBLOCK: {
        // The injected error comes before the driver kind, so it applies even to a device without
        // the query.
        if (dev.faults.badBlockErrno != 0)
            return Fail(dev.faults.badBlockErrno);
        if (dev.badBlockQuery == BadBlockQuery::kUnsupported)
            return Fail(EOPNOTSUPP);
        long long offset = 0;
        std::memcpy(&offset, arg, sizeof(offset));
        if (offset < 0 || static_cast<uint64_t>(offset) >= dev.size)
            return Fail(EINVAL);
        // The range check stands above this, so even a driver that calls every block good refuses
        // offsets outside the device.
        if (dev.badBlockQuery == BadBlockQuery::kAlwaysGood)
            return 0;
        // Any offset inside a block answers for the whole block: 0x2000a with blocks of 0x20000
        // asks about block 1.
        return dev.badBlocks.count(static_cast<uint32_t>(offset / dev.eraseSize)) != 0 ? 1 : 0;
    }
    default:
        return Fail(ENOTTY);
    }
}

int MemFlash::Fstat(int fd, struct stat* st)
{
    OpenFile* of = Find(fd);
    if (of == nullptr)
        return Next().Fstat(fd, st);
    std::memset(st, 0, sizeof(*st));
    if (of->device != nullptr) {
        unsigned minor = 0;
        for (const auto& entry : devices_) {
            if (entry.second.get() == of->device)
                break;
            // Linux gives each MTD device two minors, the odd one for its read-only node. The
            // number follows the order of paths in the map, so the third device gets 4.
            minor += 2;
        }
        st->st_mode = S_IFCHR | 0600;
        st->st_rdev = makedev(kMtdMajor, minor);
    } else {
        st->st_mode = S_IFREG | 0444;
        st->st_size = static_cast<off_t>(of->file->content.size());
    }
    return 0;
}

} // namespace update_test
