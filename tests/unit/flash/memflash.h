// An in-memory flash behind sys::DeviceIo, with the semantics the MTD
// character devices have: erased bytes read 0xFF, a write can only clear bits
// (a second write without an erase ANDs into the old data, on NOR and, as the
// kernel's nandsim does, on NAND pages too), NAND writes must be whole pages,
// bad NAND blocks refuse to be erased, and the bad-block query answers as the
// driver kind does. Faults can be injected per device. Paths it does not serve
// pass through to the real system, so a test's source files are real files.
#pragma once

#include "sys/sys.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace update_test {

enum class FlashKind { kNor, kNand };

// How MEMGETBADBLOCK answers.
enum class BadBlockQuery {
    kSupported,   // 1 for a marked block, 0 otherwise (NAND drivers)
    kUnsupported, // -1 with EOPNOTSUPP (NOR drivers of the recorder's kernel)
    kAlwaysGood,  // 0 for every block (NOR drivers of newer kernels)
};

constexpr uint64_t kNever = UINT64_MAX;

struct FlashFaults {
    int openErrno = 0;      // open fails
    int infoErrno = 0;      // MEMGETINFO fails
    int seekErrno = 0;      // lseek fails
    int badBlockErrno = 0;  // MEMGETBADBLOCK fails with this error
    uint64_t eraseFailAt = kNever; // erasing the block holding this offset fails with eraseErrno
    int eraseErrno = EIO;
    // A write or read reaching this offset transfers the bytes before it,
    // and the call that starts at it fails with the errno.
    uint64_t writeFailAt = kNever;
    int writeErrno = EIO;
    uint64_t readFailAt = kNever;
    int readErrno = EIO;
    uint64_t corruptReadAt = kNever; // this byte reads back with its low bit flipped
};

struct FlashDevice {
    std::string path;
    FlashKind kind = FlashKind::kNor;
    uint32_t size = 0;
    uint32_t eraseSize = 0;
    uint32_t writeSize = 1; // NAND page size
    BadBlockQuery badBlockQuery = BadBlockQuery::kUnsupported;
    std::set<uint32_t> badBlocks; // block numbers
    FlashFaults faults;
    std::vector<uint8_t> data;

    // What the code under test did.
    std::vector<uint32_t> erasedBlocks; // start address of every block erase, in order
    std::vector<size_t> writeLengths;   // length of every write call that reached the device
    unsigned pageRewrites = 0;          // NAND pages written again without an erase
    int lastOpenFlags = -1;
    int lastWriteOpenFlags = -1; // of the last open that may write

    void Fill(uint8_t value) { data.assign(data.size(), value); }
    std::vector<uint8_t> Bytes(uint32_t offset, uint32_t length) const;
    bool IsErased(uint32_t offset, uint32_t length) const;

    std::vector<uint8_t> pageWritten; // per NAND page: written since its last erase
};

class MemFlash : public sys::DeviceIo {
public:
    MemFlash();
    ~MemFlash() override;

    // New devices start erased.
    FlashDevice& AddNor(const std::string& path, uint32_t size, uint32_t eraseSize);
    FlashDevice& AddNand(const std::string& path, uint32_t size, uint32_t eraseSize, uint32_t pageSize);
    // A read-only regular file held in memory, such as a kernel text file;
    // an open for writing fails with EACCES.
    void AddFile(const std::string& path, std::string content);
    // Opening this path fails with ENOENT, even when the host has such a file.
    void AddMissing(const std::string& path);

    // NAND partitions PREFIX<first> .. PREFIX<last> of size bytes each, with
    // 128 KiB blocks and 2 KiB pages.
    void AddNandRange(const std::string& prefix, unsigned first, unsigned last, uint32_t size);
    // Paths it does not serve go to next (default: the real system).
    void PassTo(sys::DeviceIo& next) { next_ = &next; }

    FlashDevice& Device(const std::string& path);
    // Every device it serves, in the order of their paths.
    std::vector<const FlashDevice*> All() const;
    // Descriptors of served paths still open: 0 after code that releases them.
    size_t OpenCount() const { return open_.size(); }

    int Open(const char* path, int flags, mode_t mode) override;
    int Close(int fd) override;
    ssize_t Read(int fd, void* buf, size_t len) override;
    ssize_t Write(int fd, const void* buf, size_t len) override;
    off_t Seek(int fd, off_t offset, int whence) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    int Fstat(int fd, struct stat* st) override;

private:
    struct MemFile {
        std::string content;
        bool missing = false;
    };
    struct OpenFile {
        FlashDevice* device = nullptr;
        MemFile* file = nullptr;
        int flags = 0;
        uint64_t pos = 0;
    };
    OpenFile* Find(int fd);
    sys::DeviceIo& Next() { return next_ != nullptr ? *next_ : sys::RealDev(); }
    int Erase(FlashDevice& dev, const OpenFile& of, void* arg);
    ssize_t WriteDevice(OpenFile& of, const uint8_t* src, size_t len);

    std::map<std::string, std::unique_ptr<FlashDevice>> devices_;
    std::map<std::string, std::unique_ptr<MemFile>> files_;
    std::map<int, OpenFile> open_;
    int nextFd_;
    sys::DeviceIo* next_ = nullptr;
};

} // namespace update_test
