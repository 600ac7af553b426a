// flashcp over the in-memory flash: erase, write and verify of a 64 MiB
// region. The peer is a plain memset, memcpy and memcmp over the same two
// buffers, the least any copy with read-back costs on this machine; the two
// run in turns (bench/common/paired.h) and the ratio is the figure to track.
#include "common/paired.h"
#include "flash/memflash.h"
#include "flash/tools.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kRegion = 64u << 20;
constexpr uint32_t kEraseSize = 128u << 10;
constexpr int kRounds = 7;
constexpr const char* kSource = "/bench/Program.bin";
constexpr const char* kDevice = "/dev/mtd0";

volatile int g_sink; // the comparison's result is used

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

} // namespace

int main()
{
    update_test::MemFlash flash;
    std::string image(kRegion, '\0');
    std::mt19937 gen(7);
    for (char& c : image)
        c = static_cast<char>(gen());
    flash.AddFile(kSource, image);
    update_test::FlashDevice& device = flash.AddNor(kDevice, kRegion, kEraseSize);
    sys::SetDeviceIo(&flash);

    std::vector<std::string> words = {"flashcp", "-l", std::to_string(kRegion), kSource, kDevice};
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    bool failed = false;
    const bench::PAIRED_S p = bench::Paired(
        kRounds,
        [&] {
            QuietStdout quiet;
            failed = failed || UPDATE_FlashcpMain(static_cast<int>(words.size()), argv.data()) != 0;
        },
        [&] {
            uint8_t* cells = device.data.data();
            std::memset(cells, 0xFF, kRegion);
            std::memcpy(cells, image.data(), kRegion);
            g_sink = g_sink + std::memcmp(cells, image.data(), kRegion);
        });
    sys::SetDeviceIo(nullptr);
    if (failed) {
        std::fprintf(stderr, "flashcp failed\n");
        return 1;
    }
    bench::PrintPaired("erase+write+verify of 64 MiB", "flashcp", "memset+memcpy+memcmp", p);
    return 0;
}
