#include "install/install.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/status.h"
#include "base/text.h"
#include "flash/layout.h"
#include "flash/memflash.h"
#include "flash/tool_double.h"
#include "package/builder.h"
#include "support/fakes.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace update_test;

std::string Calls(uint32_t request, uint32_t compMask)
{
    UPDATE_INSTALL_CALL_S calls[UPDATE_MAX_INSTALL_CALLS];
    const unsigned n = UPDATE_PlanInstallCalls(request, compMask, calls);
    std::string text;
    char item[64];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(item, sizeof(item), "%s%s:0x%x", text.empty() ? "" : " ", calls[i].pszFileName,
                      static_cast<unsigned>(UPDATE_InstallCallFlags(calls[i].ulFlags, request, compMask)));
        text += item;
    }
    return text;
}

TEST(InstallSequence, CallsInCatalogueOrderWithTheCombinedCallFirst)
{
    const struct {
        uint32_t request, compMask;
        const char* calls;
    } cases[] = {
        {0xe3, 0x7ff, "All.bin:0xe3"},
        {0xeb, 0x7ff, "All.bin:0xe3 Config.bin:0x48"},
        {0x43, 0x1f, "All.bin:0x43"},
        {0x42, 0x7ff, "Program.bin:0x42"},
        {0x40, 0x7ff, ""},
        {0x104, 0x7ff, "Uboot.bin:0x4 SlaveUboot.bin:0x100"},
        {0x842, 0x8ff, "Program.bin:0x42 TvConfig.bin:0x840"},
        {0xa3, 0x7ff, "All.bin:0xa3"},               // relaunched: no hand-over bit
        {0x2a3, 0x7ff, "All.bin:0xa3 SlaveKernel.bin:0x200"},
        {0x30, 0x7ff, "Bootlog.bin:0x10 Activex.bin:0x20"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Calls(c.request, c.compMask), c.calls) << std::hex << c.request << " on " << c.compMask;
    EXPECT_STREQ(UPDATE_COMPONENTS[6].pszName, "Update.bin");
    EXPECT_STREQ(UPDATE_COMPONENTS[11].pszName, "TvConfig.bin");
}

// A package for board 7 with recognisable sub-images at the layout's indexes:
// 0 boot loader, 2 configuration, 3 kernel, 4 program, 5 web, 7 boot logo,
// 8 the package's updater, 10 the customisation archive.
struct Fixture {
    std::vector<package::SubImage> images;
    uint32_t count = 14;
    std::string path = "/tmp/pkg/Program.bin";
    uint32_t crc = 0;

    Fixture()
    {
        for (uint32_t index : {0u, 2u, 3u, 4u, 5u}) {
            package::SubImage image;
            image.index = index;
            image.name = "image" + std::to_string(index);
            image.data = std::string(1000 + index, static_cast<char>('a' + index));
            image.flashOffset = 0x100000 * index;
            images.push_back(image);
        }
    }
    package::SubImage& Image(uint32_t index)
    {
        for (package::SubImage& image : images)
            if (image.index == index)
                return image;
        ADD_FAILURE() << "no sub-image " << index;
        return images.front();
    }
    void Add(uint32_t index, const std::string& data)
    {
        package::SubImage image;
        image.index = index;
        image.name = "extra" + std::to_string(index);
        image.data = data;
        images.push_back(image);
    }
    void Build()
    {
        mkdir("/tmp/pkg", 0755);
        mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
        package::Manifest manifest;
        manifest.innerVersion = "INNER";
        manifest.pubVersion = "B3120P05";
        manifest.boards = {"BOARD"};
        manifest.count = count;
        manifest.images = images;
        package::Built built;
        ASSERT_EQ(package::Build(manifest, path, &built), "");
        crc = built.crc;
    }
};

// The surroundings of an install call in the sandbox: board 7 with its
// partitions in memory, a recording runner with a root file system of the
// "other" kind, a fake clock, the flash tool runner in place, and a spy on
// the progress values.
std::vector<uint32_t> g_progress;
void RecordProgress(uint32_t* percent) { g_progress.push_back(*percent); }

struct InstallEnv {
    RecordingRunner runner;
    FakeClock clock;
    MemFlash flash; // board 7's partitions, 1 MiB each, answer for their size
    ToolEffects tools{flash}; // what the flash tools the runner starts do to them
    FakePlatform platform; // this executable's image is the flash tool runner in place
    ScopedRunner scopedRunner{runner};
    ScopedClock scopedClock{clock};
    ScopedDeviceIo scopedFlash{flash};
    ScopedPlatform scopedPlatform{platform};
    UPDATE_PARA_S para{};
    Fixture pkg;
    UPDATE_SUBIMG_TABLE_S table;
    UPDATE_INSTALL_S ctx{};

    explicit InstallEnv(uint32_t board = 7)
    {
        const BOARD_LAYOUT_S* layout = nullptr;
        UPDATE_SelectBoardLayoutFor(board, &layout);
        flash.AddNandRange("/dev/mtd", 1, 11, 1 << 20);
        runner.onSpawn = std::ref(tools);
        runner.AnswerOutput("cat /proc/cmdline", "console=ttyAMA0 root=/dev/ubiblock0_0 rootfstype=ubifs\n");
        WriteScript("/tmp/self-image");
        platform.selfImage = "/tmp/self-image";
        g_progress.clear();
        UPDATE_SetProgressMerge(RecordProgress);
        UPDATE_OpenLog();
    }
    ~InstallEnv()
    {
        UPDATE_SetProgressMerge(nullptr);
        UPDATE_CloseLog();
        const BOARD_LAYOUT_S* layout = nullptr;
        UPDATE_SelectBoardLayout(&layout);
    }
    int Install(uint32_t flags, const char* name = "Program.bin")
    {
        pkg.Build();
        table = UPDATE_OpenPackage(pkg.path.c_str());
        ctx.pstPara = &para;
        ctx.ulFlags = flags;
        ctx.pszFileName = name;
        ctx.pszPackage = pkg.path.c_str();
        ctx.pstSubImg = &table;
        ctx.ulPkgCrc = pkg.crc;
        return UPDATE_InstallComponent(&ctx, nullptr);
    }
    int InstallWithLink(uint32_t flags)
    {
        UPDATE_LINK_S link{};
        pkg.Build();
        table = UPDATE_OpenPackage(pkg.path.c_str());
        ctx = UPDATE_INSTALL_S{&para, flags, "Program.bin", pkg.path.c_str(), &table, pkg.crc, nullptr, nullptr};
        return UPDATE_InstallComponent(&ctx, &link);
    }
    // A command that begins with prefix (RUNDIR: the run's directory) was started.
    bool Spawned(const std::string& prefix) const
    {
        const std::string start = InRunDir(prefix);
        return std::any_of(runner.spawns.begin(), runner.spawns.end(),
                           [&](const std::string& s) { return s.rfind(start, 0) == 0; });
    }
    std::string Log() const { return ReadFile(UPDATE_LOG_FILE); }
};

TEST(Installer, WritesTheSelectedPartitionsInOrderWithTheirProgress)
{
    EXPECT_IN_SANDBOX([] {
        InstallEnv env;
        StdoutCapture out;
        EXPECT_EQ(env.InstallWithLink(0x23), 0);
        const std::string console = out.Take();
        // Kernel, then program, then web; each erased and written through its own device.
        // The data lies from 4096 on in the order 0, 2, 3, 4, 5 of the fixture.
        const std::vector<std::string> expected = {
            "RUNDIR/busybox flash_eraseall /dev/mtd4",
            "/usr/sbin/nandwrite -p /dev/mtd4 -g 6098 -l 1003 -m /tmp/pkg/Program.bin",
            "RUNDIR/busybox flash_eraseall /dev/mtd5",
            "/usr/sbin/nandwrite -p /dev/mtd5 -g 7101 -l 1004 -m /tmp/pkg/Program.bin",
            "RUNDIR/busybox flash_eraseall /dev/mtd6",
            "/usr/sbin/nandwrite -p /dev/mtd6 -g 8105 -l 1005 -m /tmp/pkg/Program.bin",
        };
        EXPECT_EQ(env.runner.spawns, InRunDir(expected));
        EXPECT_EQ(g_progress, (std::vector<uint32_t>{60, 65, 70, 80, 85, 90, 95}));
        EXPECT_NE(console.find("update uImage......\nread FileName:image3, FileLength:1003, FileOffset: 6098, "
                               "FlashOffset:3145728\n"),
                  std::string::npos)
            << console;
        EXPECT_NE(console.find("update program......\n"), std::string::npos);
        EXPECT_EQ(console.find("read FileName:image4"), std::string::npos); // log only after the kernel
        EXPECT_NE(env.Log().find("read FileName:image4, FileLength:1004"), std::string::npos);
        EXPECT_EQ(env.runner.shells.front(), "rm -rf /tmp/oem");
    });
}

TEST(Installer, ConfigurationAloneRemountsAndClearsWithoutWritingTheOthers)
{
    const struct {
        const char* cmdline;
        const char* remount; // nullptr: "remount nothing"
    } kinds[] = {
        {"root=/dev/mtdblock5 rootfstype=yaffs2\n", "mount -o remount,ro -t yaffs2 /dev/mtdblock3 /var/runtime"},
        {"root=/dev/mtdblock5 rootfstype=jffs2\n", "mount -o remount,ro -t jffs2 /dev/mtdblock3 /var/runtime"},
        {"root=/dev/mtdblock5 rootfstype=squashfs\n", "mount -o remount,ro -t jffs2 /dev/mtdblock3 /var/runtime"},
        {"root=/dev/ubiblock0_0 rootfstype=ubifs\n", nullptr},
    };
    for (const auto& kind : kinds) {
        EXPECT_IN_SANDBOX([&] {
            InstallEnv env;
            env.runner.AnswerOutput("cat /proc/cmdline", kind.cmdline);
            StdoutCapture out;
            EXPECT_EQ(env.Install(0x48, "Config.bin"), 0);
            const std::string console = out.Take();
            EXPECT_EQ(g_progress, (std::vector<uint32_t>{60, 65, 70, 80, 85, 90, 95}));
            EXPECT_FALSE(env.Spawned("/usr/sbin/nandwrite"));
            if (kind.remount != nullptr) {
                EXPECT_NE(std::find(env.runner.shells.begin(), env.runner.shells.end(), kind.remount),
                          env.runner.shells.end());
                EXPECT_TRUE(env.Spawned("RUNDIR/busybox flash_eraseall /dev/mtd3"));
            } else {
                EXPECT_NE(console.find("remount nothing\nloading config....\n"), std::string::npos) << console;
                EXPECT_NE(std::find(env.runner.shells.begin(), env.runner.shells.end(), "rm -rf /var/runtime/*"),
                          env.runner.shells.end());
            }
        });
    }
}

// Each component step's failed write, on board 6 (which has a TV
// configuration partition) with a yaffs2 root: kernel, program, TV
// configuration and boot loader end the installation with the writer's
// result; a failed web or configuration write is followed by the next steps,
// the call succeeds, and its code waits in the context for the run's end.
TEST(Installer, EachStepsFailureEndsOrContinuesTheInstallation)
{
    const struct {
        const char* failing; // the command that fails
        int result;
        int goneOn;              // the code the installation went on after; 0: none
        const char* failureLine; // nullptr: none
        std::vector<uint32_t> progress;
        std::vector<const char*> erasedAfter; // partitions erased after the failure
    } cases[] = {
        {"/usr/sbin/nandwrite -p /dev/mtd4", -1, 0, "update uImage failed.", {}, {}},
        {"/usr/sbin/nandwrite -o /dev/mtd5", -1, 0, "update program failed.", {60}, {}},
        {"/usr/sbin/nandwrite -p /dev/mtd9", -1, 0, "update tvconfig failed.", {60, 65}, {}},
        {"/usr/sbin/nandwrite -o /dev/mtd6", 0, -1, nullptr, {60, 65, 70, 80, 85, 90, 95}, {"/dev/mtd1", "/dev/mtd3"}},
        {"/usr/sbin/nandwrite -p /dev/mtd1", -1, 0, "update uboot failed.", {60, 65, 70, 80}, {}},
        {"RUNDIR/busybox flash_eraseall /dev/mtd3", 0, 1, nullptr, {60, 65, 70, 80, 85, 90, 95}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_IN_SANDBOX([&] {
            InstallEnv env(6);
            env.runner.AnswerOutput("cat /proc/cmdline", "root=/dev/mtdblock5 rootfstype=yaffs2\n");
            env.pkg.count = 15;
            env.pkg.Add(14, std::string(3000, 't'));
            const std::string failing = InRunDir(c.failing);
            env.runner.AnswerStatus(failing, 1);
            StdoutCapture out;
            EXPECT_EQ(env.Install(0x82f, "x"), c.result) << c.failing;
            EXPECT_EQ(env.ctx.iGoneOnFailure, c.goneOn) << c.failing;
            out.Take();
            EXPECT_EQ(g_progress, c.progress) << c.failing;
            const auto failedAt = std::find_if(env.runner.spawns.begin(), env.runner.spawns.end(),
                                               [&](const std::string& cmd) { return cmd.rfind(failing, 0) == 0; });
            ASSERT_NE(failedAt, env.runner.spawns.end()) << c.failing;
            const std::string erase = InRunDir("RUNDIR/busybox flash_eraseall ");
            std::vector<std::string> erasedAfter;
            for (auto it = failedAt; it != env.runner.spawns.end(); ++it)
                if (it->rfind(erase, 0) == 0 && it != failedAt)
                    erasedAfter.push_back(it->substr(erase.size()));
            EXPECT_EQ(erasedAfter, std::vector<std::string>(c.erasedAfter.begin(), c.erasedAfter.end())) << c.failing;
            const std::string log = env.Log();
            if (c.failureLine != nullptr) {
                EXPECT_NE(log.find(std::string("]") + c.failureLine + "\n"), std::string::npos) << c.failing;
            } else {
                EXPECT_NE(log.find("failed, ulRet=" + std::to_string(c.goneOn) + ": the update goes on and ends as failed\n"),
                          std::string::npos)
                    << log;
            }
        });
    }
}

// Before an install call writes anything, every write it will make is
// checked: an entry that does not lie inside the package, or a write the
// flash tools cannot run to its end, refuses the call with -1 and nothing is
// erased. A web image the package lacks is skipped, as a failed web write
// would be.
TEST(Installer, RefusesBeforeTheFirstWriteWhatCannotBeWritten)
{
    const struct {
        const char* what;
        uint32_t flags;
        std::function<void(Fixture&)> damage;
        const char* message; // nullptr: installed
    } cases[] = {
        {"kernel absent", 0xa3, [](Fixture& f) { f.Image(3).fileLength = 0; },
         "Refuse to install uImage.bin: sub image 3 \"image3\" (offset 6098, length 0) is absent (length 0), a "
         "package of 9110 bytes whose sub-image data starts at 4096\n"},
        {"program past the end", 0xa3, [](Fixture& f) { f.Image(4).fileLength = 100000; },
         "Refuse to install Program.bin: sub image 4 \"image4\" (offset 7101, length 100000) ends past the end of the "
         "package"},
        {"kernel wraps past 4 GiB", 0x01, [](Fixture& f) { f.Image(3).fileOffset = 0xFFFFFF00u; },
         "sub image 3 \"image3\" (offset 4294967040, length 1003) runs past the 4 GiB a 32-bit offset reaches"},
        {"boot loader inside the head", 0x04, [](Fixture& f) { f.Image(0).fileOffset = 256; },
         "Refuse to install Uboot.bin: sub image 0 \"image0\" (offset 256, length 1000) starts inside the package "
         "head or its sub-image table"},
        {"web inside the table", 0x20, [](Fixture& f) { f.Image(5).fileOffset = 2100; },
         "Refuse to install Activex.bin: sub image 5 \"image5\" (offset 2100, length 1005) starts inside"},
        {"a name that would forge a log line", 0x02,
         [](Fixture& f) {
             f.Image(4).name = "x\n2026-01-01 00:00:00[update 1]ok";
             f.Image(4).fileLength = 0;
         },
         "Refuse to install Program.bin: sub image 4 \"x\\n2026-01-01 00:00:00[update 1]ok\" (offset"},
        {"customisation archive past the end", 0x02, [](Fixture& f) {
             f.Add(10, "CUSTOM");
             f.Image(10).fileLength = 1 << 20;
         }, "Refuse to install the customisation archive: sub image 10 \"extra10\""},
        {"slave kernel past the end", 0x01, [](Fixture& f) {
             f.Add(12, "SLAVE");
             f.Image(12).fileLength = 1 << 20;
         }, "Refuse to install SlaveKernel.bin: sub image 12 \"extra12\""},
        {"kernel too large for its partition", 0x01, [](Fixture& f) {
             f.Image(3).fileOffset = 4096;
             f.Image(3).fileLength = (1 << 20) + 1;
             f.Add(6, std::string((1 << 20) + 1, 'k'));
         }, "Refuse to write flash: 1048577 bytes do not fit /dev/mtd4 (1048576 bytes)\n"},
        {"package path too long for the flash tools", 0x02,
         [](Fixture& f) { f.path = "/tmp/pkg/" + std::string(60, 'd') + "/Program.bin"; },
         "more than the 63 the command runner takes in one word\n"},
        {"web absent: skipped, the rest installed", 0xa3, [](Fixture& f) { f.Image(5).fileLength = 0; }, nullptr},
        {"configuration entry absent: only cleared anyway", 0x08, [](Fixture& f) { f.Image(2).fileLength = 0; },
         nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_IN_SANDBOX([&] {
            InstallEnv env;
            c.damage(env.pkg);
            StdoutCapture out;
            const int result = env.Install(c.flags, "All.bin");
            const std::string console = out.Take();
            if (c.message != nullptr) {
                EXPECT_EQ(result, -1) << c.what;
                EXPECT_NE(console.find(c.message), std::string::npos) << c.what << "\n" << console;
                EXPECT_TRUE(env.runner.spawns.empty()) << c.what << ": nothing is erased or written";
                for (const std::string& cmd : env.runner.shells)
                    EXPECT_TRUE(cmd == "rm -rf /tmp/oem") << c.what << ": " << cmd;
                EXPECT_TRUE(g_progress.empty()) << c.what;
            } else {
                EXPECT_EQ(result, 0) << c.what << "\n" << console;
            }
        });
    }
    EXPECT_IN_SANDBOX([] {
        InstallEnv env;
        env.pkg.Image(5).fileLength = 0;
        StdoutCapture out;
        EXPECT_EQ(env.Install(0xa3, "All.bin"), 0);
        EXPECT_NE(out.Take().find("the package has no Activex.bin: its partition is left as it is\n"), std::string::npos);
        EXPECT_TRUE(env.Spawned("/usr/sbin/nandwrite -p /dev/mtd5"));
        EXPECT_FALSE(env.Spawned("RUNDIR/busybox flash_eraseall /dev/mtd6"));
    });
}

// The whole request is checked before its first call: a later call's bad
// entry keeps an earlier call from rewriting its partition.
TEST(Installer, ARequestIsCheckedWholeBeforeItsFirstCall)
{
    EXPECT_IN_SANDBOX([] {
        InstallEnv env;
        env.pkg.Image(5).fileOffset = 100; // web, installed by the second call
        env.pkg.Build();
        env.table = UPDATE_OpenPackage(env.pkg.path.c_str());
        env.para.usUpdateType = 0x62;
        env.ctx = UPDATE_INSTALL_S{&env.para, 0, nullptr, env.pkg.path.c_str(), &env.table, env.pkg.crc, nullptr, nullptr};
        StdoutCapture out;
        UPDATE_PLAN_S plan;
        EXPECT_EQ(UPDATE_BuildInstallPlan(&env.ctx, &plan), -1);
        EXPECT_EQ(UPDATE_InstallAll(&env.ctx), -1);
        EXPECT_NE(out.Take().find("Refuse to install Activex.bin: sub image 5"), std::string::npos);
        EXPECT_TRUE(env.runner.spawns.empty());

        env.pkg.Image(5).fileOffset.reset();
        env.pkg.Build();
        env.table = UPDATE_OpenPackage(env.pkg.path.c_str());
        env.ctx.ulPkgCrc = env.pkg.crc;
        EXPECT_EQ(UPDATE_BuildInstallPlan(&env.ctx, &plan), 0);
        EXPECT_TRUE(env.runner.spawns.empty()) << "a plan writes nothing";
    });
}

TEST(Installer, ChecksumIsVerifiedUnlessForced)
{
    EXPECT_IN_SANDBOX([] {
        InstallEnv env;
        env.pkg.Build();
        env.table = UPDATE_OpenPackage(env.pkg.path.c_str());
        env.ctx = UPDATE_INSTALL_S{&env.para, 0x02, "Program.bin", env.pkg.path.c_str(), &env.table, env.pkg.crc + 1, nullptr, nullptr};
        StdoutCapture out;
        EXPECT_EQ(UPDATE_InstallComponent(&env.ctx, nullptr), -4);
        EXPECT_EQ(out.Take(), "update check crc failed.\n");
        EXPECT_EQ(env.runner.shells, (std::vector<std::string>{"rm -rf /tmp/Program.bin /tmp/psResult",
                                                                "rm -rf /tmp/update_rate.log"}));
        EXPECT_TRUE(env.runner.spawns.empty());

        env.para.usForceFlag = 1;
        EXPECT_EQ(UPDATE_InstallComponent(&env.ctx, nullptr), 0);
        EXPECT_TRUE(env.Spawned("/usr/sbin/nandwrite -p /dev/mtd5"));
    });
}

TEST(Installer, IndexesBeyondTheTableFailTheCall)
{
    EXPECT_IN_SANDBOX([] {
        InstallEnv env;
        env.pkg.count = 6; // up to the web image; no updater or customisation entries
        StdoutCapture out;
        EXPECT_EQ(env.Install(0x42), -1);
        EXPECT_EQ(out.Take(), "sub image count 6\nsub image 8 is beyond the package table of 6 entries\n");
        EXPECT_TRUE(env.runner.spawns.empty());
    });
    // Without the hand-over bit the next entry looked at is the customisation archive.
    EXPECT_IN_SANDBOX([] {
        InstallEnv env;
        env.pkg.count = 6;
        StdoutCapture out;
        EXPECT_EQ(env.Install(0x02), -1);
        // the check before the first write finds it: a refused call does not
        // even carry the languages over
        EXPECT_EQ(out.Take(), "sub image count 6\nsub image 10 is beyond the package table of 6 entries\n");
    });
}

TEST(Installer, EmptyUpdaterEntryMeansThisUpdaterInstalls)
{
    EXPECT_IN_SANDBOX([] {
        InstallEnv env; // entry 8 exists but is empty
        StdoutCapture out;
        EXPECT_EQ(env.Install(0x42), 0);
        EXPECT_TRUE(env.Spawned("/usr/sbin/nandwrite -p /dev/mtd5"));
        EXPECT_EQ(std::count(g_progress.begin(), g_progress.end(), 20u), 0);
    });
}

// The package's updater as the installer starts it: it ends with a chosen
// status and, as a relaunched update run does, removes the package file.
class ChildRunner : public RecordingRunner {
public:
    ChildRunner(std::string package, int status) : package_(std::move(package)), status_(status) {}
    int Shell(const char* cmd) override
    {
        const int ret = RecordingRunner::Shell(cmd);
        if (std::string(cmd).rfind(InRunDir("chmod +x RUNDIR/busybox; "), 0) != 0)
            return ret;
        unlink(package_.c_str());
        return ExitedWith(status_);
    }

private:
    std::string package_;
    int status_;
};

TEST(Installer, HandOverRunsThePackagesUpdaterAndRestoresThePackageName)
{
    EXPECT_IN_SANDBOX([] {
        InstallEnv env;
        env.pkg.Add(8, "PACKAGE-UPDATER");
        env.pkg.Build();
        const std::string package = ReadFile(env.pkg.path);
        env.table = UPDATE_OpenPackage(env.pkg.path.c_str());
        env.para.usUpdateType = 0x42;
        env.ctx = UPDATE_INSTALL_S{&env.para, 0x2, "Program.bin", env.pkg.path.c_str(), &env.table, env.pkg.crc, nullptr, nullptr};
        ChildRunner child(env.pkg.path, 5);
        ScopedRunner scoped(child);
        StdoutCapture out;
        EXPECT_EQ(UPDATE_InstallOne(&env.ctx), 5); // the child's exit status
        const std::string console = out.Take();
        EXPECT_EQ(ReadFile(RunFile("busybox")), "PACKAGE-UPDATER");
        const char* launch = "chmod +x RUNDIR/busybox; RUNDIR/busybox update -local /tmp/pkg/ program  -w -loop";
        EXPECT_EQ(child.shells, InRunDir(std::vector<std::string>{"rm -rf /tmp/oem", launch}));
        EXPECT_EQ(access("/tmp/busybox", F_OK), -1) << "nothing of the run at a name in /tmp";
        EXPECT_TRUE(child.spawns.empty());
        EXPECT_EQ(g_progress, std::vector<uint32_t>{20});
        EXPECT_NE(console.find("after encode, szUpdatePara: program  -w\n"), std::string::npos) << console;
        // The hard link kept the package across the child's removal, and has
        // become its name again.
        EXPECT_EQ(ReadFile(env.pkg.path), package);
        EXPECT_EQ(access("/tmp/pkg/lnProgram.bin", F_OK), -1);
        EXPECT_NE(env.Log().find("]create hard link /tmp/pkg//lnProgram.bin success\n"), std::string::npos);
    });
}

TEST(Installer, BoardWithoutAWebSlotHasNoUpdaterEntry)
{
    EXPECT_IN_SANDBOX([] {
        InstallEnv env;
        const BOARD_LAYOUT_S* layout = nullptr;
        ASSERT_EQ(UPDATE_SelectBoardLayoutFor(1, &layout), 0);
        // "web index + 3" is the kernel's entry on this board: never an updater.
        env.pkg.images.pop_back(); // no entry 5, no customisation on this board's reading
        StdoutCapture out;
        EXPECT_EQ(env.Install(0x42), 0);
        EXPECT_TRUE(env.Spawned("/usr/sbin/nandwrite -p /dev/mtd5"));
        EXPECT_EQ(std::count(g_progress.begin(), g_progress.end(), 20u), 0);
        for (const std::string& cmd : env.runner.shells)
            EXPECT_EQ(cmd.find("chmod +x"), std::string::npos) << cmd;
        ASSERT_EQ(UPDATE_SelectBoardLayout(&layout), 0);
    });
}

TEST(Installer, CustomisationBrandsUnlessTheBootLoaderIsInstalled)
{
    EXPECT_IN_SANDBOX([] {
        InstallEnv env;
        env.pkg.Add(7, "LOGO-DATA");
        env.pkg.Add(10, "CUSTOM-ZIP");
        StdoutCapture out;
        EXPECT_EQ(env.Install(0x02), 0);
        out.Take();
        EXPECT_NE(std::find(env.runner.shells.begin(), env.runner.shells.end(),
                            InRunDir("flash_tool w RUNDIR/bootlogo_non.gz")),
                  env.runner.shells.end());
        EXPECT_EQ(ReadFile(RunFile("bootlogo_non.gz")), "LOGO-DATA");
        EXPECT_EQ(ReadFile(RunFile("custom.zip")), "CUSTOM-ZIP");
        for (const char* shared : {"/tmp/bootlogo_non.gz", "/tmp/custom.zip"})
            EXPECT_EQ(access(shared, F_OK), -1) << shared;
        const std::string log = env.Log();
        EXPECT_NE(log.find("]customization length: 10.\n"), std::string::npos);
        EXPECT_NE(log.find("]update UPDATE_LoadCustom.\n"), std::string::npos);
        EXPECT_NE(log.find("]load custom failed.\n"), std::string::npos); // not a zip archive, and the install goes on
        EXPECT_TRUE(env.Spawned("/usr/sbin/nandwrite -p /dev/mtd5"));
    });
    EXPECT_IN_SANDBOX([] {
        InstallEnv env;
        env.pkg.Add(7, "LOGO-DATA");
        env.pkg.Add(10, "CUSTOM-ZIP");
        env.runner.AnswerStatus("flash_tool w", 2);
        StdoutCapture out;
        // the command's exit status, not the raw wait status 2 << 8, whose low
        // 8 bits (the process exit status of the run) would be 0
        EXPECT_EQ(env.Install(0x02), 2);
        EXPECT_NE(env.Log().find("]UPDATE_LoadLogoFile bootlogo_non.gz failed.\n"), std::string::npos);
        EXPECT_TRUE(env.runner.spawns.empty());
    });
    EXPECT_IN_SANDBOX([] {
        InstallEnv env;
        env.pkg.Add(10, "CUSTOM-ZIP");
        StdoutCapture out;
        EXPECT_EQ(env.Install(0x04), 0);
        for (const std::string& cmd : env.runner.shells)
            EXPECT_EQ(cmd.find("flash_tool"), std::string::npos);
        EXPECT_TRUE(env.Spawned("RUNDIR/busybox flash_eraseall /dev/mtd1"));
    });
}

// An empty slot's index belongs to another component: board 6 has no boot
// logo slot, so its archive goes without a logo (sub-image 0 is its boot
// loader); board 1 has no web slot, so it has no archive at all ("web + 5"
// would be entry 5, which the fixture fills).
TEST(Installer, ABoardWithoutALogoOrWebSlotTakesNoOtherComponentForThem)
{
    const struct {
        uint32_t board;
        bool customised;
    } cases[] = {{6, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("board " + std::to_string(c.board));
        EXPECT_IN_SANDBOX([&] {
            InstallEnv env(c.board);
            env.pkg.count = 15;
            env.pkg.Add(10, "CUSTOM-ZIP");
            StdoutCapture out;
            EXPECT_EQ(env.Install(0x02), 0);
            out.Take();
            for (const std::string& cmd : env.runner.shells)
                EXPECT_EQ(cmd.find("flash_tool"), std::string::npos) << cmd;
            EXPECT_EQ(access(RunFile("bootlogo_non.gz").c_str(), F_OK), -1);
            EXPECT_EQ(access(RunFile("custom.zip").c_str(), F_OK) == 0, c.customised);
            if (c.customised) {
                EXPECT_EQ(ReadFile(RunFile("custom.zip")), "CUSTOM-ZIP");
            }
            EXPECT_NE(env.Log().find(c.customised ? "]customization length: 10.\n" : "]customization length: 0.\n"),
                      std::string::npos)
                << env.Log();
            EXPECT_TRUE(env.Spawned("/usr/sbin/nandwrite -p /dev/mtd5"));
        });
    }
}

// The flash tool runner is this executable, copied into the run's own
// directory: what stands at "/tmp/busybox" (a copy, a foreign program, a
// link) is neither used nor touched. A runner an earlier call of the run made
// is kept when it is still that copy byte for byte, and made anew otherwise.
void EarlierRunner(const std::string& bytes)
{
    const std::string runner = RunFile("busybox");
    WriteFile(runner, bytes);
    chmod(runner.c_str(), 0755);
}

TEST(Installer, ToolRunnerIsThisExecutableInTheRunsOwnDirectory)
{
    const struct {
        const char* what;
        std::function<void()> plant; // what is at "/tmp/busybox" or in the run's directory before the call
        bool kept;                   // the runner in the run's directory was kept as it was
    } cases[] = {
        {"a copy at /tmp/busybox", [] { WriteFile("/tmp/busybox", "THE UPDATER"); }, false},
        {"a foreign program at /tmp/busybox", [] { WriteScript("/tmp/busybox", "echo owned"); }, false},
        {"a link at /tmp/busybox", [] {
             WriteFile("/tmp/target", "OTHER");
             symlink("/tmp/target", "/tmp/busybox");
         }, false},
        {"an earlier call's runner", [] { EarlierRunner("THE UPDATER"); }, true},
        {"an earlier call's runner cut short", [] { EarlierRunner("THE UPD"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_IN_SANDBOX([&] {
            InstallEnv env;
            WriteFile("/tmp/self", "THE UPDATER");
            env.platform.selfImage = "/tmp/self";
            c.plant();
            struct stat shared {};
            const bool planted = lstat("/tmp/busybox", &shared) == 0;
            const std::string sharedBytes = planted ? ReadFile("/tmp/busybox") : "";
            const std::string runner = RunFile("busybox");
            struct stat before {};
            const bool existed = lstat(runner.c_str(), &before) == 0;
            StdoutCapture out;
            EXPECT_EQ(env.Install(0x80, "Oem.bin"), 0);
            out.Take();
            struct stat after {};
            ASSERT_EQ(lstat(runner.c_str(), &after), 0);
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(ReadFile(runner), "THE UPDATER");
            EXPECT_EQ(existed && after.st_ino == before.st_ino, c.kept);
            EXPECT_NE(after.st_mode & S_IXUSR, 0u);
            if (planted) {
                struct stat now {};
                ASSERT_EQ(lstat("/tmp/busybox", &now), 0);
                EXPECT_EQ(now.st_ino, shared.st_ino) << "what stands at /tmp/busybox is left alone";
                EXPECT_EQ(ReadFile("/tmp/busybox"), sharedBytes);
            }
            if (access("/tmp/target", F_OK) == 0) {
                EXPECT_EQ(ReadFile("/tmp/target"), "OTHER");
            }
            EXPECT_TRUE(env.runner.shells.size() == 1 && env.runner.shells[0] == "rm -rf /tmp/oem")
                << "nothing copied through the shell";
        });
    }
    // An executable that cannot read itself cannot make the runner: the plan refuses.
    EXPECT_IN_SANDBOX([] {
        InstallEnv env;
        env.platform.selfImage = "/tmp/no-such-image";
        StdoutCapture out;
        EXPECT_EQ(env.Install(0x02), -1);
        EXPECT_NE(out.Take().find("Refuse to install: the flash tool runner cannot be copied from this executable"),
                  std::string::npos);
        EXPECT_TRUE(env.runner.spawns.empty());
    });
}

TEST(Installer, OemAloneWritesNothingAndKillsNoCollector)
{
    update_test::SandboxOptions options;
    options.fakeProc = true;
    EXPECT_IN_SANDBOX(
        [] {
            WriteFile("/proc/mtd", "dev:    size   erasesize  name\nmtd0: 00c0000 00020000 \"uboot\"\n"
                                   "mtd1: 00080000 00020000 \"env\"\n");
            for (const uint32_t flags : {0x80u, 0x10u}) {
                InstallEnv env;
                StdoutCapture out;
                EXPECT_EQ(env.Install(flags, "x"), 0);
                const bool killed = std::find(env.runner.shells.begin(), env.runner.shells.end(),
                                              "killall -9 jffs2_gcd_mtd1") != env.runner.shells.end();
                EXPECT_EQ(killed, flags == 0x10u) << flags; // 0x10 is among the writing components
                EXPECT_TRUE(env.runner.spawns.empty());
                EXPECT_EQ(g_progress, (std::vector<uint32_t>{60, 65, 70, 80, 85, 90, 95}));
            }
        },
        options);
}

} // namespace
