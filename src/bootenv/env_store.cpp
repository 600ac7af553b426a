#include "bootenv/env_store.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/paths.h"
#include "package/format.h"
#include "sys/sys.h"
#include "version/admission.h"

#include <array>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <unistd.h>

static_assert(MEMERASE == 0x40084D02, "the erase request number of the MTD devices");
static_assert(sizeof(FLASH_ERASE_INFO_S) == sizeof(erase_info_user), "the erase request has the kernel's layout");

namespace {

// ---- one copy of the pair ------------------------------------------------------

constexpr size_t kVerifyChunk = 16 * 1024;

struct ENV_COPY_S {
    const char* pszDevice;
    const char* pszLabel; // how the reports name the copy
    base::UniqueFd fd;
    std::unique_ptr<uint8_t[]> pbyData; // the block as read, then as sealed
};

// Seek to offset 0: 0, or the seek's result after the report.
int SeekToStart(const ENV_COPY_S& copy)
{
    const off_t pos = copy.fd.Io().Seek(copy.fd.Get(), 0, SEEK_SET);
    if (pos == 0)
        return 0;
    UPDATE_LOG("Failed to opt file postion");
    return pos < 0 ? -1 : static_cast<int>(pos);
}

int Erase(const ENV_COPY_S& copy, FLASH_ERASE_INFO_S* pstErase)
{
    const int ret = copy.fd.Io().Ioctl(copy.fd.Get(), MEMERASE, pstErase);
    if (ret != 0)
        UPDATE_LOG("%s Failed to erase flash stFhEraseInfo (0x%x, 0x%x), lRet=%d\n", copy.pszLabel,
                   static_cast<unsigned>(pstErase->ulStart), static_cast<unsigned>(pstErase->ulLength), ret);
    return ret;
}

// Writes the block from offset 0 and reads it back: 0, or the failure's code.
int WriteAndVerify(const ENV_COPY_S& copy, uint32_t ulSize)
{
    int ret = SeekToStart(copy);
    if (ret != 0)
        return ret;
    ssize_t last = 0;
    if (base::WriteFull(copy.fd, copy.pbyData.get(), ulSize, &last) != ulSize) {
        UPDATE_LOG("Failed to wirte bakenv");
        return last < 0 ? static_cast<int>(last) : -1;
    }
    // A write the driver accepted may still not hold: worn cells, a lost page.
    ret = SeekToStart(copy);
    if (ret != 0)
        return ret;
    std::array<uint8_t, kVerifyChunk> back;
    for (uint32_t done = 0; done < ulSize;) {
        const size_t want = ulSize - done < back.size() ? ulSize - done : back.size();
        const ssize_t got = base::ReadFull(copy.fd, back.data(), want);
        if (got != static_cast<ssize_t>(want)) {
            UPDATE_LOG("%s could not be read back at 0x%x", copy.pszLabel, static_cast<unsigned>(done));
            UPDATE_LOG("Failed to wirte bakenv");
            return -1;
        }
        if (std::memcmp(back.data(), copy.pbyData.get() + done, want) != 0) {
            UPDATE_LOG("%s read back differs from what was written in 0x%x..0x%x", copy.pszLabel,
                       static_cast<unsigned>(done), static_cast<unsigned>(done + want - 1));
            UPDATE_LOG("Failed to wirte bakenv");
            return -1;
        }
        done += static_cast<uint32_t>(want);
    }
    return 0;
}

// Erases, seals and writes one copy. When the write does not hold, the block
// is written back as it was read, so that the copy keeps what it had.
int ResealCopy(ENV_COPY_S& copy, FLASH_ERASE_INFO_S* pstErase, uint32_t ulSize)
{
    uint8_t oldSeal[UPDATE_ENV_CRC_SIZE];
    std::memcpy(oldSeal, copy.pbyData.get(), sizeof(oldSeal));

    pstErase->ulStart = 0;
    pstErase->ulLength = ulSize;
    int ret = Erase(copy, pstErase);
    if (ret != 0)
        return ret;

    UPDATE_PutLe32(copy.pbyData.get(),
                   UPDATE_Crc32(0, copy.pbyData.get() + UPDATE_ENV_CRC_SIZE, ulSize - UPDATE_ENV_CRC_SIZE));
    ret = WriteAndVerify(copy, ulSize);
    if (ret == 0)
        return 0;

    std::memcpy(copy.pbyData.get(), oldSeal, sizeof(oldSeal));
    const int restored = Erase(copy, pstErase) == 0 ? WriteAndVerify(copy, ulSize) : -1;
    if (restored == 0)
        UPDATE_LOG("%s written back as it was read", copy.pszLabel);
    else
        UPDATE_LOG("%s could not be written back as it was read", copy.pszLabel);
    return ret;
}

std::unique_ptr<uint8_t[]> TakeBlock(uint32_t ulSize)
{
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[ulSize]);
    if (block)
        std::memset(block.get(), 0, ulSize);
    return block;
}

int OpenCopy(ENV_COPY_S& copy)
{
    copy.fd = base::OpenDevice(copy.pszDevice, O_RDWR | O_SYNC);
    if (copy.fd.Valid())
        return 0;
    UPDATE_LOG("Failed to open %s", copy.pszDevice);
    return -1;
}

// Reads the first ulSize bytes; a device that ends sooner leaves the rest zero.
int ReadCopy(ENV_COPY_S& copy, uint32_t ulSize)
{
    const int ret = SeekToStart(copy);
    if (ret != 0)
        return ret;
    if (base::ReadFull(copy.fd, copy.pbyData.get(), ulSize) < 0) {
        UPDATE_LOG("%s Failed to read flash", copy.pszLabel);
        return -1;
    }
    return 0;
}

} // namespace

int UPDATE_ComparePair(const char* pszText, size_t ulPos, const char* pszTwo)
{
    char pair[3] = {};
    const size_t len = strnlen(pszText, ulPos + 2);
    for (size_t i = ulPos; i < len; ++i)
        pair[i - ulPos] = pszText[i];
    return std::strncmp(pair, pszTwo, 2);
}

bool UPDATE_IsSmallEnvGeneration(const char* pszImagePubVersion)
{
    const int version = UPDATE_ComparePair(pszImagePubVersion, 3, "22");
    return version > 0 || (version == 0 && UPDATE_ComparePair(pszImagePubVersion, 6, "15") >= 0);
}

uint32_t UPDATE_SelectEnvSizeFor(const char* pszImagePubVersion)
{
    return UPDATE_IsSmallEnvGeneration(pszImagePubVersion) ? ENV_SIZE_SMALL : ENV_SIZE_LARGE;
}

uint32_t UPDATE_SelectEnvSize() { return UPDATE_SelectEnvSizeFor(UPDATE_GetVersionRecord()->szImagePubVersion); }

int UPDATE_RewriteEnvPair() { return UPDATE_ResealEnvPair(UPDATE_SelectEnvSize()); }

int UPDATE_ResealEnvPair(uint32_t ulSize)
{
    ENV_COPY_S env{UPDATE_ENV_DEVICE, "Env", {}, TakeBlock(ulSize)};
    if (!env.pbyData) {
        UPDATE_LOG("malloc environment failed.");
        return -1;
    }
    ENV_COPY_S bak{UPDATE_BACKUP_ENV_DEVICE, "BakEnv", {}, TakeBlock(ulSize)};
    if (!bak.pbyData) {
        UPDATE_LOG("malloc environment_bak failed.");
        return -1;
    }
    std::unique_ptr<FLASH_ERASE_INFO_S> erase(new (std::nothrow) FLASH_ERASE_INFO_S{});
    if (!erase) {
        UPDATE_LOG("malloc FLASH_ERASE_INFO_S failed.");
        return -1;
    }

    if (OpenCopy(env) != 0 || OpenCopy(bak) != 0)
        return -1;
    int ret = ReadCopy(env, ulSize);
    if (ret == 0)
        ret = ReadCopy(bak, ulSize);
    if (ret == 0)
        ret = SeekToStart(env);
    if (ret == 0)
        ret = SeekToStart(bak);
    if (ret != 0)
        return ret;

    // The backup is touched only once the environment holds its new seal.
    ret = ResealCopy(env, erase.get(), ulSize);
    if (ret == 0)
        ret = ResealCopy(bak, erase.get(), ulSize);
    return ret;
}
