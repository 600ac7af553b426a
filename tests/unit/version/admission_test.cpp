/*
 * Pins down how an update is admitted or refused, from its parts up to the whole decision.
 * Board-list matching and the conversion of the checksum text are tested on their own first. The
 * admission tests then feed an installed version file, a board type and a package head through
 * Admit, which makes the call under test and hands back the checksum. Blocks are built at their
 * exact size and passed as writable memory, because the checks cut "$" separators in place. A
 * block that has been checked once is therefore no longer the original list or head.
 */
#include "version_env.h"

#include "version/admission.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using update_test::StdoutCapture;
using update_test::VersionEnv;

// A block of exactly the given size (so that the sanitizer sees any read past
// it) holding text and zero bytes after it, if there is room.
std::vector<char> Block(const std::string& text, size_t size)
{
    // Text shorter than the block stays zero-terminated, while text of the full size or more fills
    // every byte and leaves no terminator. The "unterminated" cases below depend on that.
    std::vector<char> block(size, '\0');
    std::memcpy(block.data(), text.data(), std::min(text.size(), size));
    return block;
}

std::vector<char> List(const std::string& text) { return Block(text, UPDATE_COMPAT_LIST_SIZE); }
std::vector<char> Head(const std::string& text) { return Block(text, UPDATE_VERSION_HEAD_SIZE); }

// n entries "BOARDi" joined by "$".
std::string Fillers(int n)
{
    // The last entry gets its "$" too, so Fillers(2) gives "BOARD0$BOARD1$" and whatever a test
    // appends becomes entry n + 1.
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "BOARD" + std::to_string(i) + "$";
    return text;
}

// Takes the list by non-const reference because the call writes zero bytes into it. Callers can
// inspect those cuts afterwards, but must build a new list before checking again.
int CheckQuietly(std::vector<char>& list, const char* boardType)
{
    // Holds back the refusal message, so the many -1 cases do not clutter the test output.
    StdoutCapture out;
    return UPDATE_CheckBoardCompatible(list.data(), boardType);
}

struct BoardCase {
    const char* name;
    std::string list;
    std::string boardType;
    int result;
};

TEST(BoardList, Membership)
{
    // Exactly 19 characters, the number that counts in a comparison. Anything from the 20th on is
    // ignored on either side, so a 25-character entry equals its first 19, while a different 19th
    // character still refuses.
    const std::string name19 = "ABCDEFGHIJKLMNOPQRS";
    // Fillers(63) puts "NVR-7" at entry 64, the last one examined, and Fillers(64) pushes it to
    // 65, where it is missed. In the unterminated case "$NVR-7" takes the last 6 bytes, so the
    // name ends exactly at the end of the block. With "$" as the very last byte an empty entry
    // follows it, and that entry must match an empty board type without reading further.
    const BoardCase cases[] = {
        {"listed", "NVR-7$NVR-8$NVR-9", "NVR-8", 0},
        {"not listed", "NVR-7$NVR-8", "NVR-9", -1},
        {"last entry", "NVR-7$NVR-8", "NVR-8", 0},
        {"shorter board type", "NVR-78", "NVR-7", -1},
        {"longer board type", "NVR-7", "NVR-78", -1},
        {"empty list", "", "NVR-7", -1},
        {"empty list, empty board type", "", "", 0},
        {"empty entries match no named board", "NVR-7$$NVR-8$", "NVR-9", -1},
        {"empty entry matches an empty board type", "NVR-7$$NVR-8", "", 0},
        {"unreadable board", "NVR-7$Unknown", "Unknown", 0},
        {"25-character entry, 19 count", name19 + "TUVWXY", name19, 0},
        {"20-character board type, 19 count", name19, name19 + "T", 0},
        {"entry differing at character 19", name19.substr(0, 18) + "x", name19, -1},
        {"64th entry", Fillers(63) + "NVR-7", "NVR-7", 0},
        {"65th entry is never examined", Fillers(64) + "NVR-7", "NVR-7", -1},
        {"unterminated block", std::string(UPDATE_COMPAT_LIST_SIZE - 6, 'x') + "$NVR-7", "NVR-7", 0},
        {"unterminated block ending in $", std::string(UPDATE_COMPAT_LIST_SIZE - 1, 'x') + "$", "", 0},
        {"unterminated single entry", std::string(UPDATE_COMPAT_LIST_SIZE, 'A'), std::string(19, 'A'), 0},
    };
    for (const BoardCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, since the previous check has cut its list.
        std::vector<char> list = List(c.list);
        EXPECT_EQ(CheckQuietly(list, c.boardType.c_str()), c.result);
    }
}

TEST(BoardList, CutsOnlyTheExaminedSeparators)
{
    // The match is the middle entry, which shows whether separators behind a match are cut as
    // well.
    std::vector<char> list = List("A$B$C");
    EXPECT_EQ(CheckQuietly(list, "B"), 0);
    // Both strings are built with an explicit length of 5, because a plain C string would stop at
    // the first zero byte and compare only "A".
    EXPECT_EQ(std::string(list.data(), 5), std::string("A\0B\0C", 5));

    // "Z" is entry 66, beyond the limit of 64, so it is refused although it is in the text.
    const std::string text = Fillers(65) + "Z";
    list = List(text);
    EXPECT_EQ(CheckQuietly(list, "Z"), -1);
    const std::string cut(list.data(), text.size());
    // The "$" after the 64th entry is cut, the one after the 65th is not.
    const size_t after64 = Fillers(64).size() - 1;
    // Fillers ends in "$", so its size less one is the index of that last separator. Fillers(1),
    // for instance, is "BOARD0$" with 7 characters and its "$" at index 6.
    const size_t after65 = Fillers(65).size() - 1;
    EXPECT_EQ(cut[after64], '\0');
    EXPECT_EQ(cut[after65], '$');
}

TEST(BoardList, Messages)
{
    VersionEnv env;
    env.OpenLog();
    std::vector<char> list = List("NVR-7$ABCDEFGHIJKLMNOPQRSTUVWXY$NVR-8");
    StdoutCapture out;
    EXPECT_EQ(UPDATE_CheckBoardCompatible(list.data(), "NVR-8"), 0);
    // Loaded again because the first call has cut the list.
    list = List("NVR-7");
    EXPECT_EQ(UPDATE_CheckBoardCompatible(list.data(), "NVR-9"), -1);
    // The capture spans both calls, so this also proves that the successful check prints nothing
    // on the console. Its messages go to the log alone.
    EXPECT_EQ(out.Take(), "Board type is not compatible.\n");
    const std::string log = env.Log();
    EXPECT_NE(log.find("]Get compatible board type: NVR-7, pszBoardType: NVR-8\n"), std::string::npos) << log;
    // Entries are shown as far as they count.
    EXPECT_NE(log.find("]Get compatible board type: ABCDEFGHIJKLMNOPQRS, pszBoardType: NVR-8\n"), std::string::npos)
        << log;
    // The entries before the match are logged as well as the match itself, one line per
    // comparison.
    EXPECT_NE(log.find("]Get compatible board type: NVR-8, pszBoardType: NVR-8\n"), std::string::npos) << log;
    EXPECT_NE(log.find("]Board Compatible\n"), std::string::npos) << log;
    EXPECT_NE(log.find("]Board type is not compatible.\n"), std::string::npos) << log;
}

TEST(CrcText, ConvertsLikeStrtollAndKeepsTheLow32Bits)
{
    struct Row {
        const char* text;
        uint32_t value;
    };
    // The text is converted to a signed 64-bit number and then reduced modulo 2^32. 4294967296 is
    // 2^32 and leaves 0, and -4294967295 leaves 1. The largest 64-bit value ends in 32 one bits
    // and the smallest in 32 zero bits, which gives the two saturated results.
    const Row rows[] = {
        {"4294967295", 0xFFFFFFFFu},
        {"-1", 0xFFFFFFFFu},
        {"12abc", 12u},
        {"abc", 0u},
        {"", 0u},
        {"  +42", 42u},
        {"4294967296", 0u},
        {"-4294967295", 1u},
        {"99999999999999999999", 0xFFFFFFFFu}, // saturates at the largest 64-bit value
        {"-99999999999999999999", 0u},         // and at the smallest
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(UPDATE_CrcNumberFromText(row.text), row.value);
    }
}

// The installed firmware, the board and the package of one admission.
struct AdmissionCase {
    const char* name;
    const char* versionFile; // nullptr: no "/.version"
    const char* boardOutput; // nullptr: "/proc/board_type" cannot be read
    std::string head;
    std::string list;
    uint16_t force;
    int result;
};

// Preset in the checksum variable before the call. Getting it back means that the call did not
// write a checksum, which a preset of 0 could not tell from a checksum of 0.
constexpr uint32_t kCallerCrc = 0x5A5A5A5Au;

// The head block comes from the caller, who may want to look at its cuts afterwards. c.head is not
// used here, so the caller must build the block from it. The result is checked inside, and the
// return value is the checksum variable after the call.
uint32_t Admit(VersionEnv& env, const AdmissionCase& c, std::vector<char>& head, std::string* console = nullptr)
{
    if (c.versionFile != nullptr)
        env.SetVersionFile(c.versionFile);
    if (c.boardOutput != nullptr)
        env.SetBoardType(c.boardOutput);
    std::vector<char> list = List(c.list);
    uint32_t crc = kCallerCrc;
    StdoutCapture out;
    EXPECT_EQ(UPDATE_CheckUpdateValid(c.force, head.data(), list.data(), &crc), c.result);
    // Taken only on request. Without a console argument the output is dropped together with the
    // capture.
    if (console != nullptr)
        *console = out.Take();
    return crc;
}

TEST(Admission, Results)
{
    const char* installed = "PUB:B3120P05\nINN:NVR-7-old\n";
    // The "$" fields of a head are, from the first, the inner version, a text these tests do not
    // check, the image version and the checksum.
    const std::string newer = "NVR-7-new$x$B3120P06$1234";
    const std::string same = "NVR-7-new$x$B3120P05$1234";
    const std::string older = "NVR-7-new$x$B3119$1234";
    // Force lifts only the version comparison: an older image or a head without an image version
    // then passes, but an unlisted board still gives -3 and a missing version file still gives -2.
    // An unreadable board counts as the text "Unknown", so it passes only if the list has that
    // entry. An installed version ending in T admits even an older image.
    const AdmissionCase cases[] = {
        {"newer image", installed, "NVR-7\n", newer, "NVR-6$NVR-7", 0, 0},
        {"same image", installed, "NVR-7\n", same, "NVR-7", 0, -2},
        {"older image", installed, "NVR-7\n", older, "NVR-7", 0, -2},
        {"older image, forced", installed, "NVR-7\n", older, "NVR-7", 1, 0},
        {"other product line", installed, "NVR-7\n", "i$x$B1221$1", "NVR-7", 0, -2},
        {"board not listed", installed, "NVR-7\n", newer, "NVR-8", 0, -3},
        {"board not listed, forced", installed, "NVR-7\n", newer, "NVR-8", 1, -3},
        {"unreadable board, not listed", installed, nullptr, newer, "NVR-7", 0, -3},
        {"unreadable board listed as Unknown", installed, nullptr, newer, "NVR-7$Unknown", 0, 0},
        {"no version file", nullptr, "NVR-7\n", newer, "NVR-7", 1, -2},
        {"version file without PUB:", "INN:x\n", "NVR-7\n", newer, "NVR-7", 0, -2},
        {"head without image version", installed, "NVR-7\n", "NVR-7-new$x", "NVR-7", 0, -2},
        {"head without image version, forced", installed, "NVR-7\n", "NVR-7-new$x", "NVR-7", 1, 0},
        {"installed test build", "PUB:B3120T\n", "NVR-7\n", older, "NVR-7", 0, 0},
    };
    for (const AdmissionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment for each case, so that a version file or board answer from one case
        // cannot stand in for the one that the next case leaves out.
        VersionEnv env;
        std::vector<char> head = Head(c.head);
        Admit(env, c, head);
    }
}

TEST(Admission, CutsTheHeadAndRecordsTheVersions)
{
    VersionEnv env;
    // Six fields, two more than are used, to show that the surplus disturbs neither the checksum
    // nor the versions.
    const AdmissionCase c = {"", "PUB:B3120P05\nINN:NVR-7-old\n", "NVR-7\n",
                             "NVR-7-new$build 42$B3120P06$305419896$extra$more", "NVR-7", 0, 0};
    std::vector<char> head = Head(c.head);
    EXPECT_EQ(Admit(env, c, head), 305419896u);
    // With the first "$" turned into a zero byte, the head reads as a C string holding just the
    // inner version.
    EXPECT_STREQ(head.data(), "NVR-7-new");
    // Every "$" of the head is cut, not only the first.
    EXPECT_EQ(std::count(head.begin(), head.end(), '$'), 0);
    const UPDATE_VERSION_S* record = UPDATE_GetVersionRecord();
    EXPECT_STREQ(record->szLocalPubVersion, "B3120P05");
    EXPECT_STREQ(record->szLocalInnerVersion, "NVR-7-old");
    EXPECT_STREQ(record->szImagePubVersion, "B3120P06");
}

TEST(Admission, MissingVersionFileTouchesNothing)
{
    VersionEnv env;
    env.OpenLog();
    // The image is newer and the board is listed, so the absent version file is the only ground
    // for the -2.
    const AdmissionCase c = {"", nullptr, "NVR-7\n", "i$x$B3120P06$77", "NVR-7", 0, -2};
    std::vector<char> head = Head(c.head);
    std::string console;
    EXPECT_EQ(Admit(env, c, head, &console), kCallerCrc);
    EXPECT_EQ(console, "open version file error\n");
    // The separators are still there, so the refusal came before the head was split.
    EXPECT_STREQ(head.data(), "i$x$B3120P06$77");
    EXPECT_STREQ(UPDATE_GetVersionRecord()->szLocalPubVersion, "");
    EXPECT_STREQ(UPDATE_GetVersionRecord()->szImagePubVersion, "");
    EXPECT_NE(env.Log().find("]get Currentversion failed!\n"), std::string::npos) << env.Log();
    // Nothing past the version file was looked at.
    EXPECT_TRUE(env.runner.pipes.empty());
}

TEST(Admission, Messages)
{
    VersionEnv env;
    env.OpenLog();
    // Equal versions compare as 0, which is refused just like an older image. The checksum is the
    // 32-bit maximum, so printing it as a signed 32-bit number would show -1 in the log.
    const AdmissionCase c = {"", "PUB:B3120P05\nINN:NVR-7-old\n", "NVR-7\n", "NVR-7-new$x$B3120P05$4294967295",
                             "NVR-7", 0, -2};
    std::vector<char> head = Head(c.head);
    std::string console;
    EXPECT_EQ(Admit(env, c, head, &console), 0xFFFFFFFFu);
    // On the console only the comparison and the refusal.
    EXPECT_EQ(console,
              "Image version B3120P05 (Type 31000, Value 420050000, C 0), Board version B3120P05 (Type 31000, Value "
              "420050000, C 0)\n"
              "Local version bigger than or equal as update version, not need update!\n");
    const std::string log = env.Log();
    EXPECT_NE(log.find("]crcSum:4294967295, *puCrcNum:4294967295\n"), std::string::npos) << log;
    EXPECT_NE(log.find("]BoardType:NVR-7, \nLocal InnerVersion: NVR-7-old, \nImage InnerVersion: NVR-7-new, \n"
                       "Local PubVersion: B3120P05, \nImage PubVersion: B3120P05\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("]Local version bigger than or equal as update version, not need update!\n"),
              std::string::npos);
}

TEST(Admission, ChecksumField)
{
    struct Row {
        const char* name;
        std::string head;
        uint32_t crc;
    };
    // 13 characters, so the unterminated case adds 243 sevens to fill the 256 bytes.
    const std::string start = "i$x$B3120P06$";
    // An empty fourth field still counts as a field and yields 0, while a head with just three
    // fields leaves the caller's value alone. The long number is cut to 1234567890123456, whose
    // low 32 bits are 1015724736.
    const Row rows[] = {
        {"largest 32-bit value", start + "4294967295", 0xFFFFFFFFu},
        {"minus one", start + "-1", 0xFFFFFFFFu},
        {"digits then letters", start + "12abc", 12u},
        {"no digits", start + "abc", 0u},
        {"empty field", start + "$more", 0u},
        {"cut to 16 characters", start + "12345678901234567890", static_cast<uint32_t>(1234567890123456ull)},
        {"no 4th field", "i$x$B3120P06", kCallerCrc},
        // Without a zero byte the last field runs to the end of the 256 bytes.
        {"unterminated head", start + std::string(UPDATE_VERSION_HEAD_SIZE - start.size(), '7'),
         static_cast<uint32_t>(7777777777777777ull)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VersionEnv env;
        // The board is not listed: the checksum is handed back whatever the result.
        const AdmissionCase c = {"", "PUB:B3120P05\n", "NVR-7\n", row.head, "NVR-8", 0, -3};
        std::vector<char> head = Head(row.head);
        EXPECT_EQ(Admit(env, c, head), row.crc);
    }
}

} // namespace
