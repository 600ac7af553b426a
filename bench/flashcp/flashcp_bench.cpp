// flashcp over the in-memory flash: erase, write and verify of a 64 MiB
// region, in bytes per second. The peer in the same run is a plain memset,
// memcpy and memcmp over the same two buffers, the least any copy with
// read-back costs on this machine; the ratio is the figure to track.
#include "flash/memflash.h"
#include "flash/tools.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kRegion = 64u << 20;
constexpr uint32_t kEraseSize = 128u << 10;
constexpr const char* kSource = "/bench/Program.bin";
constexpr const char* kDevice = "/dev/mtd0";

struct Rig {
    update_test::MemFlash flash;
    update_test::FlashDevice* device = nullptr;
    const std::string* source = nullptr;

    Rig()
    {
        std::string image(kRegion, '\0');
        std::mt19937 gen(7);
        for (char& c : image)
            c = static_cast<char>(gen());
        flash.AddFile(kSource, image);
        device = &flash.AddNor(kDevice, kRegion, kEraseSize);
        source = new std::string(std::move(image)); // the same bytes for the peer
        sys::SetDeviceIo(&flash);
    }
};

Rig& TheRig()
{
    static Rig rig;
    return rig;
}

// The tool's progress lines go to /dev/null while it runs, not into the report.
class QuietStdout {
public:
    QuietStdout() : saved_(dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

void BM_Flashcp(benchmark::State& state)
{
    TheRig();
    std::vector<std::string> words = {"flashcp", "-l", std::to_string(kRegion), kSource, kDevice};
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        QuietStdout quiet;
        const int result = UPDATE_FlashcpMain(static_cast<int>(words.size()), argv.data());
        if (result != 0) {
            state.SkipWithError("flashcp failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRegion);
}

void BM_MemcpyMemcmp(benchmark::State& state)
{
    Rig& rig = TheRig();
    uint8_t* cells = rig.device->data.data();
    const char* image = rig.source->data();
    for (auto _ : state) {
        std::memset(cells, 0xFF, kRegion);
        std::memcpy(cells, image, kRegion);
        benchmark::DoNotOptimize(std::memcmp(cells, image, kRegion));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRegion);
}

BENCHMARK(BM_Flashcp)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MemcpyMemcmp)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> bytesPerSecond;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                bytesPerSecond[run.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Names carry the run's arguments after a '/'.
    double Rate(const std::string& function) const
    {
        for (const auto& entry : bytesPerSecond)
            if (entry.first == function || entry.first.rfind(function + "/", 0) == 0)
                return entry.second;
        return 0;
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double tool = reporter.Rate("BM_Flashcp");
    const double peer = reporter.Rate("BM_MemcpyMemcmp");
    if (tool > 0 && peer > 0)
        std::printf("flashcp erase+write+verify of 64 MiB: %.1f MiB/s; memset+memcpy+memcmp: %.1f MiB/s; "
                    "flashcp takes %.2f times as long\n",
                    tool / (1 << 20), peer / (1 << 20), peer / tool);
    benchmark::Shutdown();
    return 0;
}
