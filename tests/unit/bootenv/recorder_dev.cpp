/*
 * Plays the recorder's devices in memory and prepares the version record for the tests. Open picks
 * the route by path, and later calls find it again by descriptor: parameter requests go to
 * NvramRequest, the rest to the flash. Writes and erases on flash pass Watch first, which notes
 * those made while the other copy is unsealed. BootEnvFixture puts the devices and the runner in
 * place, after which Admit can run a real admission.
 */
#include "recorder_dev.h"

#include "base/paths.h"
#include "bootenv/env_store.h"
#include "package/format.h"
#include "version/admission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <unistd.h>

namespace update_test {

// The length test comes first, since the checksum reads size bytes. The seal is the first four
// bytes, little-endian, and covers bytes 4 to size - 1.
bool IsSealed(const std::vector<uint8_t>& data, uint32_t size)
{
    return data.size() >= size && UPDATE_GetLe32(data.data()) == UPDATE_Crc32(0, data.data() + 4, size - 4);
}

bool IsSealedAtAnySize(const std::vector<uint8_t>& data)
{
    return IsSealed(data, ENV_SIZE_SMALL) || IsSealed(data, ENV_SIZE_LARGE);
}

// For {"a=1", "b=2"} the text fills bytes 4 to 7 and 8 to 11 with their terminators, and byte 12
// is the closing zero. The caller must keep all of this within size.
std::vector<uint8_t> EnvBlock(const std::vector<std::string>& vars, uint32_t size)
{
    std::vector<uint8_t> block(size, 0xFF);
    size_t at = 4;
    for (const std::string& var : vars) {
        std::memcpy(block.data() + at, var.c_str(), var.size() + 1);
        at += var.size() + 1;
    }
    block[at] = 0;
    // Comes last, because the seal covers the filler as well as the variables.
    UPDATE_PutLe32(block.data(), UPDATE_Crc32(0, block.data() + 4, size - 4));
    return block;
}

void RecorderDev::Watch(const std::string& path, const char* what)
{
    const std::string* other = path == envPath ? &backupPath : path == backupPath ? &envPath : nullptr;
    if (other != nullptr && !IsSealedAtAnySize(flash.Device(*other).data))
        unsafeSteps.push_back(std::string(what) + " " + path + " while " + *other + " is not sealed");
}

int RecorderDev::Open(const char* path, int flags, mode_t mode)
{
    if (std::strcmp(path, UPDATE_NVRAM_DEVICE) == 0) {
        // Counted before the missing-device check, so a failed open counts too.
        ++nvramOpens;
        if (nvramMissing) {
            errno = ENOENT;
            return -1;
        }
        ++nvramOpen;
        const int fd = nextNvramFd_++;
        nvramFds_.insert(fd);
        return fd;
    }
    // A redirected file gets a real descriptor that enters neither table, so later calls on it go
    // to flash.
    const auto redirect = redirects_.find(path);
    if (redirect != redirects_.end())
        return sys::RealDev().Open(redirect->second.c_str(), flags, mode);
    const int fd = flash.Open(path, flags, mode);
    if (fd >= 0)
        flashPaths_[fd] = path;
    return fd;
}

int RecorderDev::Close(int fd)
{
    if (nvramFds_.erase(fd) == 1) {
        --nvramOpen;
        return 0;
    }
    // Forgotten on close, so that a reused number is not taken for the old device.
    flashPaths_.erase(fd);
    return flash.Close(fd);
}

ssize_t RecorderDev::Read(int fd, void* buf, size_t len) { return flash.Read(fd, buf, len); }

ssize_t RecorderDev::Write(int fd, const void* buf, size_t len)
{
    const auto path = flashPaths_.find(fd);
    if (path == flashPaths_.end())
        return flash.Write(fd, buf, len);
    // Runs before the faults, so an attempt is noted even if it then fails.
    Watch(path->second, "write");
    int& failures = failWrites[path->second];
    if (failures > 0) {
        --failures;
        errno = EIO;
        return -1;
    }
    const auto drop = dropByteAt.find(path->second);
    // Seeking by 0 from the current place reads the position without moving it.
    const off_t pos = flash.Seek(fd, 0, SEEK_CUR);
    if (drop != dropByteAt.end() && pos >= 0 && drop->second >= static_cast<uint64_t>(pos) &&
        drop->second < static_cast<uint64_t>(pos) + len) {
        // Changed in a copy, as the caller's buffer is const. A write of 0x800 bytes at 0x1000
        // with a drop at 0x1010 alters data[0x10].
        std::vector<uint8_t> data(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + len);
        data[drop->second - static_cast<uint64_t>(pos)] = 0xFF;
        dropByteAt.erase(drop);
        return flash.Write(fd, data.data(), len);
    }
    return flash.Write(fd, buf, len);
}

off_t RecorderDev::Seek(int fd, off_t offset, int whence) { return flash.Seek(fd, offset, whence); }

int RecorderDev::NvramRequest(unsigned long request, NVRAM_PARA_S* para)
{
    // strnlen, because a name that fills its field has no terminator.
    const std::string name(para->szName, strnlen(para->szName, sizeof(para->szName)));
    if (request == UPDATE_NVRAM_GET) {
        if (refuseGet) {
            errno = EIO;
            return -1;
        }
        const auto var = vars.find(name);
        if (var == vars.end()) {
            errno = ENOENT;
            return -1;
        }
        // Clears the whole field so that a short value leaves no tail of the old one.
        std::memset(para->szValue, 0, sizeof(para->szValue));
        std::memcpy(para->szValue, var->second.data(), std::min(var->second.size(), sizeof(para->szValue)));
        return 0;
    }
    if (request == UPDATE_NVRAM_SET) {
        if (refuseSet) {
            errno = EIO;
            return -1;
        }
        const std::string value(para->szValue, strnlen(para->szValue, sizeof(para->szValue)));
        vars[name] = value;
        nvramWrites.push_back(name + "=" + value);
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

int RecorderDev::Ioctl(int fd, unsigned long request, void* arg)
{
    if (nvramFds_.count(fd) != 0)
        return NvramRequest(request, static_cast<NVRAM_PARA_S*>(arg));
    const auto path = flashPaths_.find(fd);
    if (path != flashPaths_.end() && request == MEMERASE)
        Watch(path->second, "erase");
    return flash.Ioctl(fd, request, arg);
}

int RecorderDev::Fstat(int fd, struct stat* st) { return flash.Fstat(fd, st); }

BootEnvFixture::BootEnvFixture()
{
    dev.Redirect(UPDATE_VERSION_FILE, dir / "version");
    runner.AnswerOutput("cat /proc/board_type", std::string(kBoard) + "\n");
    // The record lives outside the fixture, so it is cleared here and again in the destructor.
    UPDATE_ResetVersionRecord();
}

BootEnvFixture::~BootEnvFixture() { UPDATE_ResetVersionRecord(); }

void BootEnvFixture::Admit(const std::string& localPub, const std::string& localInner, const char* imagePub)
{
    UPDATE_ResetVersionRecord();
    WriteFile(dir / "version", "PUB:" + localPub + "\nINN:" + localInner + "\n");
    std::vector<char> head(UPDATE_VERSION_HEAD_SIZE, '\0');
    std::vector<char> list(UPDATE_COMPAT_LIST_SIZE, '\0');
    // With R3122P15 the head reads "INNER$x$R3122P15$0"; without a version it ends after the
    // second field.
    const std::string headText = imagePub != nullptr ? std::string("INNER$x$") + imagePub + "$0" : "INNER$x";
    std::memcpy(head.data(), headText.c_str(), headText.size());
    std::memcpy(list.data(), kBoard, std::strlen(kBoard));
    uint32_t crc = 0;
    StdoutCapture quiet;
    // A failed ASSERT returns from Admit alone; the calling test is marked failed but goes on.
    ASSERT_EQ(UPDATE_CheckUpdateValid(1, head.data(), list.data(), &crc), 0);
}

} // namespace update_test
