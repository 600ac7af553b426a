// The U-Boot environment pair on flash: "/dev/mtd2" and its backup copy
// "/dev/mtd7". Each copy is one block at the start of its device, a CRC-32 of
// the data area (little-endian) followed by the data area, whose size depends
// on the firmware generation of the boot loader.
#pragma once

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

// Two characters of a version text from position ulPos, compared byte-wise
// with the two of pszTwo as strncmp does. Positions beyond the end of the
// text read as the zero byte, so a short text compares as less.
int UPDATE_ComparePair(const char* pszText, size_t ulPos, const char* pszTwo);

// True when an image of this public version is of the small-block
// generation: version number above "22", or "22" with patch "15" or later.
bool UPDATE_IsSmallEnvGeneration(const char* pszImagePubVersion);
// The block size of that generation.
uint32_t UPDATE_SelectEnvSizeFor(const char* pszImagePubVersion);
// The block size for the image public version recorded by the admission.
uint32_t UPDATE_SelectEnvSize();

// Re-seals both copies with the block size of the image's generation, each
// from its own contents. One copy is erased, written and read back before the
// other is touched, so at every moment one of them holds a sealed
// environment; a copy whose write fails is written back as it was read.
// 0, -1 for a failed allocation, open or read, else the failing call's result.
int UPDATE_RewriteEnvPair();
// The same with a block size of ulSize bytes (ENV_SIZE_SMALL or ENV_SIZE_LARGE).
int UPDATE_ResealEnvPair(uint32_t ulSize);
