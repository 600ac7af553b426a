#include "update/args.h"

#include "flash/layout.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using update_test::StdoutCapture;

struct Parsed {
    int result;
    UPDATE_PARA_S para;
    std::string passThrough;
};

Parsed Parse(std::vector<std::string> words, uint32_t board = 7)
{
    const BOARD_LAYOUT_S* layout = nullptr;
    EXPECT_EQ(UPDATE_SelectBoardLayoutFor(board, &layout), 0);
    update_test::Argv argv(std::move(words));
    Parsed p{};
    UPDATE_PASSTHROUGH_T pass{};
    StdoutCapture quiet;
    p.result = UPDATE_ParseArgs(argv.Count(), argv.Data(), &p.para, &pass);
    p.passThrough = pass.c_str();
    return p;
}

struct ParseCase {
    std::vector<std::string> words;
    int result;
    uint16_t type, mode, trans, reboot, pathFlag;
    const char* remote;
    const char* path;
    const char* passThrough;
};

TEST(ParseArgs, WordTable)
{
    const ParseCase cases[] = {
        {{"update", "-tftp", "192.168.1.10", "all"}, 0, 0xe3, 30, 0, 1, 0, "192.168.1.10", "", ""},
        {{"update", "-tftp", "192.168.1.10"}, -1, 0, 30, 0, 1, 0, "", "", ""},
        {{"update", "-local", "/mnt/usb", "program", "-w"}, 0, 0x42, 30, 3, 0, 1, "", "/mnt/usb", ""},
        {{"update", "-w", "-local", "/mnt/usb", "program"}, 0, 0x42, 30, 3, 1, 1, "", "/mnt/usb", ""},
        {{"update", "-tftp", "1.2.3.4", "all", "-v"}, 0, 0x00, 20, 0, 1, 0, "1.2.3.4", "", ""},
        {{"update", "-tftp", "1.2.3.4", "-v", "all"}, 0, 0xa3, 20, 0, 1, 0, "1.2.3.4", "", ""},
        {{"update", "-tftp", "1.2.3.4", "uImage", "-loop"}, 0, 0x01, 30, 0, 1, 0, "1.2.3.4", "", ""},
        {{"update", "-ftp", "1.2.3.4", "u-boot.bin", "config.img", "-P", "fw"}, 0, 0x4c, 30, 1, 1, 1, "1.2.3.4", "fw", ""},
        {{"update", "-mycloud", "http://h/p", "activex.img", "-r"}, 0, 0x60, 30, 5, 1, 0, "", "", ""},
        {{"update", "-i"}, 0, 0, 0, 0, 1, 0, "", "", ""},
        {{"update", "-help"}, 0, 0, 30, 0, 1, 0, "", "", ""},
        {{"update", "-loop"}, 0, 0, 30, 0, 1, 0, "", "", ""},
        {{"update", "foo"}, -1, 0x40, 30, 0, 1, 0, "", "", "foo "},
        {{"update", "-tftp", "1.2.3.4", "-web", "all", "bar"}, -1, 0xe3, 30, 0, 1, 0, "1.2.3.4", "", "-web bar "},
        {{"update", "-web", "x"}, -1, 0x40, 30, 0, 1, 0, "", "", "-web x "},
        {{"update", "-web"}, -1, 0, 30, 0, 1, 0, "", "", ""},
        {{"update", "-fix", "1"}, 0, 0x40, 30, 0, 1, 0, "", "", ""},
        {{"update", "-fix", "1", "0"}, -1, 0, 30, 0, 1, 0, "", "", ""},
        {{"update", "-mycloud", "u", "all", "a", "b", "c", "d", "e", "f", "g"}, -1, 0, 30, 0, 1, 0, "", "", ""},
        // A value option at the end has no value: it is handed on, never read past.
        {{"update", "-local", "/mnt", "all", "-path"}, -1, 0xe3, 30, 3, 1, 1, "", "/mnt", "-path "},
        {{"update", "-tftp", "1.2.3.4", "all", "-p"}, -1, 0xe3, 30, 0, 1, 0, "1.2.3.4", "", "-p "},
        {{"update", "-tftp", "1.2.3.4", "-ftp", "5.6.7.8", "program"}, 0, 0x42, 30, 1, 1, 0, "5.6.7.8", "", ""},
        // Handed on as shell words: each reaches the package's updater as the one word it was.
        {{"update", "-tftp", "1.2.3.4", "a b", "$(x)", "it's", "al"}, -1, 0x40, 30, 0, 1, 0, "1.2.3.4", "",
         "'a b' '$(x)' 'it'\\''s' al "},
    };
    for (const ParseCase& c : cases) {
        const Parsed p = Parse(c.words);
        std::string label;
        for (const std::string& w : c.words)
            label += w + " ";
        EXPECT_EQ(p.result, c.result) << label;
        EXPECT_EQ(p.para.usUpdateType, c.type) << label;
        EXPECT_EQ(p.para.usMode, c.mode) << label;
        EXPECT_EQ(p.para.usTransType, c.trans) << label;
        EXPECT_EQ(p.para.usRebootFlag, c.reboot) << label;
        EXPECT_EQ(p.para.usPathFlag, c.pathFlag) << label;
        EXPECT_STREQ(p.para.szRemote.c_str(), c.remote) << label;
        EXPECT_STREQ(p.para.szPath.c_str(), c.path) << label;
        EXPECT_EQ(p.passThrough, c.passThrough) << label;
    }
}

TEST(ParseArgs, FlagsUserAndPassword)
{
    Parsed p = Parse({"update", "-ftp", "1.2.3.4", "all", "-f", "-c", "-d"});
    EXPECT_EQ(p.para.usForceFlag, 1);
    EXPECT_EQ(p.para.usCheckFlag, 1);
    EXPECT_EQ(p.para.usDebugFlag, 1);
    EXPECT_STREQ(p.para.szUser.c_str(), UPDATE_DEFAULT_FTP_USER);
    EXPECT_STREQ(p.para.szPassword.c_str(), UPDATE_DEFAULT_FTP_PASSWORD);

    const std::string longName(40, 'u');
    p = Parse({"update", "-ftp", "1.2.3.4", "program", "-username", longName, "-password", "s3cr3t"});
    EXPECT_EQ(p.para.szUser.c_str(), std::string(31, 'u'));
    EXPECT_STREQ(p.para.szPassword.c_str(), "s3cr3t");

    p = Parse({"update", "-fix", "1"});
    EXPECT_EQ(p.para.usFixFlag, 1);
    EXPECT_EQ(p.para.usFixValue, 1);
}

TEST(ParseArgs, TypeWordsKeepOnlyTheBoardsComponents)
{
    EXPECT_EQ(Parse({"update", "-tftp", "1.2.3.4", "slaveuboot"}, 0).para.usUpdateType, 0x40);
    EXPECT_EQ(Parse({"update", "-tftp", "1.2.3.4", "slaveuboot"}, 7).para.usUpdateType, 0x140);
    EXPECT_EQ(Parse({"update", "-tftp", "1.2.3.4", "tvconfig.img"}, 7).para.usUpdateType, 0x40);
    EXPECT_EQ(Parse({"update", "-tftp", "1.2.3.4", "tvconfig"}, 6).para.usUpdateType, 0x840);
    EXPECT_EQ(Parse({"update", "-tftp", "1.2.3.4", "all"}, 1).para.usUpdateType, 0x43);
}

TEST(ParseArgs, PassThroughTextHoldsWholeWordsOnly)
{
    std::vector<std::string> words = {"update"};
    for (int i = 0; i < 60; ++i)
        words.push_back("word" + std::to_string(i));
    const Parsed p = Parse(words);
    EXPECT_EQ(p.result, -1);
    EXPECT_LE(p.passThrough.size(), 511u);
    EXPECT_EQ(p.passThrough.back(), ' ');
    EXPECT_EQ(p.passThrough.rfind("word0 word1 ", 0), 0u);
}

TEST(CheckIpAddr, DottedQuadsOnly)
{
    const struct {
        const char* addr;
        int result;
        const char* message;
    } cases[] = {
        {"1.2.3.4", 0, ""},
        {"999.1.1.1", 0, ""},
        {"1.2.3", -1, "ip address  error(i)\n"},
        {"1.2.3.1000", -1, "ip address  error(i)\n"},
        {"1.2.3.4.5", -1, "ip address  error(i)\n"},
        {"1.2.3.", -1, "ip address  error(i)\n"},
        {"", -1, "ip address  error(i)\n"},
        {"1..2.3", -1, "ip address  error(j)\n"},
        {"1234.1.1.1", -1, "ip address  error(j)\n"},
        {".1.2.3", -1, "ip address  error(j)\n"},
        {"1.2.3.4a", -1, ""},
        {"1.2.3.-4", -1, ""},
    };
    for (const auto& c : cases) {
        StdoutCapture out;
        EXPECT_EQ(UPDATE_CheckIpAddr(c.addr), c.result) << c.addr;
        EXPECT_EQ(out.Take(), c.message) << c.addr;
    }
}

TEST(CheckRemoteAddr, NeedsAValidAddressForTftpAndFtpOnly)
{
    UPDATE_PARA_S para{};
    para.usTransType = UPDATE_TRANS_LOCAL;
    EXPECT_EQ(UPDATE_CheckRemoteAddr(&para), 0);
    para.usTransType = UPDATE_TRANS_CLOUD;
    EXPECT_EQ(UPDATE_CheckRemoteAddr(&para), 0);

    para.usTransType = UPDATE_TRANS_FTP;
    {
        StdoutCapture out;
        EXPECT_EQ(UPDATE_CheckRemoteAddr(&para), -1);
        EXPECT_EQ(out.Take().rfind("Update v2.01\n", 0), 0u);
    }
    para.szRemote.Set("1.2.3.4a");
    {
        StdoutCapture out;
        EXPECT_EQ(UPDATE_CheckRemoteAddr(&para), -1);
        EXPECT_EQ(out.Take(), "invalid remote address: 1.2.3.4a\n");
    }
    para.szRemote.Set("10.0.0.1");
    EXPECT_EQ(UPDATE_CheckRemoteAddr(&para), 0);
}

} // namespace
