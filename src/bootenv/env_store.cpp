#include "bootenv/env_store.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/paths.h"
#include "flash/compare.h"
#include "package/format.h"
#include "sys/sys.h"
#include "version/admission.h"
#include "version/ver_cmp.h"

#include <cerrno>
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

// Seek to offset 0: 0, or the seek's result after the report.
int SeekToStart(const base::UniqueFd& fd)
{
    const off_t pos = fd.Io().Seek(fd.Get(), 0, SEEK_SET);
    if (pos == 0)
        return 0;
    UPDATE_LOG("Failed to opt file postion");
    return pos < 0 ? -1 : static_cast<int>(pos);
}

int OpenCopy(const UPDATE_ENV_COPY_S& copy, int flags, base::UniqueFd* pFd)
{
    *pFd = base::OpenDevice(copy.pszDevice, flags);
    if (pFd->Valid())
        return 0;
    UPDATE_LOG("Failed to open %s", copy.pszDevice);
    return -1;
}

// The seal a block of ulSize bytes would carry: the CRC-32 of its data area.
uint32_t SealOf(const uint8_t* pbyBlock, uint32_t ulSize)
{
    // The seal's own four bytes are left out, so a small block is summed over 0x1FFFC bytes and
    // storing a new seal does not change the sum.
    return UPDATE_Crc32(0, pbyBlock + UPDATE_ENV_CRC_SIZE, ulSize - UPDATE_ENV_CRC_SIZE);
}

// Reads the first len bytes from offset 0; a device that ends sooner leaves
// the rest zero. 0, or -1 after the report.
int ReadBlock(const UPDATE_ENV_COPY_S& copy, const base::UniqueFd& fd, uint8_t* pbyBlock, size_t len)
{
    const int ret = SeekToStart(fd);
    if (ret != 0)
        return ret;
    // TakeBlock's memory is uninitialised and a short read is accepted here, so without this the
    // checksum could cover leftover bytes.
    std::memset(pbyBlock, 0, len);
    if (base::ReadFull(fd, pbyBlock, len) < 0) {
        UPDATE_LOG("%s Failed to read flash", copy.pszLabel);
        return -1;
    }
    return 0;
}

// The two seals a 512 KiB block may carry, the small one being a step of
// the large one's checksum.
void ClassifyBlock(const uint8_t* pbyBlock, UPDATE_ENV_COPY_INFO_S* pstInfo)
{
    const uint32_t stored = UPDATE_GetLe32(pbyBlock);
    const uint32_t small = SealOf(pbyBlock, ENV_SIZE_SMALL);
    // Continuing from the small sum at 0x20000 adds the remaining 0x60000 bytes without summing
    // the first part again.
    const uint32_t large = UPDATE_Crc32(small, pbyBlock + ENV_SIZE_SMALL, ENV_SIZE_LARGE - ENV_SIZE_SMALL);
    pstInfo->bSealedSmall = stored == small;
    pstInfo->bSealedLarge = stored == large;
}

int Erase(const UPDATE_ENV_COPY_S& copy, const base::UniqueFd& fd, uint32_t ulSize)
{
    // Only the first ulSize bytes are erased: after a change to the small size, the flash from
    // 0x20000 on keeps its old contents.
    FLASH_ERASE_INFO_S erase{0, ulSize};
    const int ret = fd.Io().Ioctl(fd.Get(), MEMERASE, &erase);
    if (ret != 0)
        UPDATE_LOG("%s Failed to erase flash stFhEraseInfo (0x%x, 0x%x), lRet=%d\n", copy.pszLabel,
                   static_cast<unsigned>(erase.ulStart), static_cast<unsigned>(erase.ulLength), ret);
    return ret;
}

// Writes the block from offset 0 and reads it back: 0, or the failure's code.
int WriteAndVerify(const UPDATE_ENV_COPY_S& copy, const base::UniqueFd& fd, const uint8_t* pbyBlock, uint32_t ulSize)
{
    const int ret = SeekToStart(fd);
    if (ret != 0)
        return ret;
    ssize_t last = 0;
    if (base::WriteFull(fd, pbyBlock, ulSize, &last) != ulSize) {
        UPDATE_LOG("Failed to wirte bakenv");
        return last < 0 ? static_cast<int>(last) : -1;
    }
    // A write the driver accepted may still not hold: worn cells, a lost page.
    UPDATE_FLASH_EXPECT_S expect;
    expect.pszDevice = copy.pszDevice;
    expect.stImage.ulLength = ulSize;
    expect.stImage.pucBytes = pbyBlock;
    UPDATE_FLASH_DIFF_S diff;
    switch (UPDATE_CompareFlash(&expect, &diff)) {
    case UPDATE_FLASH_VERDICT_E::kEqual:
        return 0;
    case UPDATE_FLASH_VERDICT_E::kDiffers:
        UPDATE_LOG("%s read back differs from what was written at 0x%llx", copy.pszLabel,
                   static_cast<unsigned long long>(diff.ullAt));
        break;
    case UPDATE_FLASH_VERDICT_E::kUnreadable:
        UPDATE_LOG("%s could not be read back at 0x%llx", copy.pszLabel, static_cast<unsigned long long>(diff.ullAt));
        break;
    }
    UPDATE_LOG("Failed to wirte bakenv");
    return -1;
}

std::unique_ptr<uint8_t[]> TakeBlock()
{
    // Always the large size, since both seals are checked whatever the target. A failed allocation
    // gives null, which the callers test.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[ENV_SIZE_LARGE]);
}

// Opens the copy with flags and reads its first 512 KiB into *pBlock (taken
// when it has none yet), with the seals they hold: 0, or the failure's code
// after the report.
int ReadCopy(const UPDATE_ENV_COPY_S& copy, int flags, base::UniqueFd* pFd, std::unique_ptr<uint8_t[]>* pBlock,
             UPDATE_ENV_COPY_INFO_S* pstInfo)
{
    if (!*pBlock)
        *pBlock = TakeBlock();
    if (!*pBlock) {
        UPDATE_LOG("malloc environment failed.");
        return -1;
    }
    if (OpenCopy(copy, flags, pFd) != 0)
        return -1;
    const int ret = ReadBlock(copy, *pFd, pBlock->get(), ENV_SIZE_LARGE);
    if (ret == 0)
        ClassifyBlock(pBlock->get(), pstInfo);
    return ret;
}

} // namespace

bool UPDATE_IsSmallEnvGeneration(const char* pszImagePubVersion)
{
    const int version = UPDATE_ComparePair(pszImagePubVersion, 3, "22");
    // The patch counts only when the version number is equal: 22 with patch 14 is false, 22 with
    // patch 15 is true, and 23 is true with any patch.
    return version > 0 || (version == 0 && UPDATE_ComparePair(pszImagePubVersion, 6, "15") >= 0);
}

uint32_t UPDATE_SelectEnvSizeFor(const char* pszImagePubVersion)
{
    return UPDATE_IsSmallEnvGeneration(pszImagePubVersion) ? ENV_SIZE_SMALL : ENV_SIZE_LARGE;
}

uint32_t UPDATE_SelectEnvSize() { return UPDATE_SelectEnvSizeFor(UPDATE_GetVersionRecord()->szImagePubVersion); }

int UPDATE_InspectEnvCopy(const UPDATE_ENV_COPY_S* pstCopy, UPDATE_ENV_COPY_INFO_S* pstInfo)
{
    *pstInfo = UPDATE_ENV_COPY_INFO_S{};
    base::UniqueFd fd;
    std::unique_ptr<uint8_t[]> block;
    if (ReadCopy(*pstCopy, O_RDONLY, &fd, &block, pstInfo) != 0)
        return -1;
    mtd_info_user info{};
    if (fd.Io().Ioctl(fd.Get(), MEMGETINFO, &info) != 0) {
        UPDATE_LOG("%s: %s is not an MTD device (error %s)", pstCopy->pszLabel, pstCopy->pszDevice, strerror(errno));
        return -1;
    }
    pstInfo->ulDeviceSize = info.size;
    pstInfo->ulEraseSize = info.erasesize;
    return 0;
}

UPDATE_ENV_ACTION_E UPDATE_EnvCopyAction(const UPDATE_ENV_COPY_INFO_S* pstInfo, uint32_t ulSize)
{
    // Any ulSize other than ENV_SIZE_SMALL is judged as the large size. A copy sealed only at 512
    // KiB gives kReseal for 0x20000 and kSealed for 0x80000.
    const bool atSize = ulSize == ENV_SIZE_SMALL ? pstInfo->bSealedSmall : pstInfo->bSealedLarge;
    if (atSize)
        return UPDATE_ENV_ACTION_E::kSealed;
    return pstInfo->bSealedSmall || pstInfo->bSealedLarge ? UPDATE_ENV_ACTION_E::kReseal
                                                           : UPDATE_ENV_ACTION_E::kDamaged;
}

void UPDATE_ReportDamagedEnvCopy(const UPDATE_ENV_COPY_S* pstCopy)
{
    // Sealed anew, a damaged copy would be taken for a good one: left failing
    // its seal, the boot loader falls back on its defaults.
    UPDATE_LOG("%s fails its seal at 0x%x and at 0x%x: left as it is", pstCopy->pszLabel,
               static_cast<unsigned>(ENV_SIZE_SMALL), static_cast<unsigned>(ENV_SIZE_LARGE));
}

int UPDATE_ResealEnvCopy(const UPDATE_ENV_COPY_S* pstCopy, uint32_t ulSize)
{
    const UPDATE_ENV_COPY_S& copy = *pstCopy;
    std::unique_ptr<uint8_t[]> block;
    base::UniqueFd fd;
    UPDATE_ENV_COPY_INFO_S info{};
    int ret = ReadCopy(copy, O_RDWR | O_SYNC, &fd, &block, &info);
    if (ret != 0)
        return ret;
    switch (UPDATE_EnvCopyAction(&info, ulSize)) {
    case UPDATE_ENV_ACTION_E::kSealed:
        UPDATE_LOG("%s is sealed at 0x%x already: left as it is", copy.pszLabel, static_cast<unsigned>(ulSize));
        return 0;
    case UPDATE_ENV_ACTION_E::kDamaged:
        UPDATE_ReportDamagedEnvCopy(pstCopy);
        return UPDATE_ENV_LEFT_DAMAGED;
    case UPDATE_ENV_ACTION_E::kReseal:
        break;
    }

    uint8_t oldSeal[UPDATE_ENV_CRC_SIZE];
    std::memcpy(oldSeal, block.get(), sizeof(oldSeal));
    ret = Erase(copy, fd, ulSize);
    if (ret != 0)
        return ret;
    UPDATE_PutLe32(block.get(), SealOf(block.get(), ulSize));
    ret = WriteAndVerify(copy, fd, block.get(), ulSize);
    if (ret == 0) {
        UPDATE_LOG("%s re-sealed at 0x%x", copy.pszLabel, static_cast<unsigned>(ulSize));
        return 0;
    }

    // The copy keeps what it had when its new seal does not hold.
    std::memcpy(block.get(), oldSeal, sizeof(oldSeal));
    const int restored = Erase(copy, fd, ulSize) == 0 ? WriteAndVerify(copy, fd, block.get(), ulSize) : -1;
    if (restored == 0)
        UPDATE_LOG("%s written back as it was read", copy.pszLabel);
    else
        UPDATE_LOG("%s could not be written back as it was read", copy.pszLabel);
    return ret;
}

int UPDATE_RebuildEnvCopy(const UPDATE_ENV_COPY_S* pstCopy, const UPDATE_ENV_COPY_S* pstFrom, uint32_t ulSize)
{
    const UPDATE_ENV_COPY_S& copy = *pstCopy;
    std::unique_ptr<uint8_t[]> block;
    base::UniqueFd fd;
    UPDATE_ENV_COPY_INFO_S own{};
    int ret = ReadCopy(copy, O_RDWR | O_SYNC, &fd, &block, &own);
    if (ret != 0)
        return ret;
    // A seal of its own after all: its own contents are what it keeps.
    if (own.bSealedSmall || own.bSealedLarge) {
        fd = base::UniqueFd();
        return UPDATE_ResealEnvCopy(pstCopy, ulSize);
    }
    {
        base::UniqueFd from;
        UPDATE_ENV_COPY_INFO_S source{};
        ret = ReadCopy(*pstFrom, O_RDONLY, &from, &block, &source);
        if (ret != 0)
            return ret;
        if (!source.bSealedSmall && !source.bSealedLarge) {
            UPDATE_LOG("%s holds no valid seal: %s is not rebuilt from it", pstFrom->pszLabel, copy.pszLabel);
            return -1;
        }
    }
    // The copy failed both seals: a write that does not hold leaves it no
    // less readable than it was, and nothing of it is written back.
    ret = Erase(copy, fd, ulSize);
    if (ret != 0)
        return ret;
    UPDATE_PutLe32(block.get(), SealOf(block.get(), ulSize));
    ret = WriteAndVerify(copy, fd, block.get(), ulSize);
    if (ret == 0)
        UPDATE_LOG("%s rebuilt from %s at 0x%x", copy.pszLabel, pstFrom->pszLabel, static_cast<unsigned>(ulSize));
    return ret;
}

int UPDATE_RewriteEnvPair() { return UPDATE_ResealEnvPair(UPDATE_SelectEnvSize()); }

int UPDATE_ResealEnvPair(uint32_t ulSize)
{
    // Both copies can be read before either is touched.
    for (const UPDATE_ENV_COPY_S& copy : UPDATE_ENV_COPIES) {
        // Only the result of the inspection matters here; the state is discarded, as ResealEnvCopy
        // determines it afresh.
        UPDATE_ENV_COPY_INFO_S info{};
        if (UPDATE_InspectEnvCopy(&copy, &info) != 0)
            return -1;
    }
    // The backup is touched only once the environment holds its new seal.
    for (const UPDATE_ENV_COPY_S& copy : UPDATE_ENV_COPIES) {
        const int ret = UPDATE_ResealEnvCopy(&copy, ulSize);
        // A damaged copy does not end the run, so a damaged environment still lets its backup be
        // re-sealed. After any other failure the backup keeps its old seal.
        if (ret != 0 && ret != UPDATE_ENV_LEFT_DAMAGED)
            return ret;
    }
    return 0;
}
