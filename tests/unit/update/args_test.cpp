/*
 * Runs word lists through the update command line parser and its address checks, and compares the
 * filled request, the return code, the text handed on and the printed output. Most parser tests go
 * through Parse, which selects a board, parses with stdout captured and returns the request
 * together with the pass-through text. The board has to be selected first: the parser takes no
 * board argument, yet the component bits it sets depend on the board. Changes turns the difference
 * between two parses into text, so that a table row can show that a word touched its own field and
 * no other. The address checks are called directly, on hand-made addresses and requests.
 */
#include "update/args.h"

#include "flash/layout.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using update_test::StdoutCapture;

// Outcome of one parse. passThrough is a std::string copy because the buffer the parser filled is
// local to Parse.
struct Parsed {
    int result;
    UPDATE_PARA_S para;
    std::string passThrough;
};

// Board 7 is the default, so type values expected without an explicit board hold for that board
// only.
Parsed Parse(std::vector<std::string> words, uint32_t board = 7)
{
    const BOARD_LAYOUT_S* layout = nullptr;
    // Must come before UPDATE_ParseArgs. The layout pointer is not used afterwards; what counts is
    // the selection itself, which stays in force for later parser calls too. This check runs
    // before the capture starts.
    EXPECT_EQ(UPDATE_SelectBoardLayoutFor(board, &layout), 0);
    update_test::Argv argv(std::move(words));
    // Value initialisation gives the parser a zeroed request, so a non-zero default such as mode
    // 30 or reboot 1 seen by a test was set by the parser.
    Parsed p{};
    UPDATE_PASSTHROUGH_T pass{};
    // Keeps the parser's own messages out of the test log. A test that checks those messages has
    // to call UPDATE_ParseArgs itself.
    StdoutCapture quiet;
    p.result = UPDATE_ParseArgs(argv.Count(), argv.Data(), &p.para, &pass);
    p.passThrough = pass.c_str();
    return p;
}

// One command line and what it must leave behind. In trans, 0 is -tftp, 1 is -ftp, 3 is -local and
// 5 is -mycloud. User, password, URL and the remaining flags have no column here; Changes compares
// those.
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
    // Order matters in these rows. The walk starts with bit 0x40 and all adds 0xa3 on board 7,
    // giving 0xe3. With "-v all" the type is cleared first, so 0xa3 remains; with "all -v" it ends
    // as 0. -loop drops just 0x40, so "uImage -loop" leaves 0x01. -local sets reboot back to 1, so
    // -w has an effect only after it, and a later transport word replaces an earlier one.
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
        // The joined command line identifies the failing row, since all rows share the same EXPECT
        // lines.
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

// What a parse changed against another one, field by field ("" when nothing).
std::string Changes(const Parsed& base, const Parsed& p)
{
    std::string text;
    // Appends " name=value" with the value from the second parse, and only if the two differ. The
    // order of the calls below is therefore the order in which expected texts must list their
    // fields.
    const auto num = [&](const char* name, unsigned a, unsigned b, bool hex = false) {
        if (a != b) {
            char item[64];
            std::snprintf(item, sizeof(item), hex ? " %s=0x%x" : " %s=%u", name, b);
            text += item;
        }
    };
    const auto str = [&](const char* name, const std::string& a, const std::string& b) {
        if (a != b)
            text += std::string(" ") + name + "=" + b;
    };
    // The cast makes a result of -1 appear as 4294967295, which is how the expected text for an
    // unknown word spells it.
    num("result", static_cast<unsigned>(base.result), static_cast<unsigned>(p.result));
    num("type", base.para.usUpdateType, p.para.usUpdateType, true);
    num("mode", base.para.usMode, p.para.usMode);
    num("trans", base.para.usTransType, p.para.usTransType);
    num("force", base.para.usForceFlag, p.para.usForceFlag);
    num("reboot", base.para.usRebootFlag, p.para.usRebootFlag);
    num("debug", base.para.usDebugFlag, p.para.usDebugFlag);
    num("pathFlag", base.para.usPathFlag, p.para.usPathFlag);
    num("check", base.para.usCheckFlag, p.para.usCheckFlag);
    num("fix", base.para.usFixFlag, p.para.usFixFlag);
    num("fixValue", base.para.usFixValue, p.para.usFixValue);
    str("remote", base.para.szRemote.c_str(), p.para.szRemote.c_str());
    str("user", base.para.szUser.c_str(), p.para.szUser.c_str());
    str("password", base.para.szPassword.c_str(), p.para.szPassword.c_str());
    str("path", base.para.szPath.c_str(), p.para.szPath.c_str());
    str("url", base.para.szCloudUrl.c_str(), p.para.szCloudUrl.c_str());
    str("passThrough", base.passThrough, p.passThrough);
    // Drops the leading space of the first item. The empty case is handled apart because substr(1)
    // on an empty string throws.
    return text.empty() ? text : text.substr(1);
}

// Every word of the command line, added to one request: exactly the field
// (or bit) of its row changes, and nothing else.
TEST(ParseArgs, EachWordChangesItsOwnField)
{
    // -w turns the default reboot 1 into 0, so that -r and -local show a change. No component word
    // is present, so the type starts as plain 0x40 and uImage, for instance, gives 0x41.
    const std::vector<std::string> request = {"update", "-tftp", "1.2.3.4", "-w"};
    // An empty text means the words end where the request began: "-r -w" sets reboot to 1 and back
    // to 0, and "1 0" does the same with the fix value. The tvconfig rows use board 6 because
    // board 7 drops that component. "Program" shows that words are case-sensitive.
    const struct {
        std::vector<std::string> words;
        const char* changes;
        uint32_t board = 7;
    } cases[] = {
        {{"-version"}, "type=0x0 mode=20"}, {{"-ver"}, "type=0x0 mode=20"}, {{"-v"}, "type=0x0 mode=20"},
        {{"-i"}, "type=0x0 mode=0"}, {{"-innerversion"}, "type=0x0 mode=0"},
        {{"-d"}, "debug=1"}, {{"-debug"}, "debug=1"},
        {{"-help"}, "type=0x0"}, {{"-h"}, "type=0x0"}, {{"-loop"}, "type=0x0"},
        {{"-tftp", "5.6.7.8"}, "remote=5.6.7.8"},
        {{"-ftp", "5.6.7.8"}, "trans=1 remote=5.6.7.8"},
        {{"-local", "/usb"}, "trans=3 reboot=1 pathFlag=1 path=/usb"},
        {{"-mycloud", "https://h/p"}, "trans=5 url=https://h/p"},
        {{"-check"}, "check=1"}, {{"-c"}, "check=1"},
        {{"-reboot"}, "reboot=1"}, {{"-r"}, "reboot=1"},
        {{"-r", "-wait"}, ""}, {{"-r", "-w"}, ""},
        {{"-force"}, "force=1"}, {{"-f"}, "force=1"},
        {{"-path", "fw"}, "pathFlag=1 path=fw"}, {{"-P", "fw"}, "pathFlag=1 path=fw"},
        {{"uImage"}, "type=0x41"},
        {{"program"}, "type=0x42"}, {{"program.img"}, "type=0x42"},
        {{"u-boot"}, "type=0x44"}, {{"u-boot.bin"}, "type=0x44"}, {{"uboot"}, "type=0x44"},
        {{"config"}, "type=0x48"}, {{"config.img"}, "type=0x48"},
        {{"activex"}, "type=0x60"}, {{"activex.img"}, "type=0x60"},
        {{"slaveuboot"}, "type=0x140"}, {{"slavekernel"}, "type=0x240"}, {{"slaveprogram"}, "type=0x440"},
        {{"tvconfig"}, "type=0x840", 6}, {{"tvconfig.img"}, "type=0x840", 6},
        {{"all"}, "type=0xe3"},
        {{"-u", "op"}, "user=op"}, {{"-username", "op"}, "user=op"},
        {{"-p", "pw"}, "password=pw"}, {{"-password", "pw"}, "password=pw"},
        {{"-fix"}, "fix=1"}, {{"1"}, "fixValue=1"}, {{"1", "0"}, ""},
        {{"Program"}, "result=4294967295 passThrough=Program "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = request;
        words.insert(words.end(), c.words.begin(), c.words.end());
        // Both parses use the row's board, so a difference can come only from the added words.
        EXPECT_EQ(Changes(Parse(request, c.board), Parse(words, c.board)), c.changes) << c.words[0];
    }
}

TEST(ParseArgs, FirstWordLimitsTheNumberOfWords)
{
    // Limits count every word, "update" included: -tftp with 10 words is walked, with 11 it is
    // refused.
    const struct {
        const char* first;
        int fewest, most; // -1: no upper limit
    } cases[] = {
        {"-tftp", 4, 10}, {"-ftp", 4, 14}, {"-mycloud", 4, 10}, {"-local", 3, -1}, {"-web", 3, -1}, {"-fix", 3, 3},
    };
    for (const auto& c : cases) {
        // Runs past the highest limit, 14 for -ftp, so each upper bound is tested from both sides.
        for (int count = 2; count <= 16; ++count) {
            // The first word and its value, then words that are always recognised.
            std::vector<std::string> words = {"update", c.first, "1"};
            while (static_cast<int>(words.size()) < count)
                words.push_back("-c");
            // Matters for a count of 2 only, where it cuts off the value "1" and leaves the first
            // word alone.
            words.resize(count);
            const bool allowed = count >= c.fewest && (c.most < 0 || count <= c.most);
            const Parsed p = Parse(words);
            // The walk adds the hand-over bit; a refused count returns before
            // it, with the request at its defaults, and is handed on.
            EXPECT_EQ(p.para.usUpdateType != 0, allowed) << c.first << " with " << count << " words";
            if (!allowed) {
                EXPECT_EQ(p.result, -1) << c.first << " with " << count << " words";
            }
        }
    }
}

// A value longer than its field is refused whole, never cut; the package
// directory leaves room for "/Program.bin".
TEST(ParseArgs, ValuesThatDoNotFitAreRefused)
{
    // room is the longest value accepted, in characters. For the package directory, 499 plus the
    // 12 characters of "/Program.bin" makes 511.
    const struct {
        const char* option;
        size_t room;
        std::function<std::string(const UPDATE_PARA_S&)> field;
    } cases[] = {
        {"-tftp", 31, [](const UPDATE_PARA_S& p) { return std::string(p.szRemote.c_str()); }},
        {"-ftp", 31, [](const UPDATE_PARA_S& p) { return std::string(p.szRemote.c_str()); }},
        {"-u", 31, [](const UPDATE_PARA_S& p) { return std::string(p.szUser.c_str()); }},
        {"-username", 31, [](const UPDATE_PARA_S& p) { return std::string(p.szUser.c_str()); }},
        {"-p", 31, [](const UPDATE_PARA_S& p) { return std::string(p.szPassword.c_str()); }},
        {"-password", 31, [](const UPDATE_PARA_S& p) { return std::string(p.szPassword.c_str()); }},
        {"-path", 499, [](const UPDATE_PARA_S& p) { return std::string(p.szPath.c_str()); }},
        {"-P", 499, [](const UPDATE_PARA_S& p) { return std::string(p.szPath.c_str()); }},
        {"-local", 499, [](const UPDATE_PARA_S& p) { return std::string(p.szPath.c_str()); }},
        {"-mycloud", 255, [](const UPDATE_PARA_S& p) { return std::string(p.szCloudUrl.c_str()); }},
    };
    for (const auto& c : cases) {
        const std::string fits(c.room, 'v');
        // A value of exactly room characters must arrive unchanged. The parser does not judge its
        // form: 31 times "v" is accepted as a remote address here.
        Parsed p = Parse({"update", "-ftp", "1.2.3.4", "all", c.option, fits});
        EXPECT_EQ(p.result, 0) << c.option;
        EXPECT_EQ(c.field(p.para), fits) << c.option;

        // One character too many, followed by an unknown word that would show up in pass if the
        // parser went on and handed it over. Parse is not used because it discards the printed
        // message; the board it selected just above still applies.
        update_test::Argv argv({"update", "-ftp", "1.2.3.4", "all", c.option, fits + "v", "unknown"});
        UPDATE_PARA_S para{};
        UPDATE_PASSTHROUGH_T pass{};
        StdoutCapture out;
        EXPECT_EQ(UPDATE_ParseArgs(argv.Count(), argv.Data(), &para, &pass), UPDATE_ARGS_REFUSED) << c.option;
        // The message gives the option and both lengths, for -u "is 32 characters, more than the
        // 31", but not the value, which may be a password.
        EXPECT_EQ(out.Take(), std::string("update: the value of ") + c.option + " is " + std::to_string(c.room + 1) +
                                  " characters, more than the " + std::to_string(c.room) + " it may have; refused\n");
        EXPECT_STREQ(pass.c_str(), "") << "nothing is handed on";
    }
}

TEST(ParseArgs, DefaultLogin)
{
    // Neither -u nor -p is given, so both login fields must hold the defaults.
    const Parsed p = Parse({"update", "-ftp", "1.2.3.4", "all"});
    EXPECT_STREQ(p.para.szUser.c_str(), UPDATE_DEFAULT_FTP_USER);
    EXPECT_STREQ(p.para.szPassword.c_str(), UPDATE_DEFAULT_FTP_PASSWORD);
}

TEST(ParseArgs, TypeWordsKeepOnlyTheBoardsComponents)
{
    // A component the board lacks is dropped from the type, leaving the bare 0x40. The same filter
    // applies to all: board 1 keeps 0x03 of the 0xa3 that board 7 gets, hence 0x43.
    EXPECT_EQ(Parse({"update", "-tftp", "1.2.3.4", "slaveuboot"}, 0).para.usUpdateType, 0x40);
    EXPECT_EQ(Parse({"update", "-tftp", "1.2.3.4", "slaveuboot"}, 7).para.usUpdateType, 0x140);
    EXPECT_EQ(Parse({"update", "-tftp", "1.2.3.4", "tvconfig.img"}, 7).para.usUpdateType, 0x40);
    EXPECT_EQ(Parse({"update", "-tftp", "1.2.3.4", "tvconfig"}, 6).para.usUpdateType, 0x840);
    EXPECT_EQ(Parse({"update", "-tftp", "1.2.3.4", "all"}, 1).para.usUpdateType, 0x43);
}

TEST(ParseArgs, PassThroughTextHoldsWholeWordsOnly)
{
    // "word0" is not a first word with a count limit, so all 61 words are walked and the 60
    // unknown ones make the result -1.
    std::vector<std::string> words = {"update"};
    for (int i = 0; i < 60; ++i)
        words.push_back("word" + std::to_string(i));
    const Parsed p = Parse(words);
    EXPECT_EQ(p.result, -1);
    EXPECT_LE(p.passThrough.size(), 511u);
    EXPECT_EQ(p.passThrough.back(), ' ');
    // rfind with position 0 can match only at the start, so this is a prefix test: the words are
    // handed on in their original order.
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
    // szRemote starts empty, which local and cloud transfers must accept because they do not use
    // it.
    UPDATE_PARA_S para{};
    para.usTransType = UPDATE_TRANS_LOCAL;
    EXPECT_EQ(UPDATE_CheckRemoteAddr(&para), 0);
    para.usTransType = UPDATE_TRANS_CLOUD;
    EXPECT_EQ(UPDATE_CheckRemoteAddr(&para), 0);

    para.usTransType = UPDATE_TRANS_FTP;
    {
        StdoutCapture out;
        EXPECT_EQ(UPDATE_CheckRemoteAddr(&para), -1);
        // Only the start of the printed text is compared, so the lines after it can change without
        // breaking this test.
        EXPECT_EQ(out.Take().rfind("Update v2.01\n", 0), 0u);
    }
    // UPDATE_CheckIpAddr refuses this address without printing, so the line expected below is the
    // whole output.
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
