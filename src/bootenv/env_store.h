// The U-Boot environment pair on flash: "/dev/mtd2" and its backup copy
// "/dev/mtd7". Each copy is one block at the start of its device, a CRC-32 of
// the data area (little-endian) followed by the data area, whose size depends
// on the firmware generation of the boot loader.
#pragma once

#include "base/paths.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t ENV_SIZE_LARGE = 0x80000; // generations before 22P15
constexpr uint32_t ENV_SIZE_SMALL = 0x20000; // 22P15 and later
constexpr uint32_t UPDATE_ENV_CRC_SIZE = 4;  // the seal in front of the data area

// The erase request of the MEMERASE control call (0x40084D02).
struct FLASH_ERASE_INFO_S {
    uint32_t ulStart;  // byte offset in the device
    uint32_t ulLength; // bytes
};
static_assert(sizeof(FLASH_ERASE_INFO_S) == 8, "the kernel's erase_info_user is two 32-bit numbers");

// The CRC-32 of IEEE 802.3, as zlib's crc32 computes it, of ulLength bytes
// continued from ulCrc; 0 starts a new checksum.
uint32_t UPDATE_Crc32(uint32_t ulCrc, const void* pData, size_t ulLength);

// True when an image of this public version is of the small-block
// generation: version number above "22", or "22" with patch "15" or later.
bool UPDATE_IsSmallEnvGeneration(const char* pszImagePubVersion);
// The block size of that generation.
uint32_t UPDATE_SelectEnvSizeFor(const char* pszImagePubVersion);
// The block size for the image public version recorded by the admission.
uint32_t UPDATE_SelectEnvSize();

// The two copies, in the order they are re-sealed: the boot loader reads the
// environment first and turns to its backup only when that fails its seal.
struct UPDATE_ENV_COPY_S {
    const char* pszDevice;
    const char* pszLabel; // how the reports name the copy
};
constexpr UPDATE_ENV_COPY_S UPDATE_ENV_COPIES[] = {{UPDATE_ENV_DEVICE, "Env"}, {UPDATE_BACKUP_ENV_DEVICE, "BakEnv"}};

// What one copy holds, read without changing it.
struct UPDATE_ENV_COPY_INFO_S {
    bool bSealedSmall;     // its first word is the CRC-32 of the data area of a 128 KiB block
    bool bSealedLarge;     // ... of a 512 KiB block
    uint32_t ulDeviceSize; // of the device, and its erase blocks
    uint32_t ulEraseSize;
};
// Reads the first 512 KiB of the copy's device (a device that ends sooner
// reads as zero beyond its end): 0, or -1 after the message.
int UPDATE_InspectEnvCopy(const UPDATE_ENV_COPY_S* pstCopy, UPDATE_ENV_COPY_INFO_S* pstInfo);

// What a re-seal to ulSize does with a copy in this state.
enum class UPDATE_ENV_ACTION_E {
    kReseal,  // sealed at the other size: erased, sealed anew, written and read back
    kSealed,  // already sealed at ulSize: left as it is
    kDamaged, // sealed at neither size: left as it is, so that the boot loader falls back on its defaults
};
UPDATE_ENV_ACTION_E UPDATE_EnvCopyAction(const UPDATE_ENV_COPY_INFO_S* pstInfo, uint32_t ulSize);
// The report of a copy left as it is because its seal is valid at neither size.
void UPDATE_ReportDamagedEnvCopy(const UPDATE_ENV_COPY_S* pstCopy);

// Result of UPDATE_ResealEnvCopy for a copy left as it was because its seal
// is valid at neither size.
constexpr int UPDATE_ENV_LEFT_DAMAGED = 1;

// Re-seals one copy for a boot loader that reads ulSize bytes, from its own
// contents, as it stands when this runs: 0 when it holds a seal of that size
// afterwards (re-sealed, or already so), UPDATE_ENV_LEFT_DAMAGED after the
// report, -1 for a failed allocation, open or read, else the failing call's
// result. A copy whose write does not hold is written back as it was read.
int UPDATE_ResealEnvCopy(const UPDATE_ENV_COPY_S* pstCopy, uint32_t ulSize);

// Rebuilds a copy whose seal is valid at neither size from the contents of
// pstFrom, which holds a valid seal: the first ulSize bytes of pstFrom sealed
// at ulSize, written and read back. A copy found sealed after all is
// re-sealed from its own contents instead. 0, -1 for a failed allocation,
// open or read or a pstFrom without a valid seal, else the failing call's result.
int UPDATE_RebuildEnvCopy(const UPDATE_ENV_COPY_S* pstCopy, const UPDATE_ENV_COPY_S* pstFrom, uint32_t ulSize);

// Re-seals both copies, one after the other, with the block size of the
// image's generation: 0 when each is sealed at that size or left damaged,
// else the first failure's code (the backup is then not touched).
int UPDATE_RewriteEnvPair();
// The same with a block size of ulSize bytes (ENV_SIZE_SMALL or ENV_SIZE_LARGE).
int UPDATE_ResealEnvPair(uint32_t ulSize);
