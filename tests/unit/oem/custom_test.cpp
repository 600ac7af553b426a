/*
 * Drives the loading of a customization archive with a recording runner in place of the shell, so
 * the tests judge commands, console text, log lines and result files without running a tool.
 * Canned nvram lines stand for the device's own data. The ManuInfo tests hand their own paths to
 * UPDATE_AdaptManuInfo and work in a temporary directory; the CustomArchive tests go through
 * UPDATE_LoadCustom, which works on fixed paths under /tmp, and therefore run in a sandbox. The
 * runner has to be installed and given its answers before the code under test is called.
 */
#include "oem/oem.h"

#include "base/log.h"
#include "base/paths.h"
#include "support/fakes.h"
#include "support/sandbox.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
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

// The archive at "/tmp/custom.zip" and, as unzip would leave them, its files
// in "/tmp/oem" (the recording runner unpacks nothing).
void PlaceArchive(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::vector<ZipEntry> entries = {ZipDir("oem/")};
    // The result is ignored because a test may place an archive twice, and then the directory is
    // already there.
    mkdir(UPDATE_OEM_DIR, 0755);
    for (const auto& [name, data] : files) {
        entries.push_back(ZipFile(std::string("oem/") + name, data));
        WriteFile(std::string(UPDATE_OEM_DIR) + "/" + name, data);
    }
    // It has to be a real zip: its entries are checked before the unpack command is issued.
    WriteFile(UPDATE_CUSTOM_ARCHIVE, MakeZip(entries));
}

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

TEST(CustomArchive, EveryPartIsLoadedAndOneFailingStopsNoOther)
{
    EXPECT_IN_SANDBOX([] {
        CustomEnv env;
        PlaceArchive({{"manuinfo.txt", "DEVICE_SERIAL_NUMBER:PKG\nVENDOR:X\n"},
                      {"cfginfo.txt", "@@\r\nE_CONFIG_VER:1.00\r\n$$\r\n"},
                      {"bootlogo_non.gz", "LOGO"},
                      {"res.zip", "RES"}});
        // These two beginnings cover both loadtools calls and both flash_tool calls, so the four
        // parts fail one after the other and the command list below must still be complete.
        env.runner.AnswerStatus("loadtools ", 1);
        env.runner.AnswerStatus("flash_tool ", 2);
        StdoutCapture out;
        // Failed parts show up in the log and not in the result; a refused or failed unpack does
        // change the result.
        EXPECT_EQ(UPDATE_LoadCustom(UPDATE_CUSTOM_ARCHIVE), 0);
        out.Take();
        const std::vector<std::string> expected = {
            "mkdir -p /tmp/oem;unzip /tmp/custom.zip -d /tmp",
            "rm -rf /tmp/oem/manuinfoTmp.txt",
            "loadtools /tmp/oem/manuinfoTmp.txt ManuInfo",
            "loadtools /tmp/oem/cfginfo.txt CfgInfo",
            "mv /tmp/oem/bootlogo_non.gz /tmp/",
            "flash_tool w /tmp/bootlogo_non.gz",
            "cd /tmp/oem;rm -f /tmp/res_compress.tar.gz;tar zcvf /tmp/res_compress.tar.gz res.zip;cd -",
            "flash_tool w /tmp/res_compress.tar.gz",
        };
        EXPECT_EQ(env.runner.shells, expected);
        // The rm was merely recorded, but the adapted file is written by the code itself and can
        // be read here.
        EXPECT_EQ(ReadFile(UPDATE_MANUINFO_ADAPTED), "DEVICE_SERIAL_NUMBER:SN-DEVICE-7\nVENDOR:X\n");
        const std::string log = env.Log();
        // The bracket closes the prefix of a log line, which ties the text to the start of the
        // message.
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
        PlaceArchive({{"bootlogo_non.gz", "LOGO"}});
        StdoutCapture out;
        EXPECT_EQ(UPDATE_LoadCustom(UPDATE_CUSTOM_ARCHIVE), 0);
        out.Take();
        const std::vector<std::string> expected = {"mkdir -p /tmp/oem;unzip /tmp/custom.zip -d /tmp",
                                                   "mv /tmp/oem/bootlogo_non.gz /tmp/", "flash_tool w /tmp/bootlogo_non.gz"};
        EXPECT_EQ(env.runner.shells, expected);
        // Without a manuinfo.txt the nvram is not queried, though the log line checked below is
        // written before the file is found missing.
        EXPECT_TRUE(env.runner.pipes.empty());
        EXPECT_NE(env.Log().find("]UPDATE_LoadManuInfo file : /tmp/oem/manuinfo.txt.\n"), std::string::npos);
    });
}

TEST(CustomArchive, ARefusedOrFailedUnpackLoadsNothing)
{
    EXPECT_IN_SANDBOX([] {
        CustomEnv env;
        PlaceArchive({{"manuinfo.txt", "VENDOR:X\n"}});
        // This replaces the archive alone. /tmp/oem still holds manuinfo.txt, so a loader that
        // went on after the refusal would find something to load and record a command.
        WriteFile(UPDATE_CUSTOM_ARCHIVE, MakeZip({ZipFile("oem/manuinfo.txt", "VENDOR:X\n"), ZipFile("oem/../busybox", "X")}));
        {
            StdoutCapture out;
            EXPECT_EQ(UPDATE_LoadCustom(UPDATE_CUSTOM_ARCHIVE), -1);
            EXPECT_EQ(out.Take(), "custom archive /tmp/custom.zip refused, nothing unpacked: entry 'oem/../busybox' has "
                                  "a \"..\" component\n");
        }
        unlink(UPDATE_CUSTOM_ARCHIVE);
        {
            StdoutCapture out;
            EXPECT_EQ(UPDATE_LoadCustom(UPDATE_CUSTOM_ARCHIVE), -1);
            EXPECT_EQ(out.Take(), "custom archive /tmp/custom.zip refused, nothing unpacked: cannot open it: No such "
                                  "file or directory\n");
        }
        EXPECT_TRUE(env.runner.commands.empty());

        PlaceArchive({{"manuinfo.txt", "VENDOR:X\n"}});
        // The archive is valid again, so the unpack command is reached; its status 9 has to come
        // back unchanged as the result.
        env.runner.AnswerStatus("mkdir -p /tmp/oem;unzip", 9);
        EXPECT_EQ(UPDATE_LoadCustom(UPDATE_CUSTOM_ARCHIVE), 9);
        EXPECT_EQ(env.runner.shells, std::vector<std::string>{"mkdir -p /tmp/oem;unzip /tmp/custom.zip -d /tmp"});
        EXPECT_TRUE(env.runner.pipes.empty());
        const std::string log = env.Log();
        // Three failures are logged with this text: the ".." entry, the absent archive and the
        // failed unzip. Searching on from one character after a hit finds the next.
        size_t count = 0;
        for (size_t at = log.find("]tar file /tmp/custom.zip failed.\n"); at != std::string::npos;
             at = log.find("]tar file /tmp/custom.zip failed.\n", at + 1))
            ++count;
        EXPECT_EQ(count, 3u) << log;
    });
}

} // namespace
