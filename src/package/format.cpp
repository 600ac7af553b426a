/*
 * Translates the package head and the sub-image entries between their stored bytes and the structs
 * used in memory. Numbers are assembled and split byte by byte as little-endian, so neither host
 * byte order nor alignment of the raw buffer matters. Text blocks are copied at full size without
 * looking for a terminator. Buffer lengths are not checked: callers must supply room for a whole
 * record or head.
 */
#include "package/format.h"

#include "base/text.h"

#include <cinttypes>
#include <cstring>

// Bytes 00 10 00 00 give 4096. Each byte is widened to unsigned before shifting; otherwise a top
// byte of 0x80 or more would be shifted into the sign bit of an int.
uint32_t UPDATE_GetLe32(const uint8_t* pbyRaw)
{
    return static_cast<uint32_t>(pbyRaw[0]) | static_cast<uint32_t>(pbyRaw[1]) << 8 |
           static_cast<uint32_t>(pbyRaw[2]) << 16 | static_cast<uint32_t>(pbyRaw[3]) << 24;
}

void UPDATE_PutLe32(uint8_t* pbyRaw, uint32_t ulValue)
{
    pbyRaw[0] = static_cast<uint8_t>(ulValue);
    pbyRaw[1] = static_cast<uint8_t>(ulValue >> 8);
    pbyRaw[2] = static_cast<uint8_t>(ulValue >> 16);
    pbyRaw[3] = static_cast<uint8_t>(ulValue >> 24);
}

namespace {
// The four numbers follow the name block directly, in this stored order: length, offset, flash
// offset, reserved.
constexpr size_t kLengthAt = UPDATE_SUBIMG_NAME_SIZE;
constexpr size_t kOffsetAt = kLengthAt + 4;
constexpr size_t kFlashAt = kOffsetAt + 4;
constexpr size_t kReservedAt = kFlashAt + 4;
} // namespace

void UPDATE_DecodeSubImage(const uint8_t* pbyRaw, UPDATE_SUBIMG_S* pstEntry)
{
    UPDATE_SUBIMG_S entry;
    std::memcpy(entry.FileName, pbyRaw, sizeof(entry.FileName));
    entry.FileLength = UPDATE_GetLe32(pbyRaw + kLengthAt);
    entry.FileOffset = UPDATE_GetLe32(pbyRaw + kOffsetAt);
    entry.FlashOffset = UPDATE_GetLe32(pbyRaw + kFlashAt);
    entry.Reserved = UPDATE_GetLe32(pbyRaw + kReservedAt);
    // Whole-record copy: the raw bytes may be the entry itself (decoded in place).
    std::memcpy(pstEntry, &entry, sizeof(entry));
}

// Works from a local copy so that pbyRaw may be the entry's own memory; copying the name directly
// would then give memcpy overlapping ranges.
void UPDATE_EncodeSubImage(const UPDATE_SUBIMG_S* pstEntry, uint8_t* pbyRaw)
{
    UPDATE_SUBIMG_S entry;
    std::memcpy(&entry, pstEntry, sizeof(entry));
    std::memcpy(pbyRaw, entry.FileName, sizeof(entry.FileName));
    UPDATE_PutLe32(pbyRaw + kLengthAt, entry.FileLength);
    UPDATE_PutLe32(pbyRaw + kOffsetAt, entry.FileOffset);
    UPDATE_PutLe32(pbyRaw + kFlashAt, entry.FlashOffset);
    UPDATE_PutLe32(pbyRaw + kReservedAt, entry.Reserved);
}

// Fills the struct directly, without a local copy, so the raw bytes and the struct must not
// overlap.
void UPDATE_DecodePkgHead(const uint8_t* pbyRaw, UPDATE_PKG_HEAD_S* pstHead)
{
    std::memcpy(pstHead->szVersionHead, pbyRaw, UPDATE_VERSION_HEAD_SIZE);
    std::memcpy(pstHead->szCompatList, pbyRaw + UPDATE_VERSION_HEAD_SIZE, UPDATE_COMPAT_LIST_SIZE);
    pstHead->ulSubImgCount = UPDATE_GetLe32(pbyRaw + UPDATE_SUBIMG_COUNT_OFFSET);
}

// Bytes of pbyRaw outside the two texts and the count keep their old contents.
void UPDATE_EncodePkgHead(const UPDATE_PKG_HEAD_S* pstHead, uint8_t* pbyRaw)
{
    std::memcpy(pbyRaw, pstHead->szVersionHead, UPDATE_VERSION_HEAD_SIZE);
    std::memcpy(pbyRaw + UPDATE_VERSION_HEAD_SIZE, pstHead->szCompatList, UPDATE_COMPAT_LIST_SIZE);
    UPDATE_PutLe32(pbyRaw + UPDATE_SUBIMG_COUNT_OFFSET, pstHead->ulSubImgCount);
}

// Joins the pieces as "1.0$x$2.0$4096". A "$" inside a piece is not escaped and would shift the
// later fields when the text is split.
int UPDATE_ComposeVersionHead(const char* pszInner, const char* pszSecond, const char* pszPublic, uint32_t ulCrc,
                              char* pszHead, size_t ulSize)
{
    return UPDATE_FormatText(pszHead, ulSize, "%s$%s$%s$%" PRIu32, pszInner, pszSecond, pszPublic, ulCrc) ? 0 : -1;
}
