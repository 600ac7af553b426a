/*
 * Follows the language settings from the devcap XML to the file that loadtools loads. The
 * SupportLanguage attribute becomes a mask of four 32-bit words, CurLanguage becomes an 8-bit
 * default id, and the pair is accepted when the mask has the bit of that id.
 * UPDATE_LoadLanguageInfo then writes both into a generated file, has it loaded and removes it.
 * The parsing and mask functions are tested on plain values; the tests that touch the fixed paths
 * run in a sandbox.
 */
#include "oem/language.h"

#include "base/log.h"
#include "base/paths.h"
#include "oem/oem.h"
#include "support/fakes.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace update_test;
using Mask = std::array<uint32_t, UPDATE_LANGUAGE_WORDS>;

TEST(LanguageMask, CommaSeparatedWordsInOrder)
{
    const struct {
        const char* text;
        // Missing, empty or non-numeric words count as 0 and words past the fourth are dropped.
        // Numbers stop at the first other character (12abc gives 12), and too large a number gives
        // 4294967295 instead of wrapping to a small mask; -1 ends there too.
        Mask words;
    } cases[] = {
        {"3", {3, 0, 0, 0}},
        {"3,0,0,0", {3, 0, 0, 0}},
        {"1,2,3,4,5,6", {1, 2, 3, 4}},
        {"", {0, 0, 0, 0}},
        {"7,,9", {7, 0, 9, 0}},
        {" 7 , 8", {7, 8, 0, 0}},
        {"4294967295,4294967296,99999999999999999999999,-1", {4294967295u, 4294967295u, 4294967295u, 4294967295u}},
        {"12abc,x,5", {12, 0, 5, 0}},
    };
    for (const auto& c : cases) {
        Mask words;
        // The fill pattern shows up in the comparison if the parser leaves a word unwritten.
        words.fill(0xdeadbeef);
        UPDATE_ParseLanguageMask(c.text, UPDATE_LANGUAGE_WORDS, words.data());
        EXPECT_EQ(words, c.words) << c.text;
    }
    // only the words asked for
    Mask words{0, 0, 0xdeadbeef, 0xdeadbeef};
    // The count bounds the writes: with 2, the last two words must keep their pattern although the
    // text has values for them.
    UPDATE_ParseLanguageMask("1,2,3,4", 2, words.data());
    EXPECT_EQ(words, (Mask{1, 2, 0xdeadbeef, 0xdeadbeef}));
}

TEST(LanguageMask, SupportEmptinessAndCodes)
{
    // Id n is bit n % 32 of word n / 32, so 127 is bit 31 of the fourth word (3 x 32 + 31).
    const Mask mask{0x80000003u, 0x1u, 0, 0x80000000u}; // ids 0, 1, 31, 32 and 127
    const struct {
        // Support and code are independent: 30 has a code but is not in the mask, 32 is in the
        // mask but has no code and gives an empty string. Ids from 128 up lie outside the four
        // words and must give 0 without a read past the mask; the last case is the largest 32-bit
        // id.
        uint32_t id;
        int supported;
        const char* code;
    } cases[] = {
        {0, 1, "ZH"}, {1, 1, "EN"}, {2, 0, "ZH_TW"}, {30, 0, "SER"}, {31, 1, "VN"}, {32, 1, ""},
        {33, 0, ""},  {127, 1, ""}, {128, 0, ""},   {255, 0, ""},    {0x100000000ull - 1, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UPDATE_IsLanguageSupported(mask.data(), c.id), c.supported) << c.id;
        EXPECT_STREQ(UPDATE_GetLanguageCode(c.id), c.code) << c.id;
    }
    const Mask empty{};
    EXPECT_EQ(UPDATE_IsMaskEmpty(empty.data(), 4), 1);
    EXPECT_EQ(UPDATE_IsMaskEmpty(mask.data(), 4), 0);
    // With a count of 3 the set word is out of sight and the mask counts as empty; with 4 it does
    // not.
    const Mask onlyLast{0, 0, 0, 1};
    EXPECT_EQ(UPDATE_IsMaskEmpty(onlyLast.data(), 3), 1);
    EXPECT_EQ(UPDATE_IsMaskEmpty(onlyLast.data(), 4), 0);
}

void PutDevcap(const std::string& xml)
{
    mkdir("/var/devcap", 0755);
    WriteFile(UPDATE_DEVCAP_FILE, xml);
}

// A path that exists but cannot be opened, even by root: a socket.
void PutUnopenableDevcap()
{
    mkdir("/var/devcap", 0755);
    // Opening a socket file fails whatever the user's rights, whereas a file without permission
    // bits would still open for root. bind() creates the path.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", UPDATE_DEVCAP_FILE);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // Closing the descriptor does not remove the path, so it is still there for the code under
    // test.
    close(fd);
}

TEST(DevcapLanguage, SettingsAndEveryFailureMessage)
{
    // These two markers are told apart from documents by address, not by content. A new case
    // should not use an empty literal as its document, because equal literals may share one
    // address and it would then be taken for the unopenable file.
    constexpr const char* kAbsent = nullptr;
    constexpr const char* kUnopenable = "";
    const struct {
        const char* what;
        const char* xml;
        int result;
        Mask mask;
        // The low byte of 257 is 1, which passes. 4294967297 has the same low byte but does not
        // fit 32 bits and is read as 255, the value a missing element gives as well; 255 is beyond
        // the 128 bits of the mask, so it is refused.
        uint8_t defaultId;
        const char* console;
    } cases[] = {
        {"no file", kAbsent, -1, {}, 0, "/var/devcap/devcap.xml inexistence\n"},
        {"not openable", kUnopenable, -1, {}, 0, "Failed to open file(/var/devcap/devcap.xml)\n"},
        {"not XML", "SupportLanguage=3", -1, {}, 0, "XmlNode is NULL.\n"},
        {"neither element", "<DevCap><Other/></DevCap>", -1, {}, 0,
         "A custom node is NULL.\nCurrent language node is NULL.\nDefault and support language are inexistence.\n"},
        {"no default", "<DevCap><ACustomCfg SupportLanguage=\"3,0,0,0\"/></DevCap>", -1, {}, 0,
         "Current language node is NULL.\nDefault language(255) is not in support language(3/0/0/0).\n"},
        {"default not supported", "<DevCap><ACustomCfg SupportLanguage=\"3,0,0,0\"/><CurLanguage>2</CurLanguage></DevCap>",
         -1, {}, 0, "Default language(2) is not in support language(3/0/0/0).\n"},
        {"default without a mask", "<DevCap><ACustomCfg/><CurLanguage>1</CurLanguage></DevCap>", -1, {}, 0,
         "Default language(1) is not in support language(0/0/0/0).\n"},
        {"both, a document as the recorder writes it",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DevCap>\n  <Ui>\n    <ACustomCfg Skin=\"2\" SupportLanguage=\"3\"/>\n"
         "  </Ui>\n  <CurLanguage>\n    1\n  </CurLanguage>\n</DevCap>\n",
         0, {3, 0, 0, 0}, 1, ""},
        {"only the low 8 bits of the default", "<a><ACustomCfg SupportLanguage=\"2\"/><CurLanguage>257</CurLanguage></a>",
         0, {2, 0, 0, 0}, 1, ""},
        {"the custom element as the root", "<ACustomCfg SupportLanguage=\"0,0,0,2147483648\"><CurLanguage>127</CurLanguage></ACustomCfg>",
         0, {0, 0, 0, 0x80000000u}, 127, ""},
        {"a default too large for 32 bits", "<a><ACustomCfg SupportLanguage=\"2\"/><CurLanguage>4294967297</CurLanguage></a>",
         -1, {}, 0, "Default language(255) is not in support language(2/0/0/0).\n"},
        {"a word too large", "<a><ACustomCfg SupportLanguage=\"4294967296,1\"/><CurLanguage>32</CurLanguage></a>", 0,
         {4294967295u, 1, 0, 0}, 32, ""},
    };
    for (const auto& c : cases) {
        // A new sandbox for each case keeps one case's devcap file from being found by the next,
        // which "no file" depends on.
        EXPECT_IN_SANDBOX([&] {
            if (c.xml == kUnopenable)
                PutUnopenableDevcap();
            else if (c.xml != kAbsent)
                PutDevcap(c.xml);
            // The sevens and the 99 differ from the expected results, so an output written on a
            // failure is noticed.
            Mask mask{7, 7, 7, 7};
            uint8_t defaultId = 99;
            StdoutCapture out;
            EXPECT_EQ(UPDATE_GetXmlLanguage(mask.data(), &defaultId), c.result) << c.what;
            EXPECT_EQ(out.Take(), c.console) << c.what;
            // a failure leaves the outputs as they were
            EXPECT_EQ(mask, c.result == 0 ? c.mask : (Mask{7, 7, 7, 7})) << c.what;
            EXPECT_EQ(defaultId, c.result == 0 ? c.defaultId : 99) << c.what;
        });
    }
}

// Without Mini-XML the settings cannot be read: nothing is carried, as for
// a file that cannot be parsed, and the message names the library.
TEST(DevcapLanguage, WithoutMiniXmlNothingIsCarried)
{
    EXPECT_IN_SANDBOX([] {
        // This document would be accepted with the library present, so the failure below comes
        // from the loader alone.
        PutDevcap("<a><ACustomCfg SupportLanguage=\"3\"/><CurLanguage>1</CurLanguage></a>");
        MissingLibraries missing({"libmxml.so.1"});
        ScopedLoader scoped(missing);
        Mask mask{7, 7, 7, 7};
        uint8_t defaultId = 99;
        StdoutCapture out;
        EXPECT_EQ(UPDATE_GetXmlLanguage(mask.data(), &defaultId), -1);
        EXPECT_EQ(out.Take(), "cannot load libmxml.so.1, needed for the language settings: libmxml.so.1: cannot open "
                              "shared object file: No such file or directory\n");
        EXPECT_EQ(mask, (Mask{7, 7, 7, 7}));
        EXPECT_EQ(defaultId, 99);
    });
}

// Keeps what "/tmp/cfginfo.txt" holds when "loadtools" is asked to load it.
class LoadSpy : public RecordingRunner {
public:
    std::vector<std::string> loaded;
    int Shell(const char* cmd) override
    {
        // The content is taken at the moment of the call, because the code asks for the file's
        // removal right afterwards.
        if (std::string(cmd) == "loadtools /tmp/cfginfo.txt CfgInfo")
            loaded.push_back(ReadFile(UPDATE_CFGINFO_FILE));
        // Passing the call on keeps the command in the record and lets a status set with
        // AnswerStatus take effect.
        return RecordingRunner::Shell(cmd);
    }
};

TEST(LanguageInfo, TheGeneratedFileIsLoadedThenRemoved)
{
    const struct {
        // The words are decimal in the XML and hexadecimal without a prefix in the generated file:
        // 16 becomes 10 and 256 becomes 100. Id 40 is bit 8 of the second word, hence the mask
        // 0,256.
        const char* xml;
        const char* file; // nullptr: nothing generated
    } cases[] = {
        {"<d><ACustomCfg SupportLanguage=\"3\"/><CurLanguage>1</CurLanguage></d>",
         "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\nSUPPORT_LANGUAGE:3,0,0,0\r\n$$\r\n"},
        {"<d><ACustomCfg SupportLanguage=\"2147483648,0,4294967295,16\"/><CurLanguage>31</CurLanguage></d>",
         "@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:VN\r\nSUPPORT_LANGUAGE:80000000,0,ffffffff,10\r\n$$\r\n"},
        // a supported id without a code: no DEFAULT_LANGUAGE line
        {"<d><ACustomCfg SupportLanguage=\"0,256\"/><CurLanguage>40</CurLanguage></d>",
         "@@\r\nE_CONFIG_VER:1.00\r\nSUPPORT_LANGUAGE:0,100,0,0\r\n$$\r\n"},
        {"<d><ACustomCfg SupportLanguage=\"3\"/><CurLanguage>2</CurLanguage></d>", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_IN_SANDBOX([&] {
            PutDevcap(c.xml);
            LoadSpy runner;
            ScopedRunner scoped(runner);
            StdoutCapture out;
            UPDATE_LoadLanguageInfo();
            const std::string console = out.Take();
            if (c.file == nullptr) {
                // Mask 3 holds ids 0 and 1, so default 2 is refused before a file is written or a
                // command is run.
                EXPECT_TRUE(runner.commands.empty());
                EXPECT_NE(access(UPDATE_CFGINFO_FILE, F_OK), 0);
                // This leaves the sandboxed function, not the test; the remaining cases still run.
                return;
            }
            EXPECT_EQ(runner.loaded, std::vector<std::string>{c.file});
            EXPECT_EQ(runner.shells, (std::vector<std::string>{"loadtools /tmp/cfginfo.txt CfgInfo", "rm -f /tmp/cfginfo.txt"}));
            // Position 0 means that the console text begins with this message.
            EXPECT_EQ(console.find("Get xml language default:"), 0u) << console;
        });
    }
}

TEST(LanguageInfo, FailuresToWriteOrLoadAreReportedAndTheFileStillGoes)
{
    EXPECT_IN_SANDBOX([] {
        // 33 is 32 + 1, the bits of ids 5 and 0, so default 5 is accepted and the test gets as far
        // as writing the file.
        PutDevcap("<d><ACustomCfg SupportLanguage=\"33\"/><CurLanguage>5</CurLanguage></d>");
        LoadSpy runner;
        ScopedRunner scoped(runner);
        runner.AnswerStatus("loadtools ", 3);
        StdoutCapture out;
        UPDATE_LoadLanguageInfo();
        EXPECT_EQ(out.Take(), "Get xml language default:5, support:33,0,0,0.\nFailed to load /tmp/cfginfo.txt, 3.\n");
        EXPECT_EQ(runner.loaded.size(), 1u);
        EXPECT_EQ(runner.shells.back(), "rm -f /tmp/cfginfo.txt");
    });
    EXPECT_IN_SANDBOX([] {
        PutDevcap("<d><ACustomCfg SupportLanguage=\"33\"/><CurLanguage>5</CurLanguage></d>");
        // A directory under this name cannot be opened for writing, even by root.
        mkdir(UPDATE_CFGINFO_FILE, 0755); // in the way
        LoadSpy runner;
        ScopedRunner scoped(runner);
        StdoutCapture out;
        UPDATE_LoadLanguageInfo();
        EXPECT_EQ(out.Take(), "Get xml language default:5, support:33,0,0,0.\nFailed to open /tmp/cfginfo.txt.\n");
        // Nothing was created, so not even the rm is issued, unlike in the failures after a
        // successful open.
        EXPECT_TRUE(runner.commands.empty());
    });
    EXPECT_IN_SANDBOX([] {
        PutDevcap("<d><ACustomCfg SupportLanguage=\"33\"/><CurLanguage>5</CurLanguage></d>");
        // a "/tmp" with no room left: a small one of the sandbox's own, filled
        ASSERT_EQ(mount("tmpfs", "/tmp", "tmpfs", 0, "size=16k"), 0);
        {
            const int filler = open("/tmp/filler", O_WRONLY | O_CREAT, 0600);
            const std::string block(4096, 'x');
            // The loop ends when the file system refuses a further block. Creating the small file
            // still works afterwards, but its data finds no room, which separates a failed write
            // from a failed open.
            while (write(filler, block.data(), block.size()) > 0) {
            }
            close(filler);
        }
        LoadSpy runner;
        ScopedRunner scoped(runner);
        // The capture is given another directory, since the full /tmp could not take the console
        // text.
        StdoutCapture out("/var");
        UPDATE_LoadLanguageInfo();
        EXPECT_EQ(out.Take(), "Get xml language default:5, support:33,0,0,0.\nFailed to write /tmp/cfginfo.txt.\n");
        // An incomplete file is removed without being offered to loadtools.
        EXPECT_EQ(runner.shells, std::vector<std::string>{"rm -f /tmp/cfginfo.txt"});
    });
}

} // namespace
