// The environment's seal: the CRC-32 of IEEE 802.3 (zlib's crc32), computed
// here so that the updater needs no zlib. Reflected polynomial 0xEDB88320,
// the running value inverted before and after.
//
// The bulk runs eight bytes per step ("slicing"): Tk[b] is the effect of
// byte b followed by k zero bytes, so eight independent lookups replace
// eight dependent ones. The result is bit for bit that of the byte-wise
// method, which still handles the bytes that do not fill a step. Eight
// bytes keep the tables at 8 KiB of the executable; sixteen would be some
// 1.5 times as fast, a fraction of a millisecond on a block of 512 KiB
// beside its erase and write.
#include "bootenv/env_store.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;
constexpr size_t kSlices = 8;

using CrcTables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr CrcTables MakeTables()
{
    CrcTables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
        t[0][b] = crc;
    }
    for (size_t k = 1; k < kSlices; ++k)
        for (size_t b = 0; b < 256; ++b)
            t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    return t;
}

constexpr CrcTables kTables = MakeTables();
static_assert(kTables[0][128] == kPolynomial, "the first table is the byte-wise table");

// Bytes are combined explicitly: no alignment or host byte order is assumed.
inline uint32_t LoadLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The four bytes of w, least significant first, followed by `after` more bytes.
inline uint32_t Fold(uint32_t w, size_t after)
{
    return (kTables[after + 3][w & 0xFF] ^ kTables[after + 2][(w >> 8) & 0xFF]) ^
           (kTables[after + 1][(w >> 16) & 0xFF] ^ kTables[after][w >> 24]);
}

} // namespace

uint32_t UPDATE_Crc32(uint32_t ulCrc, const void* pData, size_t ulLength)
{
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    uint32_t crc = ~ulCrc;
    while (ulLength >= kSlices) {
        // The last four bytes do not depend on the running value: folded
        // first, so that each step waits only on the first four.
        const uint32_t tail = Fold(LoadLe32(p + 4), 0);
        crc = Fold(LoadLe32(p) ^ crc, 4) ^ tail;
        p += kSlices;
        ulLength -= kSlices;
    }
    while (ulLength-- > 0)
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
    return ~crc;
}
