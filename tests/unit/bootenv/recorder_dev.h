// The device seam as the boot environment code sees the recorder: the
// in-memory flash for "/dev/mtd2" and "/dev/mtd7", a parameter device that
// keeps boot variables in memory, files redirected to test files (such as
// "/.version"), and faults that MemFlash's own do not give: a write call that
// fails once, a write that is accepted but leaves one byte unprogrammed (a worn
// cell), and a watch on the environment pair that counts every erase or write
// of one copy made while the other holds no sealed environment.
#pragma once

#include "bootenv/nvram.h"
#include "flash/memflash.h"
#include "support/fakes.h"
#include "sys/sys.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace update_test {

// True when the first size bytes hold a sealed environment block.
bool IsSealed(const std::vector<uint8_t>& data, uint32_t size);
// Sealed at either block size.
bool IsSealedAtAnySize(const std::vector<uint8_t>& data);
// A block as the boot loader's tools make it: seal, the variables, 0xff filler.
std::vector<uint8_t> EnvBlock(const std::vector<std::string>& vars, uint32_t size);

class RecorderDev : public sys::DeviceIo {
public:
    MemFlash flash;

    void Redirect(const std::string& path, const std::string& target) { redirects_[path] = target; }

    // The parameter device. A read of a name it does not hold fails with
    // ENOENT and leaves the record as it was.
    std::map<std::string, std::string> vars;
    std::vector<std::string> nvramWrites; // "name=value" of every accepted write request
    bool nvramMissing = false;           // the device node does not exist
    bool refuseGet = false;              // read requests fail with EIO
    bool refuseSet = false;              // write requests fail with EIO
    int nvramOpens = 0;
    int nvramOpen = 0; // descriptors still open

    // Faults on the flash devices, each used up by the call it hits.
    std::map<std::string, int> failWrites;       // that many next write calls fail with EIO
    std::map<std::string, uint32_t> dropByteAt;  // the next write over this offset leaves it 0xff

    // Watch on the pair: erases and writes made while the other copy was not sealed.
    std::string envPath = "/dev/mtd2";
    std::string backupPath = "/dev/mtd7";
    std::vector<std::string> unsafeSteps;

    int Open(const char* path, int flags, mode_t mode) override;
    int Close(int fd) override;
    ssize_t Read(int fd, void* buf, size_t len) override;
    ssize_t Write(int fd, const void* buf, size_t len) override;
    off_t Seek(int fd, off_t offset, int whence) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    int Fstat(int fd, struct stat* st) override;

private:
    void Watch(const std::string& path, const char* what);
    int NvramRequest(unsigned long request, NVRAM_PARA_S* para);

    std::map<std::string, std::string> redirects_;
    std::map<int, std::string> flashPaths_; // descriptors of the flash devices
    std::set<int> nvramFds_;
    int nextNvramFd_ = 1 << 24;
};

// The surroundings of the boot environment code: the devices above, a
// recording runner that answers the board type, and the version record
// filled by a real (forced) admission.
struct BootEnvFixture {
    static constexpr const char* kBoard = "REC-X";
    RecorderDev dev;
    RecordingRunner runner;
    TempDir dir;
    ScopedDeviceIo scopedDev{dev};
    ScopedRunner scopedRunner{runner};

    BootEnvFixture();
    ~BootEnvFixture();
    // The installed public and inner version, and the image's public version
    // as the package head's third field (nullptr: a head without one).
    void Admit(const std::string& localPub, const std::string& localInner, const char* imagePub);
};

} // namespace update_test
