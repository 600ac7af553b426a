#include "update/entry.h"

#include "flash/layout.h"
#include "flash/tools.h"
#include "support/fakes.h"
#include "update/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using update_test::StdoutCapture;

const char* const kUsageHead =
    "Update v2.01\n"
    "update software of device.\n"
    "\n"
    "Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n"
    "\n"
    "Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n"
    "\n"
    "PROTOCOL:\n"
    "        -tftp           load remote file with tftp protocol\n"
    "        -ftp            load remote file with  ftp protocol\n"
    "        -local          load file from local path\n"
    "        -mycloud        load file from cloud\n"
    "FILE:\n"
    "        all             update uImage, program and webctrl of device\n"
    "        uImage          update uImage  of device\n"
    "        program         update program of device\n"
    "        config          update config of device\n"
    "        u-boot          update u-boot  of device\n"
    "        activex         update activex and logo of device\n";
const char* const kUsageSlaves =
    "        slaveuboot      update slave uboot of device\n"
    "        slavekernel     update slave kernel of device\n"
    "        slaveprogram    update slave program of device\n";
const char* const kUsageTail =
    "OPTION:\n"
    "        -username ftp username to be used\n"
    "        -password ftp password to be used\n"
    "        -reboot   reboot  device after update\n"
    "        -wait     not reboot device after update\n"
    "        -force    force update and ignore version\n"
    "        -path     path of files in tftp or ftp server\n"
    "        -help     print help\n";

const std::string kBoard7Usage = std::string(kUsageHead) + kUsageSlaves + kUsageTail;

struct MainRun {
    int result;
    std::string out;
};

MainRun Main(std::vector<std::string> words)
{
    update_test::Argv argv(std::move(words));
    StdoutCapture out;
    const int result = UPDATE_Main(argv.Count(), argv.Data());
    return MainRun{result, out.Take()};
}

TEST(Entry, UsageAndExitStatus)
{
    const struct {
        std::vector<std::string> words;
        int exitStatus;
    } cases[] = {
        {{"update"}, 255},
        {{"update", "-help"}, 0},
        {{"update", "-h"}, 0},
        {{"update", "update", "-help"}, 0},
        {{"update", "-loop"}, 0},
        {{"update", "foo"}, 255},              // a pass-through word without an address
        {{"update", "-tftp", "1.2.3.4"}, 255}, // too few words for -tftp
        {{"update", "update"}, 255},
    };
    for (const auto& c : cases) {
        const MainRun run = Main(c.words);
        EXPECT_EQ(run.result & 0xff, c.exitStatus) << c.words.back();
        EXPECT_EQ(run.out, kBoard7Usage) << c.words.back();
    }
}

TEST(Entry, SlaveLinesFollowTheBoardMask)
{
    const BOARD_LAYOUT_S* layout = nullptr;
    ASSERT_EQ(UPDATE_SelectBoardLayoutFor(0, &layout), 0);
    StdoutCapture out;
    UPDATE_PrintUsage();
    EXPECT_EQ(out.Take(), std::string(kUsageHead) + kUsageTail);
    ASSERT_EQ(UPDATE_SelectBoardLayout(&layout), 0);
}

TEST(Entry, ToolTableDispatchesByExactName)
{
    EXPECT_EQ(UPDATE_FindTool("update"), &UPDATE_Main);
    EXPECT_EQ(UPDATE_FindTool("flashcp"), &UPDATE_FlashcpMain);
    EXPECT_EQ(UPDATE_FindTool("flash_eraseall"), &UPDATE_FlashEraseallMain);
    EXPECT_EQ(UPDATE_FindTool("flashcp2"), nullptr);
    EXPECT_EQ(UPDATE_FindTool("-flashcp"), nullptr);
    EXPECT_EQ(UPDATE_FindTool("Update"), nullptr);
}

TEST(Entry, NoFailureEndsTheProcessWithStatusZero)
{
    const struct {
        int result, status;
    } cases[] = {{0, 0}, {1, 1}, {-1, 255}, {-4, 252}, {-5, 251}, {256, 255}, {512, 255}, {257, 1}, {-256, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(UPDATE_ExitStatus(c.result), c.status) << c.result;
}

TEST(Entry, AValueTooLongIsRefusedAndNotHandedOn)
{
    const MainRun run = Main({"update", "-ftp", "1.2.3.4", "all", "-u", std::string(32, 'u'), "bogus"});
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.out, "update: the value of -u is 32 characters, more than the 31 it may have; refused\n");
}

TEST(Entry, MalformedAddressIsRefusedBeforeAnything)
{
    const MainRun run = Main({"update", "-tftp", "1.2.3", "all", "bogus"});
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.out, "ip address  error(i)\ninvalid remote address: 1.2.3\n");
}

} // namespace
