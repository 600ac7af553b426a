// CRC-32/MPEG-2 of the package: polynomial 0x04C11DB7, most significant bit
// first, no reflection, no final XOR.
//
// The plain method is one lookup per byte in a 256-entry table:
//     crc = (crc << 8) ^ T0[(crc >> 24) ^ byte]
// That is too slow for tens of megabytes on the recorder, so the bulk runs
// sixteen bytes per step ("slicing"): Tk[b] is the effect of byte b followed
// by k zero bytes, which lets sixteen independent lookups replace sixteen
// dependent ones. The result is bit for bit that of the plain method, which
// still handles the bytes that do not fill a step.
#include "package/package.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7;
constexpr size_t kSlices = 16;

using CrcTables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr CrcTables MakeTables()
{
    CrcTables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ kPolynomial : crc << 1;
        t[0][b] = crc;
    }
    for (size_t k = 1; k < kSlices; ++k)
        for (size_t b = 0; b < 256; ++b)
            t[k][b] = (t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 24];
    return t;
}

constexpr CrcTables kTables = MakeTables();
static_assert(kTables[0][1] == kPolynomial, "the first table is the byte-wise table");

// Bytes are combined explicitly: no alignment or host byte order is assumed.
inline uint32_t LoadBe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

// The four bytes of w, most significant first, followed by `after` more bytes.
// Written as a tree: a chain of sixteen dependent XORs is what limits speed.
inline uint32_t Fold(uint32_t w, size_t after)
{
    return (kTables[after + 3][w >> 24] ^ kTables[after + 2][(w >> 16) & 0xFF]) ^
           (kTables[after + 1][(w >> 8) & 0xFF] ^ kTables[after][w & 0xFF]);
}

} // namespace

uint32_t UPDATE_PackageCrcUpdate(const void* pData, size_t ulLength, uint32_t ulCrc)
{
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    while (ulLength >= kSlices) {
        // The last twelve bytes do not depend on the running value: they are
        // folded first, so that each step waits only on the first four.
        const uint32_t tail = (Fold(LoadBe32(p + 4), 8) ^ Fold(LoadBe32(p + 8), 4)) ^ Fold(LoadBe32(p + 12), 0);
        ulCrc = Fold(LoadBe32(p) ^ ulCrc, 12) ^ tail;
        p += kSlices;
        ulLength -= kSlices;
    }
    while (ulLength-- > 0)
        ulCrc = (ulCrc << 8) ^ kTables[0][(ulCrc >> 24) ^ *p++];
    return ulCrc;
}
