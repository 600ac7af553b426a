#include "oem/oem.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/rundir.h"
#include "support/fakes.h"
#include "support/sandbox.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace update_test;

// The canned nvram lines are filed under these command texts, so they must match what the adapting
// code pipes; a changed grep there needs the same change here.
constexpr const char* kDeviceSerial = "cat /proc/nvram | grep DEVICE_SERIAL_NUMBER";
constexpr const char* kMac = "cat /proc/nvram | grep MAC_ADDRESS";
constexpr const char* kBoardSerial = "cat /proc/nvram | grep BOARD_SERIAL_NUMBER";

// A recorder whose nvram view shows these lines (empty: the key is not there).
struct Nvram {
    // The newline at the end takes part in the result: a device line that has one brings it along,
    // even into a CRLF file, and a device line without one leaves the package's own line end in
    // place.
    std::string deviceSerial = "DEVICE_SERIAL_NUMBER:SN-DEVICE-7\n";
    std::string mac = "MAC_ADDRESS:00:1a:2b:3c:4d:5e\n";
    std::string boardSerial = "BOARD_SERIAL_NUMBER:BSN-DEVICE\n";
    void AnswerOn(RecordingRunner* runner) const
    {
        runner->AnswerOutput(kDeviceSerial, deviceSerial);
        runner->AnswerOutput(kMac, mac);
        runner->AnswerOutput(kBoardSerial, boardSerial);
    }
};

TEST(ManuInfo, TheDeviceKeepsItsSerialNumbersAndMacAddress)
{
    // "NOTE:" and 506 letters make 511 characters, so MAC_ADDRESS begins exactly where a reader
    // with a 512-byte buffer would start its next piece. Taken for the start of a line, it would
    // be replaced by the device's address.
    const std::string longNote = "NOTE:" + std::string(506, 'a') + "MAC_ADDRESS:in the middle\n";
    const struct {
        const char* what;
        // Empty braces take the default lines above; three strings replace device serial, MAC
        // address and board serial, in that order.
        Nvram nvram;
        std::string package;
        // A key is matched as the beginning of a line and the whole line is replaced, which is why
        // MAC_ADDRESS_2 turns into the device's MAC_ADDRESS line. The zero-byte case passes the
        // length 11 (8 + 1 + 1 + 1), since a string built from the bare literal would end at the
        // zero.
        std::string adapted;
    } cases[] = {
        {"both device keys present", {},
         "DEVICE_SERIAL_NUMBER:A1\nVENDOR:X\nMAC_ADDRESS:00:00:00:00:00:01\n",
         "DEVICE_SERIAL_NUMBER:SN-DEVICE-7\nVENDOR:X\nMAC_ADDRESS:00:1a:2b:3c:4d:5e\n"},
        {"a key the device does not show", {"DEVICE_SERIAL_NUMBER:SN-DEVICE-7\n", "MAC_ADDRESS:00:1a:2b:3c:4d:5e\n", ""},
         "BOARD_SERIAL_NUMBER:BSN-PACKAGE\nMAC_ADDRESS:1\n",
         "BOARD_SERIAL_NUMBER:BSN-PACKAGE\nMAC_ADDRESS:00:1a:2b:3c:4d:5e\n"},
        {"a key without a colon", {}, "VENDOR:X\nMAC_ADDRESS\nMODEL:Y\n",
         "VENDOR:X\nMAC_ADDRESS:00:1a:2b:3c:4d:5e\nMODEL:Y\n"},
        {"a key that begins with a device key", {}, "MAC_ADDRESS_2:00:00:00:00:00:02\n",
         "MAC_ADDRESS:00:1a:2b:3c:4d:5e\n"},
        {"CRLF lines keep theirs", {}, "VENDOR:X\r\nDEVICE_SERIAL_NUMBER:A1\r\n",
         "VENDOR:X\r\nDEVICE_SERIAL_NUMBER:SN-DEVICE-7\n"},
        {"the last line without its end", {}, "VENDOR:X\nBOARD_SERIAL_NUMBER:B", "VENDOR:X\nBOARD_SERIAL_NUMBER:BSN-DEVICE\n"},
        {"a device line without its end", {"DEVICE_SERIAL_NUMBER:SN-LAST", "", ""},
         "DEVICE_SERIAL_NUMBER:A1\r\nVENDOR:X\r\n", "DEVICE_SERIAL_NUMBER:SN-LAST\r\nVENDOR:X\r\n"},
        {"a line longer than 511 characters stays whole", {}, longNote + "VENDOR:X\n", longNote + "VENDOR:X\n"},
        {"a zero byte is copied", {}, std::string("VENDOR:X\0Y\n", 11), std::string("VENDOR:X\0Y\n", 11)},
    };
    for (const auto& c : cases) {
        TempDir dir;
        RecordingRunner runner;
        ScopedRunner scoped(runner);
        c.nvram.AnswerOn(&runner);
        WriteFile(dir / "manuinfo.txt", c.package);
        StdoutCapture out;
        EXPECT_EQ(UPDATE_AdaptManuInfo((dir / "manuinfo.txt").c_str(), (dir / "manuinfoTmp.txt").c_str()), 0) << c.what;
        EXPECT_EQ(out.Take(), "");
        EXPECT_EQ(ReadFile(dir / "manuinfoTmp.txt"), c.adapted) << c.what;
        // front() on an empty vector is undefined, so the test has to stop here if nothing was
        // recorded.
        ASSERT_FALSE(runner.shells.empty());
        EXPECT_EQ(runner.shells.front(), "rm -rf " + (dir / "manuinfoTmp.txt")) << c.what;
    }
}

TEST(ManuInfo, UnreadableSourceOrUnwritableTargetFails)
{
    TempDir dir;
    RecordingRunner runner;
    ScopedRunner scoped(runner);
    WriteFile(dir / "manuinfo.txt", "VENDOR:X\n");
    {
        // The inner scope ends this capture before the next one starts.
        StdoutCapture out;
        EXPECT_EQ(UPDATE_AdaptManuInfo((dir / "none.txt").c_str(), (dir / "out.txt").c_str()), -1);
        EXPECT_EQ(out.Take(), "Read MaunInfoFile: " + (dir / "none.txt") + " failed\n");
    }
    StdoutCapture out;
    EXPECT_EQ(UPDATE_AdaptManuInfo((dir / "manuinfo.txt").c_str(), (dir / "no/such/dir.txt").c_str()), -1);
    EXPECT_EQ(out.Take(), "Write MaunInfoFile: " + (dir / "no/such/dir.txt") + " failed\n");
}

// The archive in the run's own directory, where the installer extracts it:
// its path.
std::string PlaceArchive(const std::vector<ZipEntry>& entries)
{
    UPDATE_RUN_FILE_T path;
    EXPECT_TRUE(UPDATE_RunFile(UPDATE_RUN_CUSTOM_ARCHIVE, &path));
    WriteFile(path.c_str(), MakeZip(entries));
    return path.c_str();
}

std::string RunDir() { return UPDATE_RunDir(); }

struct CustomEnv {
    // Declared before the scope that refers to it, so that it is destroyed after that scope.
    RecordingRunner runner;
    ScopedRunner scoped{runner};
    CustomEnv()
    {
        Nvram{}.AnswerOn(&runner);
        UPDATE_OpenLog();
    }
    ~CustomEnv() { UPDATE_CloseLog(); }
    std::string Log() const { return ReadFile(UPDATE_LOG_FILE); }
};

TEST(CustomArchive, EveryPartIsUnpackedAndLoadedAndOneFailingStopsNoOther)
{
    EXPECT_IN_SANDBOX([] {
        CustomEnv env;
        ZipEntry manuinfo = ZipFile("oem/manuinfo.txt", "DEVICE_SERIAL_NUMBER:PKG\nVENDOR:X\n");
        manuinfo.deflate = true;
        const std::string archive =
            PlaceArchive({ZipDir("oem/"), manuinfo, ZipFile("oem/cfginfo.txt", "@@\r\nE_CONFIG_VER:1.00\r\n$$\r\n"),
                          ZipFile("oem/bootlogo_non.gz", "LOGO"), ZipFile("oem/res.zip", "RES")});
        // what stands at "/tmp/oem" is not unpacked into
        mkdir("/tmp/elsewhere", 0755);
        WriteFile("/tmp/elsewhere/keep", "KEEP");
        ASSERT_EQ(symlink("/tmp/elsewhere", UPDATE_OEM_DIR), 0);
        env.runner.AnswerStatus("loadtools ", 1);
        env.runner.AnswerStatus("flash_tool ", 2);
        StdoutCapture out;
        EXPECT_EQ(UPDATE_LoadCustom(archive.c_str()), 0);
        out.Take();
        const std::string run = RunDir();
        const std::vector<std::string> expected = {
            "rm -rf /tmp/oem/manuinfoTmp.txt",
            "loadtools /tmp/oem/manuinfoTmp.txt ManuInfo",
            "loadtools /tmp/oem/cfginfo.txt CfgInfo",
            "mv /tmp/oem/bootlogo_non.gz " + run + "/",
            "flash_tool w " + run + "/bootlogo_non.gz",
            "cd /tmp/oem;rm -f " + run + "/res_compress.tar.gz;tar zcvf " + run + "/res_compress.tar.gz res.zip;cd -",
            "flash_tool w " + run + "/res_compress.tar.gz",
        };
        EXPECT_EQ(env.runner.shells, expected);
        struct stat st {};
        ASSERT_EQ(lstat(UPDATE_OEM_DIR, &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << "the run's own folder";
        EXPECT_EQ(ReadFile("/tmp/oem/cfginfo.txt"), "@@\r\nE_CONFIG_VER:1.00\r\n$$\r\n");
        EXPECT_EQ(ReadFile("/tmp/oem/res.zip"), "RES");
        EXPECT_EQ(ReadFile(UPDATE_MANUINFO_ADAPTED), "DEVICE_SERIAL_NUMBER:SN-DEVICE-7\nVENDOR:X\n");
        EXPECT_EQ(ReadFile("/tmp/elsewhere/keep"), "KEEP");
        const std::string log = env.Log();
        for (const char* line : {"]UPDATE_LoadManuInfo file : /tmp/oem/manuinfo.txt.\n",
                                 "]loadtools /tmp/oem/manuinfoTmp.txt ManuInfo\n", "]UPDATE_LoadManuInfo failed.\n",
                                 "]UPDATE_LoadCfgInfo failed.\n", "]UPDATE_LoadLogoFile bootlogo_non.gz failed.\n",
                                 "]UPDATE_LoadLogoFile res.zip failed.\n"})
            EXPECT_NE(log.find(line), std::string::npos) << line << log;
    });
}

TEST(CustomArchive, AnArchiveWithOnlyABootLogoWritesTheLogo)
{
    EXPECT_IN_SANDBOX([] {
        CustomEnv env;
        const std::string archive = PlaceArchive({ZipDir("oem/"), ZipFile("oem/bootlogo_non.gz", "LOGO")});
        StdoutCapture out;
        EXPECT_EQ(UPDATE_LoadCustom(archive.c_str()), 0);
        out.Take();
        const std::vector<std::string> expected = {"mv /tmp/oem/bootlogo_non.gz " + RunDir() + "/",
                                                   "flash_tool w " + RunDir() + "/bootlogo_non.gz"};
        EXPECT_EQ(env.runner.shells, expected);
        EXPECT_TRUE(env.runner.pipes.empty());
        EXPECT_NE(env.Log().find("]UPDATE_LoadManuInfo file : /tmp/oem/manuinfo.txt.\n"), std::string::npos);
    });
}

// The names "/tmp" holds and the bytes it has free.
std::string TmpState()
{
    std::string state;
    DIR* dir = opendir("/tmp");
    while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr)
        state += std::string(entry->d_name) + " ";
    if (dir != nullptr)
        closedir(dir);
    struct statvfs fs {};
    statvfs("/tmp", &fs);
    return state + "free " + std::to_string(static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize);
}

// A refused archive loads nothing and leaves "/tmp" as it was, also one
// that has been unpacked in part when its data turns out to be more than its
// headers give.
TEST(CustomArchive, ARefusedArchiveLoadsNothingAndLeavesTmpAsItWas)
{
    EXPECT_IN_SANDBOX([] {
        CustomEnv env;
        ZipEntry bomb = ZipFile("oem/res.zip", std::string(8 << 20, '\0'));
        bomb.deflate = true;
        bomb.statedSize = 1000;
        const struct {
            std::vector<ZipEntry> entries;
            std::string message;
        } cases[] = {
            {{ZipFile("oem/manuinfo.txt", "VENDOR:X\n"), ZipFile("oem/../busybox", "X")},
             "refused, nothing unpacked: entry 'oem/../busybox' has a \"..\" component\n"},
            {{ZipDir("oem/"), ZipFile("oem/manuinfo.txt", "VENDOR:X\n"), bomb},
             "refused, what was unpacked is removed: entry 'oem/res.zip' inflates to more than the 1000 bytes its "
             "headers give\n"},
        };
        for (const auto& c : cases) {
            const std::string archive = PlaceArchive(c.entries);
            const std::string before = TmpState();
            StdoutCapture out;
            EXPECT_EQ(UPDATE_LoadCustom(archive.c_str()), -1);
            EXPECT_EQ(out.Take(), "custom archive " + archive + " " + c.message);
            EXPECT_EQ(TmpState(), before);
        }
        const std::string missing = RunDir() + "/none.zip";
        StdoutCapture out;
        EXPECT_EQ(UPDATE_LoadCustom(missing.c_str()), -1);
        EXPECT_EQ(out.Take(), "custom archive " + missing +
                                  " refused, nothing unpacked: cannot open it: No such file or directory\n");
        EXPECT_TRUE(env.runner.commands.empty());
        EXPECT_EQ(access(UPDATE_OEM_DIR, F_OK), -1);
        const std::string log = env.Log();
        size_t count = 0;
        for (size_t at = log.find("]tar file "); at != std::string::npos; at = log.find("]tar file ", at + 1))
            ++count;
        EXPECT_EQ(count, 3u) << log;
    });
}

} // namespace
