// Throughput of the package checksum on a 64 MiB buffer, as ratios against
// zlib's crc32 (the speed to reach; a different CRC of the same width) and
// Boost's CRC-32/MPEG-2 (the same checksum, one table lookup per byte).
#include "package/package.h"

#include <benchmark/benchmark.h>
#include <boost/crc.hpp>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kSize = 64u << 20;

const std::vector<uint8_t>& Buffer()
{
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(kSize);
        std::mt19937_64 gen(2024);
        for (size_t i = 0; i < d.size(); i += 8) {
            const uint64_t v = gen();
            for (size_t k = 0; k < 8; ++k)
                d[i + k] = static_cast<uint8_t>(v >> (8 * k));
        }
        return d;
    }();
    return data;
}

uint32_t PackageCrc(const std::vector<uint8_t>& d) { return UPDATE_PackageCrcUpdate(d.data(), d.size(), UPDATE_PACKAGE_CRC_INIT); }

uint32_t BoostCrc(const std::vector<uint8_t>& d)
{
    boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false> crc;
    crc.process_bytes(d.data(), d.size());
    return crc.checksum();
}

uint32_t ZlibCrc(const std::vector<uint8_t>& d)
{
    return static_cast<uint32_t>(crc32_z(crc32(0L, Z_NULL, 0), d.data(), d.size()));
}

template <uint32_t (*Crc)(const std::vector<uint8_t>&)>
void BM_Crc(benchmark::State& state)
{
    const std::vector<uint8_t>& d = Buffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc(d));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

BENCHMARK_TEMPLATE(BM_Crc, PackageCrc)->Name("package_crc")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_TEMPLATE(BM_Crc, ZlibCrc)->Name("zlib_crc32")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_TEMPLATE(BM_Crc, BoostCrc)->Name("boost_crc_mpeg2")->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps the seconds per pass of every benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                secondsPerPass[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> secondsPerPass;
};

} // namespace

int main(int argc, char** argv)
{
    const std::vector<uint8_t>& d = Buffer();
    const uint32_t ours = PackageCrc(d);
    const uint32_t oracle = BoostCrc(d);
    std::printf("64 MiB: package crc 0x%08x, Boost 0x%08x: %s\n", ours, oracle, ours == oracle ? "equal" : "DIFFERENT");
    if (ours != oracle)
        return 1;

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.secondsPerPass;
    const auto pkg = t.find("package_crc");
    if (pkg == t.end())
        return 0;
    std::printf("package crc: %.0f MiB/s\n", 64.0 / pkg->second);
    for (const char* peer : {"zlib_crc32", "boost_crc_mpeg2"}) {
        const auto p = t.find(peer);
        if (p != t.end())
            std::printf("throughput ratio package crc / %s: %.2f\n", peer, p->second / pkg->second);
    }
    return 0;
}
