#include "install/install.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/status.h"
#include "base/text.h"
#include "flash/layout.h"
#include "package/builder.h"
#include "support/fakes.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
    EXPECT_STREQ(UPDATE_CATALOGUE[6], "Update.bin");
    EXPECT_STREQ(UPDATE_CATALOGUE[11], "TvConfig.bin");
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

// The surroundings of an install call in the sandbox: board 7, a recording
// runner with a root file system of the "other" kind, a fake clock, the
// flash tool runner in place, and a spy on the progress values.
std::vector<uint32_t> g_progress;
void RecordProgress(uint32_t* percent) { g_progress.push_back(*percent); }

struct InstallEnv {
    RecordingRunner runner;
    FakeClock clock;
    ScopedRunner scopedRunner{runner};
    ScopedClock scopedClock{clock};
    UPDATE_PARA_S para{};
    Fixture pkg;
    UPDATE_SUBIMG_TABLE_S table;
    UPDATE_INSTALL_S ctx{};

    InstallEnv()
    {
        const BOARD_LAYOUT_S* layout = nullptr;
        UPDATE_SelectBoardLayout(&layout);
        runner.AnswerOutput("cat /proc/cmdline", "console=ttyAMA0 root=/dev/ubiblock0_0 rootfstype=ubifs\n");
        WriteScript("/tmp/busybox");
        g_progress.clear();
        UPDATE_SetProgressMerge(RecordProgress);
        UPDATE_OpenLog();
    }
    ~InstallEnv()
    {
        UPDATE_SetProgressMerge(nullptr);
        UPDATE_CloseLog();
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
        ctx = UPDATE_INSTALL_S{&para, flags, "Program.bin", pkg.path.c_str(), &table, pkg.crc};
        return UPDATE_InstallComponent(&ctx, &link);
    }
    bool Spawned(const std::string& prefix) const
    {
        return std::any_of(runner.spawns.begin(), runner.spawns.end(),
                           [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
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
            "/tmp/busybox flash_eraseall /dev/mtd4",
            "/usr/sbin/nandwrite -p /dev/mtd4 -g 6098 -l 1003 -m /tmp/pkg/Program.bin",
            "/tmp/busybox flash_eraseall /dev/mtd5",
            "/usr/sbin/nandwrite -p /dev/mtd5 -g 7101 -l 1004 -m /tmp/pkg/Program.bin",
            "/tmp/busybox flash_eraseall /dev/mtd6",
            "/usr/sbin/nandwrite -p /dev/mtd6 -g 8105 -l 1005 -m /tmp/pkg/Program.bin",
        };
        EXPECT_EQ(env.runner.spawns, expected);
        EXPECT_EQ(g_progress, (std::vector<uint32_t>{60, 65, 70, 80, 85}));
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
            EXPECT_EQ(g_progress, (std::vector<uint32_t>{60, 65, 70, 80, 85}));
            EXPECT_FALSE(env.Spawned("/usr/sbin/nandwrite"));
            if (kind.remount != nullptr) {
                EXPECT_NE(std::find(env.runner.shells.begin(), env.runner.shells.end(), kind.remount),
                          env.runner.shells.end());
                EXPECT_TRUE(env.Spawned("/tmp/busybox flash_eraseall /dev/mtd3"));
            } else {
                EXPECT_NE(console.find("remount nothing\nloading config....\n"), std::string::npos) << console;
                EXPECT_NE(std::find(env.runner.shells.begin(), env.runner.shells.end(), "rm -rf /var/runtime/*"),
                          env.runner.shells.end());
            }
        });
    }
}

TEST(Installer, FailedKernelWriteEndsButFailedWebWriteGoesOn)
{
    EXPECT_IN_SANDBOX([] {
        InstallEnv env;
        env.runner.AnswerStatus("/usr/sbin/nandwrite -p /dev/mtd4", 1);
        StdoutCapture out;
        EXPECT_EQ(env.Install(0x23), -1);
        EXPECT_FALSE(env.Spawned("/tmp/busybox flash_eraseall /dev/mtd5"));
        EXPECT_TRUE(g_progress.empty());
        EXPECT_NE(env.Log().find("]update uImage failed.\n"), std::string::npos);
    });
    EXPECT_IN_SANDBOX([] {
        InstallEnv env;
        env.runner.AnswerStatus("/usr/sbin/nandwrite -p /dev/mtd6", 1);
        StdoutCapture out;
        EXPECT_EQ(env.Install(0x2c), 0);
        EXPECT_TRUE(env.Spawned("/tmp/busybox flash_eraseall /dev/mtd1")); // the boot loader still follows
        EXPECT_EQ(g_progress, (std::vector<uint32_t>{60, 65, 70, 80, 85}));
    });
}

TEST(Installer, ChecksumIsVerifiedUnlessForced)
{
    EXPECT_IN_SANDBOX([] {
        InstallEnv env;
        env.pkg.Build();
        env.table = UPDATE_OpenPackage(env.pkg.path.c_str());
        env.ctx = UPDATE_INSTALL_S{&env.para, 0x02, "Program.bin", env.pkg.path.c_str(), &env.table, env.pkg.crc + 1};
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
        // the language step runs first; this recorder has no capability file
        EXPECT_EQ(out.Take(), "sub image count 6\n/var/devcap/devcap.xml inexistence\n"
                              "sub image 10 is beyond the package table of 6 entries\n");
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

TEST(Installer, CustomisationBrandsUnlessTheBootLoaderIsInstalled)
{
    EXPECT_IN_SANDBOX([] {
        InstallEnv env;
        env.pkg.Add(7, "LOGO-DATA");
        env.pkg.Add(10, "CUSTOM-ZIP");
        StdoutCapture out;
        EXPECT_EQ(env.Install(0x02), 0);
        out.Take();
        EXPECT_NE(std::find(env.runner.shells.begin(), env.runner.shells.end(), "flash_tool w /tmp/bootlogo_non.gz"),
                  env.runner.shells.end());
        EXPECT_EQ(ReadFile("/tmp/bootlogo_non.gz"), "LOGO-DATA");
        EXPECT_EQ(ReadFile("/tmp/custom.zip"), "CUSTOM-ZIP");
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
        EXPECT_TRUE(env.Spawned("/tmp/busybox flash_eraseall /dev/mtd1"));
    });
}

TEST(Installer, ToolRunnerIsLinkedOrCopiedWhenMissing)
{
    EXPECT_IN_SANDBOX([] {
        InstallEnv env;
        unlink("/tmp/busybox");
        WriteScript("/tmp/update");
        int ret = 0;
        {
            StdoutCapture out;
            ret = env.Install(0x80, "Oem.bin");
        }
        EXPECT_EQ(ret, 0);
        EXPECT_NE(std::find(env.runner.shells.begin(), env.runner.shells.end(), "ln -s /tmp/update /tmp/busybox"),
                  env.runner.shells.end());

        // Without "/tmp/update" the runner is a copy of this executable; a
        // path of 64 characters or more cannot be read into the record and
        // fails the call. Which branch runs depends on where the build lives.
        unlink("/tmp/update");
        env.runner.AnswerStatus("cp  -f ", 1);
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
        const size_t shellsBefore = env.runner.shells.size();
        StdoutCapture out;
        ret = env.Install(0x80, "Oem.bin");
        const std::string console = out.Take();
        if (strlen(self) < 64) {
            EXPECT_EQ(ret, 1);
            EXPECT_EQ(env.runner.shells.back(), std::string("cp  -f ") + UPDATE_ShellQuote(self).c_str() + " /tmp/busybox");
            EXPECT_NE(console.find("exec cmd cp  -f "), std::string::npos) << console;
        } else {
            EXPECT_EQ(ret, -1);
            for (size_t i = shellsBefore; i < env.runner.shells.size(); ++i)
                EXPECT_EQ(env.runner.shells[i].find("cp  -f "), std::string::npos) << env.runner.shells[i];
            EXPECT_NE(console.find("read update link failed, error: File name too long"), std::string::npos)
                << console;
        }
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
                EXPECT_EQ(g_progress, (std::vector<uint32_t>{60, 65, 70, 80, 85}));
            }
        },
        options);
}

} // namespace
