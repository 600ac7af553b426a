// The package checksum on a 64 MiB buffer against zlib's crc32 (the speed to
// reach; a different CRC of the same width) and Boost's CRC-32/MPEG-2 (the
// same checksum, one table lookup per byte), each pair in turns on the same
// buffer (bench/common/paired.h).
#include "common/paired.h"
#include "package/package.h"

#include <boost/crc.hpp>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr size_t kSize = 64u << 20;
constexpr int kRounds = 11;
constexpr int kPasses = 4; // over the buffer in each round

volatile uint32_t g_sink; // every result is used, so no pass is left out

std::vector<uint8_t> RandomBuffer()
{
    std::vector<uint8_t> d(kSize);
    std::mt19937_64 gen(2024);
    for (size_t i = 0; i < d.size(); i += 8) {
        const uint64_t v = gen();
        for (size_t k = 0; k < 8; ++k)
            d[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    return d;
}

uint32_t PackageCrc(const std::vector<uint8_t>& d) { return UPDATE_PackageCrcUpdate(d.data(), d.size(), UPDATE_PACKAGE_CRC_INIT); }

uint32_t BoostCrc(const std::vector<uint8_t>& d)
{
    boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false> crc;
    crc.process_bytes(d.data(), d.size());
    return crc.checksum();
}

uint32_t ZlibCrc(const std::vector<uint8_t>& d) { return static_cast<uint32_t>(crc32_z(0, d.data(), d.size())); }

} // namespace

int main()
{
    const std::vector<uint8_t> d = RandomBuffer();
    const uint32_t ours = PackageCrc(d);
    const uint32_t oracle = BoostCrc(d);
    std::printf("64 MiB: package crc 0x%08x, Boost 0x%08x: %s\n", ours, oracle, ours == oracle ? "equal" : "DIFFERENT");
    if (ours != oracle)
        return 1;

    const auto passes = [&](uint32_t (*crc)(const std::vector<uint8_t>&)) {
        return [&d, crc] {
            for (int i = 0; i < kPasses; ++i)
                g_sink = g_sink + crc(d);
        };
    };
    const bench::PAIRED_S zlib = bench::Paired(kRounds, passes(PackageCrc), passes(ZlibCrc));
    bench::PrintPaired("64 MiB checksum", "package_crc", "zlib_crc32", zlib, kPasses);
    const bench::PAIRED_S boost = bench::Paired(kRounds, passes(PackageCrc), passes(BoostCrc));
    bench::PrintPaired("64 MiB checksum", "package_crc", "boost_crc_mpeg2", boost, kPasses);
    std::printf("package crc: %.0f MiB/s\n", 64.0 * kPasses / bench::Median(zlib.a));
    return 0;
}
