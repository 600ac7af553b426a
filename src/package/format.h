// Byte layout of the firmware package, shared by the updater that reads
// packages and the host tools that build them.
//
//   0     256   version head text, "$"-separated, NUL-padded
//   256   1792  compatible-board list, "$"-separated, NUL-padded
//   2048  4     sub-image count
//   2052  144 x count  sub-image table
//   4096  ...   sub-image data; every byte from here to the end is checksummed
//
// Numbers are unsigned 32-bit little-endian. They are decoded byte by byte so
// that neither the host's byte order nor the alignment of an entry matters.
#pragma once

#include "version/head.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t UPDATE_SUBIMG_COUNT_OFFSET = 2048;
constexpr uint32_t UPDATE_SUBIMG_TABLE_OFFSET = 2052;
constexpr uint32_t UPDATE_SUBIMG_SIZE = 144;
constexpr uint32_t UPDATE_PACKAGE_DATA_OFFSET = 4096;
constexpr size_t UPDATE_SUBIMG_NAME_SIZE = 128;
constexpr uint32_t UPDATE_PACKAGE_CRC_INIT = 0xFFFFFFFF;

// The package's first 2052 bytes.
struct UPDATE_PKG_HEAD_S {
    char szVersionHead[UPDATE_VERSION_HEAD_SIZE];
    char szCompatList[UPDATE_COMPAT_LIST_SIZE];
    uint32_t ulSubImgCount;
};
static_assert(sizeof(UPDATE_PKG_HEAD_S) == UPDATE_SUBIMG_TABLE_OFFSET, "the head is the first 2052 bytes");

// One sub-image table entry. Entries lie back to back in the file, so in a
// table read as one block they sit at any alignment: packed, and never
// reached through a pointer to one of its numbers.
struct __attribute__((packed)) UPDATE_SUBIMG_S {
    char FileName[UPDATE_SUBIMG_NAME_SIZE]; // shown in messages only
    uint32_t FileLength;                    // 0: the sub-image is absent
    uint32_t FileOffset;                    // first byte in the package
    uint32_t FlashOffset;                   // absolute address for whole-chip writes
    uint32_t Reserved;
};
static_assert(sizeof(UPDATE_SUBIMG_S) == UPDATE_SUBIMG_SIZE, "a table entry is 144 bytes");
static_assert(alignof(UPDATE_SUBIMG_S) == 1, "entries sit at any alignment");

uint32_t UPDATE_GetLe32(const uint8_t* pbyRaw);
void UPDATE_PutLe32(uint8_t* pbyRaw, uint32_t ulValue);

// 144 bytes of the file <-> one entry. The name is taken as stored; it is
// terminated within its 128 bytes only if the package builder did so.
void UPDATE_DecodeSubImage(const uint8_t* pbyRaw, UPDATE_SUBIMG_S* pstEntry);
void UPDATE_EncodeSubImage(const UPDATE_SUBIMG_S* pstEntry, uint8_t* pbyRaw);

// 2052 bytes of the file <-> the head record.
void UPDATE_DecodePkgHead(const uint8_t* pbyRaw, UPDATE_PKG_HEAD_S* pstHead);
void UPDATE_EncodePkgHead(const UPDATE_PKG_HEAD_S* pstHead, uint8_t* pbyRaw);

// "inner$second$public$checksum" with the checksum in unsigned decimal, into
// a buffer of ulSize bytes. 0, or -1 when the text does not fit.
int UPDATE_ComposeVersionHead(const char* pszInner, const char* pszSecond, const char* pszPublic, uint32_t ulCrc,
                              char* pszHead, size_t ulSize);
