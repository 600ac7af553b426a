#include "install/install.h"

#include "base/log.h"
#include "base/status.h"
#include "flash/layout.h"
#include "flash/memflash.h"
#include "flash/tool_double.h"
#include "package/builder.h"
#include "support/fakes.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace update_test;

// The progress hook is a plain function without a context argument, so its values land in a
// global, which the SlaveEnv constructor empties.
std::vector<uint32_t> g_progress;
void RecordProgress(uint32_t* percent) { g_progress.push_back(*percent); }

// The slave's images of a package for board 7 (boot loader 11, kernel 12,
// program 13, of 111, 112 and 113 bytes, placed in that order from 4096), the
// partition writer's commands recorded, board 7's partitions in memory flash
// (1 MiB each, they answer for their size), a root file system of kind other.
struct SlaveEnv {
    RecordingRunner runner;
    FakeClock clock;
    MemFlash flash;
    ToolEffects tools{flash}; // what the flash tools the runner starts do to it
    // Members are destroyed in reverse order, so each fake declared above outlives the scoped
    // object built from it. Keep this order.
    ScopedRunner scopedRunner{runner};
    ScopedClock scopedClock{clock};
    ScopedDeviceIo scopedFlash{flash};
    UPDATE_PARA_S para{};
    UPDATE_SUBIMG_TABLE_S table;
    UPDATE_INSTALL_S ctx{};
    const char* path = "/tmp/pkg/Program.bin";

    explicit SlaveEnv(uint32_t board = 7, std::vector<uint32_t> indexes = {11, 12, 13}, uint32_t count = 14)
    {
        const BOARD_LAYOUT_S* layout = nullptr;
        UPDATE_SelectBoardLayoutFor(board, &layout);
        flash.AddNandRange("/dev/mtd", 1, 11, 1 << 20);
        runner.onSpawn = std::ref(tools);
        runner.AnswerOutput("cat /proc/cmdline", "root=/dev/ubiblock0_0 rootfstype=ubifs\n");
        g_progress.clear();
        UPDATE_SetProgressMerge(RecordProgress);
        UPDATE_OpenLog();
        mkdir("/tmp/pkg", 0755);
        package::Manifest manifest;
        manifest.innerVersion = "INNER";
        manifest.pubVersion = "R3120P06";
        manifest.boards = {"REC-7"};
        manifest.count = count;
        for (uint32_t index : indexes) {
            package::SubImage image;
            image.index = index;
            image.name = "slave" + std::to_string(index);
            image.data = std::string(100 + index, static_cast<char>('a' + index));
            manifest.images.push_back(image);
        }
        EXPECT_EQ(package::Build(manifest, path), "");
        StdoutCapture quiet;
        table = UPDATE_OpenPackage(path);
    }
    ~SlaveEnv()
    {
        UPDATE_SetProgressMerge(nullptr);
        UPDATE_CloseLog();
        const BOARD_LAYOUT_S* layout = nullptr;
        UPDATE_SelectBoardLayout(&layout);
    }
    int Install(uint32_t flags)
    {
        ctx = UPDATE_INSTALL_S{&para, flags, "x", path, &table, 0, nullptr, nullptr};
        return UPDATE_InstallSlaveImages(&ctx);
    }
    std::string Log() const { return ReadFile(UPDATE_LOG_FILE); }
};

const std::vector<std::string> kBoot = {"RUNDIR/busybox flash_eraseall /dev/mtd9",
                                        "/usr/sbin/nandwrite -p /dev/mtd9 -g 4096 -l 111 -m /tmp/pkg/Program.bin"};
const std::vector<std::string> kKernel = {"RUNDIR/busybox flash_eraseall /dev/mtd10",
                                          "/usr/sbin/nandwrite -p /dev/mtd10 -g 4207 -l 112 -m /tmp/pkg/Program.bin"};
const std::vector<std::string> kProgram = {"RUNDIR/busybox flash_eraseall /dev/mtd11",
                                           "/usr/sbin/nandwrite -p /dev/mtd11 -g 4319 -l 113 -m /tmp/pkg/Program.bin"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(SlaveImages, SelectedStepsInTheirOrderThenProgress90And95)
{
    const struct {
        const char* name;
        uint32_t board, flags;
        std::vector<std::string> spawns;
        std::string console;
    } cases[] = {
        {"the board's kernel selects the slave kernel", 7, 0x1, kKernel, "update slave uImage......\n"},
        {"slave bits: kernel, program, boot loader", 7, 0x700, Join({kKernel, kProgram, kBoot}),
         "update slave uImage......\nupdate slave program......\nloading slave u-boot.bin....\n"},
        {"the board's boot loader selects the slave's", 7, 0x4, kBoot, "loading slave u-boot.bin....\n"},
        {"no slave component selected", 7, 0x8, {}, ""},
        {"a board without slave partitions", 0, 0x707, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_IN_SANDBOX([&] {
            SlaveEnv env(c.board);
            StdoutCapture out;
            EXPECT_EQ(env.Install(c.flags), 0);
            const std::string console = out.Take();
            EXPECT_EQ(env.runner.spawns, InRunDir(c.spawns));
            EXPECT_EQ(g_progress, (std::vector<uint32_t>{90, 95}));
            for (const char* step : {"update slave uImage......\n", "update slave program......\n",
                                     "loading slave u-boot.bin....\n"})
                EXPECT_EQ(console.find(step) != std::string::npos, c.console.find(step) != std::string::npos)
                    << step;
            EXPECT_EQ(console.find("read FileName:"), std::string::npos); // log only
            if (!c.spawns.empty()) {
                EXPECT_NE(env.Log().find("]read FileName:slave"), std::string::npos);
            }
        });
    }
}

TEST(SlaveImages, FirstFailureEndsTheStepsAndNothingIsErasedWithoutAnImage)
{
    // A write that keeps failing: ten attempts, then the step's report; nothing after it.
    EXPECT_IN_SANDBOX([] {
        SlaveEnv env;
        // Flags 0x7 start with the kernel, so the program and the boot loader are still to come
        // when this write fails.
        env.runner.AnswerStatus("/usr/sbin/nandwrite -p /dev/mtd10", 1);
        StdoutCapture out;
        EXPECT_EQ(env.Install(0x7), -1);
        out.Take();
        EXPECT_TRUE(g_progress.empty());
        EXPECT_EQ(env.runner.spawns.back(), kKernel[1]);
        const std::string log = env.Log();
        const std::string last = "]update slave uImage failed.\n"; // the last line, with one line end
        // Without this check, a log shorter than the expected line would make the unsigned
        // subtraction wrap and substr throw.
        ASSERT_GE(log.size(), last.size());
        EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
        EXPECT_EQ(log.find("mtd11"), std::string::npos);
    });
    // A package without the slave program: its partition is never erased. Along
    // with the board's program the step is skipped; asked for itself, it is
    // refused before anything is written.
    for (const uint32_t flags : {0x2u, 0x400u}) {
        EXPECT_IN_SANDBOX([&] {
            SlaveEnv env(7, {11, 12});
            StdoutCapture out;
            EXPECT_EQ(env.Install(flags), flags == 0x2 ? 0 : -1);
            const std::string console = out.Take();
            const char* told = flags == 0x2 ? "the package has no SlaveProgram.bin: its partition is left as it is\n"
                                            : "Refuse to install SlaveProgram.bin: sub image 13 \"\" (offset 0, "
                                              "length 0) is absent (length 0)";
            EXPECT_NE(console.find(told), std::string::npos) << console;
            EXPECT_TRUE(env.runner.spawns.empty());
            const std::vector<uint32_t> progress = flags == 0x2 ? std::vector<uint32_t>{90, 95} : std::vector<uint32_t>{};
            EXPECT_EQ(g_progress, progress);
        });
    }
    // A table too short for the slave's entries is never read past its end.
    EXPECT_IN_SANDBOX([] {
        // Thirteen entries are numbered 0 to 12, so index 13 is one past the end, not an empty
        // entry as above.
        SlaveEnv env(7, {11, 12}, 13);
        StdoutCapture out;
        EXPECT_EQ(env.Install(0x400), -1);
        EXPECT_NE(out.Take().find("sub image 13 is beyond the package table of 13 entries\n"), std::string::npos);
        EXPECT_TRUE(env.runner.spawns.empty());
    });
}

} // namespace
