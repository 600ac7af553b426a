// Throughput of the boot environment's CRC-32 against zlib's crc32 on the data
// areas of the environment's two block sizes, measured in one run. The
// environment's CRC-32 is zlib's crc32 behind the updater's own call, so the
// ratio shows what that call costs. The machine is shared: the two take turns
// in rounds, and each one's best round counts.
#include "bootenv/env_store.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kRounds = 31;
constexpr int kPassesPerRound = 40;

using CrcFn = uint32_t (*)(const uint8_t*, size_t);
volatile uint32_t g_sink; // the results are used, so no pass is left out

__attribute__((noinline)) uint32_t Ours(const uint8_t* p, size_t n) { return UPDATE_Crc32(0, p, n); }
__attribute__((noinline)) uint32_t Zlib(const uint8_t* p, size_t n) { return static_cast<uint32_t>(crc32_z(0L, p, n)); }

// Seconds of one round of passes over the data.
double Round(CrcFn volatile fn, const std::vector<uint8_t>& data, size_t length)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPassesPerRound; ++i)
        g_sink = g_sink + fn(data.data() + 4, length);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main()
{
    std::vector<uint8_t> data(ENV_SIZE_LARGE);
    std::mt19937 gen(2024);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(gen());

    int status = 0;
    for (const uint32_t size : {ENV_SIZE_SMALL, ENV_SIZE_LARGE}) {
        const size_t length = size - 4; // the data area the seal covers
        const uint32_t ours = Ours(data.data() + 4, length);
        const uint32_t zlib = Zlib(data.data() + 4, length);
        if (ours != zlib) {
            std::printf("%u KiB block: env crc 0x%08x, zlib 0x%08x: DIFFERENT\n", static_cast<unsigned>(size >> 10),
                        ours, zlib);
            status = 1;
            continue;
        }
        double bestOurs = 1e9, bestZlib = 1e9;
        for (int round = 0; round < kRounds; ++round) {
            // Who goes first changes every round.
            const bool oursFirst = round % 2 == 0;
            const double a = Round(oursFirst ? Ours : Zlib, data, length);
            const double b = Round(oursFirst ? Zlib : Ours, data, length);
            bestOurs = std::min(bestOurs, oursFirst ? a : b);
            bestZlib = std::min(bestZlib, oursFirst ? b : a);
        }
        const double mib = static_cast<double>(length) * kPassesPerRound / 1048576.0;
        std::printf("%u KiB block: crc 0x%08x equal; env crc %.0f MiB/s, zlib_crc32 %.0f MiB/s, throughput ratio env "
                    "crc / zlib_crc32: %.2f\n",
                    static_cast<unsigned>(size >> 10), ours, mib / bestOurs, mib / bestZlib, bestZlib / bestOurs);
    }
    return status;
}
