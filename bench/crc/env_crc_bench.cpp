// Throughput of the boot environment's CRC-32 against zlib's crc32 on the two
// block sizes of the environment, measured in one run. The environment's
// CRC-32 is zlib's crc32 behind the updater's own call: the ratio shows what
// that call costs, and how much two runs of the same code differ here.
#include "bootenv/env_store.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

const std::vector<uint8_t>& Buffer()
{
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(ENV_SIZE_LARGE);
        std::mt19937 gen(2024);
        for (uint8_t& b : d)
            b = static_cast<uint8_t>(gen());
        return d;
    }();
    return data;
}

// The data area of a block: from offset 4, as the seal covers it.
uint32_t Ours(size_t size) { return UPDATE_Crc32(0, Buffer().data() + 4, size - 4); }
uint32_t Zlib(size_t size) { return static_cast<uint32_t>(crc32_z(0L, Buffer().data() + 4, size - 4)); }

template <uint32_t (*Crc)(size_t)>
void BM_Crc(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc(size));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size - 4));
}

// Five repetitions each; the median counts, so that a busy machine moves the ratio less.
BENCHMARK_TEMPLATE(BM_Crc, Ours)->Name("env_crc32")->Arg(ENV_SIZE_SMALL)->Arg(ENV_SIZE_LARGE)->MinTime(0.2)
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_Crc, Zlib)->Name("zlib_crc32")->Arg(ENV_SIZE_SMALL)->Arg(ENV_SIZE_LARGE)->MinTime(0.2)
    ->Repetitions(5)->ReportAggregatesOnly(true);

// The median seconds per pass by benchmark and block size, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && run.iterations > 0)
                secondsPerPass[run.run_name.function_name + "/" + run.run_name.args] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> secondsPerPass;
};

} // namespace

int main(int argc, char** argv)
{
    for (const uint32_t size : {ENV_SIZE_SMALL, ENV_SIZE_LARGE}) {
        const uint32_t ours = Ours(size);
        const uint32_t zlib = Zlib(size);
        std::printf("%u KiB block: env crc 0x%08x, zlib 0x%08x: %s\n", static_cast<unsigned>(size >> 10), ours, zlib,
                    ours == zlib ? "equal" : "DIFFERENT");
        if (ours != zlib)
            return 1;
    }

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const uint32_t size : {ENV_SIZE_SMALL, ENV_SIZE_LARGE}) {
        const std::string arg = "/" + std::to_string(size);
        const auto ours = reporter.secondsPerPass.find("env_crc32" + arg);
        const auto zlib = reporter.secondsPerPass.find("zlib_crc32" + arg);
        if (ours == reporter.secondsPerPass.end() || zlib == reporter.secondsPerPass.end())
            continue;
        std::printf("%u KiB block: env crc %.0f MiB/s, throughput ratio env crc / zlib_crc32: %.2f\n",
                    static_cast<unsigned>(size >> 10), (size - 4) / 1048576.0 / ours->second,
                    zlib->second / ours->second);
    }
    return 0;
}
