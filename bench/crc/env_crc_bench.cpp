// The boot environment's CRC-32 against zlib's crc32 (the same checksum,
// which U-Boot's tools compute) on the data areas of the environment's two
// block sizes, in turns on the same data (bench/common/paired.h).
#include "bootenv/env_store.h"
#include "common/paired.h"

#include <zlib.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kRounds = 31;
constexpr int kPassesPerRound = 40;

volatile uint32_t g_sink; // every result is used, so no pass is left out

} // namespace

int main()
{
    std::vector<uint8_t> data(ENV_SIZE_LARGE);
    std::mt19937 gen(2024);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(gen());

    int status = 0;
    for (const uint32_t size : {ENV_SIZE_SMALL, ENV_SIZE_LARGE}) {
        const uint8_t* area = data.data() + UPDATE_ENV_CRC_SIZE; // the data area the seal covers
        const size_t length = size - UPDATE_ENV_CRC_SIZE;
        const uint32_t ours = UPDATE_Crc32(0, area, length);
        const uint32_t zlib = static_cast<uint32_t>(crc32_z(0, area, length));
        char label[64];
        std::snprintf(label, sizeof(label), "%u KiB block, crc 0x%08x %s", static_cast<unsigned>(size >> 10), ours,
                      ours == zlib ? "equal" : "DIFFERENT from zlib's");
        if (ours != zlib) {
            std::printf("%s 0x%08x\n", label, zlib);
            status = 1;
            continue;
        }
        const bench::PAIRED_S p = bench::Paired(
            kRounds,
            [&] {
                for (int i = 0; i < kPassesPerRound; ++i)
                    g_sink = g_sink + UPDATE_Crc32(0, area, length);
            },
            [&] {
                for (int i = 0; i < kPassesPerRound; ++i)
                    g_sink = g_sink + static_cast<uint32_t>(crc32_z(0, area, length));
            });
        bench::PrintPaired(label, "env_crc", "zlib_crc32", p, kPassesPerRound);
    }
    return status;
}
