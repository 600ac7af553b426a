#include "fetch/debug_image.h"

#include "base/log.h"
#include "base/package_key.h"
#include "base/paths.h"
#include "base/runner.h"
#include "base/status.h"
#include "flash/layout.h"
#include "flash/memflash.h"
#include "flash/tool_double.h"
#include "package/signature.h"
#include "package/signer.h"
#include "support/fakes.h"
#include "support/sandbox.h"
#include "support/test_key.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace update_test;

TEST(FindImage, FirstTableRowWhoseBitIsSet)
{
    const struct {
        uint32_t mask;
        const char* file; // nullptr: no image
        PART_SLOT_E slot;
    } cases[] = {
        {0x1, "uImage", PART_KERNEL},
        {0x3, "uImage", PART_KERNEL}, // kernel before program
        {0x42, "program.img", PART_PROGRAM},
        {0x24, "activex.img", PART_WEB}, // web before the boot loader
        {0x4, "u-boot.bin", PART_UBOOT},
        {0x700, "u-boot_slave.bin", PART_UBOOT_SLAVE},
        {0x600, "uImage_slave", PART_KERNEL_SLAVE},
        {0x400, "program_slave.img", PART_PROGRAM_SLAVE},
        {0x8, nullptr, PART_SLOT_COUNT},  // configuration
        {0x848, nullptr, PART_SLOT_COUNT}, // configuration, TV configuration, hand-over
        {0x90, nullptr, PART_SLOT_COUNT}, // boot logo, OEM
    };
    for (const auto& c : cases) {
        const UPDATE_COMPONENT_S* image = UPDATE_FindImage(c.mask);
        if (c.file == nullptr) {
            EXPECT_EQ(image, nullptr) << std::hex << c.mask;
            continue;
        }
        ASSERT_NE(image, nullptr) << std::hex << c.mask;
        EXPECT_STREQ(image->pszImage, c.file);
        EXPECT_EQ(std::string(image->pszImageLocal), std::string("/tmp/") + c.file);
        EXPECT_EQ(image->eSlot, c.slot);
    }
}

// Notes the progress file at every command, so that the order of progress
// reports and commands shows.
class ProbingRunner : public RecordingRunner {
public:
    std::vector<std::string> progressAt;
    int Shell(const char* cmd) override
    {
        progressAt.push_back(ReadFile(UPDATE_RATE_FILE));
        return RecordingRunner::Shell(cmd);
    }
    pid_t Spawn(char* const argv[], void (*execFailed)(int)) override
    {
        progressAt.push_back(ReadFile(UPDATE_RATE_FILE));
        return RecordingRunner::Spawn(argv, execFailed);
    }
};

// Board 7 with small stand-ins for its partitions; runs in a sandbox.
struct DebugEnv {
    ProbingRunner runner;
    FakeClock clock;
    MemFlash flash;
    ToolEffects tools{flash}; // what the flash tools the runner starts do to it
    ScopedRunner scopedRunner{runner};
    ScopedClock scopedClock{clock};
    ScopedDeviceIo scopedDev{flash};
    std::string console;

    DebugEnv()
    {
        const BOARD_LAYOUT_S* layout = nullptr;
        EXPECT_EQ(UPDATE_SelectBoardLayoutFor(7, &layout), 0);
        for (int i = 1; i <= 11; ++i)
            flash.AddNand("/dev/mtd" + std::to_string(i), 64 * 2048, 16 * 2048, 2048);
        runner.onSpawn = std::ref(tools);
        UPDATE_ClearStatus();
        UPDATE_ResetDaemonsStopped();
        mkdir("/tmp/usb", 0755);
        EXPECT_EQ(UPDATE_OpenLog(), 0);
    }
    ~DebugEnv() { UPDATE_CloseLog(); }
    int Load(const UPDATE_PARA_S& para)
    {
        StdoutCapture out;
        const int ret = UPDATE_FetchImage(&para);
        console = out.Take();
        return ret;
    }
    std::string Log() const { return ReadFile(UPDATE_LOG_FILE); }
};

UPDATE_PARA_S Request(uint16_t type, uint16_t trans, const char* path = nullptr, const char* remote = "10.0.0.1")
{
    UPDATE_PARA_S para{};
    para.usUpdateType = type;
    para.usTransType = trans;
    para.usDebugFlag = 1;
    para.szRemote.Set(remote);
    para.szUser.Set("admin");
    para.szPassword.Set("pqmzw");
    if (path != nullptr) {
        para.usPathFlag = 1;
        para.szPath.Set(path);
    }
    return para;
}

TEST(FetchImage, FetchesByEachWayAndWritesThePartition)
{
    struct Case {
        const char* name;
        UPDATE_PARA_S para;
        const char* local; // where the image is (a fetch brings it there)
        std::vector<std::string> shells;
        const char* shownCmd; // in the log; nullptr: nothing fetched
        std::vector<std::string> spawns;
    };
    UPDATE_PARA_S odd = Request(UPDATE_TYPE_KERNEL, UPDATE_TRANS_FTP, "a b", "10.0.0.7");
    odd.szUser.Set("us er");
    odd.szPassword.Set("p'w;reboot");
    const std::vector<Case> cases = {
        {"tftp with a path", Request(UPDATE_TYPE_PROGRAM, UPDATE_TRANS_TFTP, "img", "10.0.0.5"), "/tmp/program.img",
         {"killall daemon core", "tftp -g -r img/program.img -l /tmp/program.img 10.0.0.5 -b 8192"},
         "loading cmd: tftp -g -r img/program.img -l /tmp/program.img 10.0.0.5 -b 8192",
         {"/bin/busybox flash_eraseall /dev/mtd5", "/usr/sbin/nandwrite -o /dev/mtd5 -g 0 -l 3000 -m /tmp/program.img"}},
        {"ftp without a path", Request(UPDATE_TYPE_UBOOT, UPDATE_TRANS_FTP), "/tmp/u-boot.bin",
         {"killall daemon core", "ftpget -u admin -p pqmzw 10.0.0.1 /tmp/u-boot.bin u-boot.bin"},
         "loading cmd: ftpget -u admin -p '***' 10.0.0.1 /tmp/u-boot.bin u-boot.bin",
         {"/bin/busybox flash_eraseall /dev/mtd1", "/usr/sbin/nandwrite -p /dev/mtd1 -g 0 -l 3000 -m /tmp/u-boot.bin"}},
        {"ftp with values a shell would read", odd, "/tmp/uImage",
         {"killall daemon core", "ftpget -u 'us er' -p 'p'\\''w;reboot' 10.0.0.7 /tmp/uImage 'a b/uImage'"},
         "loading cmd: ftpget -u 'us er' -p '***' 10.0.0.7 /tmp/uImage 'a b/uImage'",
         {"/bin/busybox flash_eraseall /dev/mtd4", "/usr/sbin/nandwrite -p /dev/mtd4 -g 0 -l 3000 -m /tmp/uImage"}},
        {"local, in place", Request(UPDATE_TYPE_KERNEL | UPDATE_TYPE_PROGRAM, UPDATE_TRANS_LOCAL, "/tmp/usb"),
         "/tmp/usb/uImage", {"killall daemon core"}, nullptr,
         {"/bin/busybox flash_eraseall /dev/mtd4", "/usr/sbin/nandwrite -p /dev/mtd4 -g 0 -l 3000 -m /tmp/usb/uImage"}},
        {"cloud without a path: the image must be in /tmp", Request(UPDATE_TYPE_SLAVE_PROGRAM, UPDATE_TRANS_CLOUD),
         "/tmp/program_slave.img", {"killall daemon core"}, nullptr,
         {"/bin/busybox flash_eraseall /dev/mtd11",
          "/usr/sbin/nandwrite -p /dev/mtd11 -g 0 -l 3000 -m /tmp/program_slave.img"}},
    };
    for (const Case& c : cases) {
        EXPECT_IN_SANDBOX([&] {
            DebugEnv env;
            WriteFile(c.local, std::string(3000, 'k'));
            env.runner.Serve(c.local, std::string(3000, 'k'));
            EXPECT_EQ(env.Load(c.para), 0) << c.name << "\n" << env.console;
            EXPECT_EQ(env.runner.shells, c.shells) << c.name;
            EXPECT_EQ(env.runner.spawns, c.spawns) << c.name;
            // 5 before the daemons stop, 10 before the fetch, 40 before the write.
            std::vector<std::string> progress = {"5", "10", "40", "40"};
            if (c.shownCmd == nullptr)
                progress.erase(progress.begin() + 1);
            EXPECT_EQ(env.runner.progressAt, progress) << c.name;
            const std::string log = env.Log();
            if (c.shownCmd != nullptr) {
                EXPECT_NE(log.find(std::string("]") + c.shownCmd + "\n"), std::string::npos) << c.name << "\n" << log;
                EXPECT_NE(log.find("]loadinging....\n"), std::string::npos);
                EXPECT_NE(log.find("]loading done!\n"), std::string::npos);
                EXPECT_EQ(env.console.rfind("\nBegin write flash", 0), 0u) << env.console;
                EXPECT_EQ(log.find(c.para.szPassword.c_str()), std::string::npos) << "password in the log";
            } else {
                EXPECT_EQ(log.find("loadinging"), std::string::npos);
            }
        });
    }
}

TEST(FetchImage, NothingIsErasedThatCannotBeWritten)
{
    const std::string longDir = "/tmp/usb/" + std::string(51, 'd');
    const std::string longImage = longDir + "/uImage";
    struct Case {
        const char* name;
        UPDATE_PARA_S para;
        std::string local; // "" none
        size_t size;
        std::string message;
        bool fetched;
    };
    const std::vector<Case> cases = {
        {"no image for the configuration", Request(UPDATE_TYPE_CONFIG | UPDATE_TYPE_TVCONFIG, UPDATE_TRANS_TFTP), "", 0,
         "not support this type, please check you param!\n", false},
        {"a missing local file", Request(UPDATE_TYPE_KERNEL, UPDATE_TRANS_LOCAL, "/tmp/usb"), "", 0,
         "image file /tmp/usb/uImage cannot be examined: No such file or directory; nothing written\n", true},
        {"an empty image", Request(UPDATE_TYPE_KERNEL, UPDATE_TRANS_LOCAL, "/tmp/usb"), "/tmp/usb/uImage", 0,
         "Refuse to write flash: nothing to write to /dev/mtd4 (length 0)\n", true},
        {"a directory", Request(UPDATE_TYPE_KERNEL, UPDATE_TRANS_LOCAL, "/tmp"), "", 0,
         "image file /tmp/uImage is not a file; nothing written\n", true},
        {"one byte more than the partition", Request(UPDATE_TYPE_UBOOT, UPDATE_TRANS_TFTP), "/tmp/u-boot.bin",
         64 * 2048 + 1, "Refuse to write flash: 131073 bytes do not fit /dev/mtd1 (131072 bytes)\n", true},
        {"a path the flash tool cannot take", Request(UPDATE_TYPE_KERNEL, UPDATE_TRANS_LOCAL, longDir.c_str()),
         longImage, 10,
         "Refuse to write flash: \"" + longImage + "\" is " + std::to_string(longImage.size()) +
             " characters, more than the 63 the command runner takes in one word\n",
         true},
    };
    for (const Case& c : cases) {
        EXPECT_IN_SANDBOX([&] {
            DebugEnv env;
            if (std::string(c.name) == "a directory")
                mkdir("/tmp/uImage", 0755);
            if (!c.local.empty()) {
                mkdir(c.local.substr(0, c.local.rfind('/')).c_str(), 0755);
                WriteFile(c.local, std::string(c.size, 'x'));
                env.runner.Serve(c.local, std::string(c.size, 'x'));
            }
            EXPECT_EQ(env.Load(c.para), -1) << c.name;
            EXPECT_NE(env.console.find(c.message), std::string::npos) << c.name << "\n" << env.console;
            EXPECT_TRUE(env.runner.spawns.empty()) << c.name << ": nothing may be erased";
            EXPECT_EQ(env.console.find("update uImage failed."), std::string::npos) << c.name;
            if (!c.fetched) {
                EXPECT_TRUE(env.runner.commands.empty()) << c.name;
            }
        });
    }
    // The whole partition is room enough.
    EXPECT_IN_SANDBOX([] {
        DebugEnv env;
        env.runner.Serve("/tmp/u-boot.bin", std::string(64 * 2048, 'x'));
        EXPECT_EQ(env.Load(Request(UPDATE_TYPE_UBOOT, UPDATE_TRANS_TFTP)), 0) << env.console;
    });
}

TEST(FetchImage, FailuresOfTheFetchAndOfTheWriter)
{
    EXPECT_IN_SANDBOX([] {
        DebugEnv env;
        env.runner.AnswerStatus("tftp ", 1);
        EXPECT_EQ(env.Load(Request(UPDATE_TYPE_KERNEL, UPDATE_TRANS_TFTP)), -1);
        EXPECT_EQ(env.console, "\nfetching uImage failed 6 times, the last time: exit status 1\n"
                               "load image file failed! please try again!\n");
        EXPECT_EQ(env.runner.shells.size(), 7u) << "the daemons' stop and six attempts";
        EXPECT_EQ(env.clock.sleeps, (std::vector<unsigned>{1, 1, 2, 4, 8, 16})) << "the daemons' stop, then the pauses";
        EXPECT_TRUE(env.runner.spawns.empty());
        EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "10");
    });
    const struct {
        const char* failing;
        int status;
        int result;
        size_t spawns;
    } writers[] = {
        {"/usr/sbin/nandwrite", 1, -1, 11}, // ten write attempts after the erase
        {"/bin/busybox flash_eraseall", 3, 3, 1},
    };
    for (const auto& w : writers) {
        EXPECT_IN_SANDBOX([&] {
            DebugEnv env;
            env.runner.AnswerStatus(w.failing, w.status);
            WriteFile("/tmp/usb/program.img", "program");
            EXPECT_EQ(env.Load(Request(UPDATE_TYPE_PROGRAM, UPDATE_TRANS_LOCAL, "/tmp/usb")), w.result) << w.failing;
            EXPECT_EQ(env.runner.spawns.size(), w.spawns) << w.failing;
            // The same words for every image.
            EXPECT_NE(env.console.find("update uImage failed.\n"), std::string::npos) << env.console;
        });
    }
}

// With a key built in, a debug image is written only under a good signature
// from the image's own place: by tftp the remote name with ".sig" into
// "/tmp/NAME.sig", in place beside the image. A refused image fetched by
// tftp is removed, and nothing is erased.
TEST(FetchImage, WithAKeyOnlyASignedImageIsWritten)
{
    EXPECT_IN_SANDBOX([] {
        TempDir dir;
        const TestKey key = MakeTestKey(dir, "key");
        UPDATE_SetPackageKey(key.publicPem.c_str());
        {
            DebugEnv env;
            WriteFile("/tmp/uImage", std::string(3000, 'k')); // as the tftp double leaves it
            const std::string sigFetch = "mkdir -p /tmp;tftp -g -r img/uImage.sig -l /tmp/uImage.sig 10.0.0.1 -b 8192 "
                                         "2>>/var/log/update.log";
            env.runner.AnswerStatus(sigFetch, 1); // the server has no signature
            EXPECT_EQ(env.Load(Request(UPDATE_TYPE_KERNEL, UPDATE_TRANS_TFTP, "img")), UPDATE_SIGNATURE_REFUSED);
            EXPECT_NE(env.console.find("loading uImage.sig....\nfetching img/uImage.sig failed 6 times, the last time: "
                                       "exit status 1\nimage signature /tmp/uImage.sig refused: missing\n"),
                      std::string::npos)
                << env.console;
            EXPECT_EQ(std::count(env.runner.shells.begin(), env.runner.shells.end(), sigFetch), 6);
            EXPECT_TRUE(env.runner.spawns.empty()) << "nothing may be erased";
            struct stat st;
            EXPECT_NE(stat("/tmp/uImage", &st), 0) << "the refused image is removed";
        }
        for (const bool good : {false, true}) {
            DebugEnv env;
            WriteFile("/tmp/usb/program.img", std::string(3000, 'p'));
            const TestKey signer = good ? key : MakeTestKey(dir, "other");
            ASSERT_EQ(package::SignPackage("/tmp/usb/program.img", signer.privatePath, "/tmp/usb/program.img.sig"), "");
            const int ret = env.Load(Request(UPDATE_TYPE_PROGRAM, UPDATE_TRANS_LOCAL, "/tmp/usb"));
            if (good) {
                EXPECT_EQ(ret, 0) << env.console;
                EXPECT_NE(env.console.find("image signature /tmp/usb/program.img.sig good\n"), std::string::npos);
                EXPECT_EQ(env.runner.spawns.size(), 2u) << "erase and write";
            } else {
                EXPECT_EQ(ret, UPDATE_SIGNATURE_REFUSED);
                EXPECT_NE(env.console.find("refused: does not match this package and key"), std::string::npos)
                    << env.console;
                EXPECT_TRUE(env.runner.spawns.empty());
            }
            EXPECT_EQ(ReadFile("/tmp/usb/program.img").size(), 3000u) << "an image in place is never removed";
        }
        UPDATE_SetPackageKey("");
    });
}

TEST(GetFileSize, SizeOrMinusOne)
{
    TempDir dir;
    WriteFile(dir / "f", std::string(1234, 'a'));
    EXPECT_EQ(UPDATE_GetFileSize((dir / "f").c_str()), 1234);
    EXPECT_EQ(UPDATE_GetFileSize((dir / "none").c_str()), -1);
}

} // namespace
