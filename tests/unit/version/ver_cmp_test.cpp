/*
 * Tests how version texts are turned into sortable keys and how an image is ranked against the
 * installed board version. Parsing yields a Type, a Value and a customisation flag, and comparison
 * gives 1 for an image to accept, 0 for no difference and -1 for one to refuse. Invalid versions
 * also give 0, and a trailing T skips the parsing altogether. The tables go from full examples
 * through the grammar to the edges of the comparison, and the last tests cover null input and the
 * messages.
 */
#include "base/log.h"
#include "support/fakes.h"
#include "version/ver_cmp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using update_test::StdoutCapture;
using update_test::TempDir;

struct Keys {
    std::string type;
    std::string value;
    int custom;
};

// The keys as texts (a copied zero byte ends them), or nothing when invalid.
bool Parse(const char* version, Keys* keys)
{
    char value[UPDATE_VERSION_VALUE_SIZE];
    char type[UPDATE_VERSION_TYPE_SIZE];
    int custom = 0;
    // Only a result of 1 counts as valid. Otherwise the caller's keys stay as they were, so they
    // must not be read after false.
    if (UPDATE_ParseVersion(version, value, type, &custom) != 1)
        return false;
    *keys = Keys{type, value, custom};
    return true;
}

void ExpectKeys(const char* version, const Keys& expected)
{
    Keys keys;
    // A failed ASSERT leaves this helper but not the test, so the calling loop goes on with its
    // next check.
    ASSERT_TRUE(Parse(version, &keys)) << version;
    EXPECT_EQ(keys.type, expected.type) << version;
    EXPECT_EQ(keys.value, expected.value) << version;
    EXPECT_EQ(keys.custom, expected.custom) << version;
}

// Comparison with the console quiet.
int Compare(const char* image, const char* board)
{
    StdoutCapture out;
    return UPDATE_CompareVersion(image, board);
}

struct WorkedExample {
    const char* image;
    const char* board;
    bool parsed; // keys are given only for versions that are parsed
    Keys imageKeys;
    Keys boardKeys;
    int result;
};

TEST(VersionOrder, WorkedExamples)
{
    // B3120P05L02 shows how keys are built: Type is "31" plus "000", and Value is the digit 4 for
    // B, then "20", "05", "02" and "00". In B3119C00102 the "001" replaces the zeros of Type, the
    // "02" ends Value and the flag becomes 1. A higher Value does not help across different
    // product digits: B1608 against B1599 is refused.
    const WorkedExample cases[] = {
        {"B3120P05", "B3119P10", true, {"31000", "420050000", 0}, {"31000", "419100000", 0}, 1},
        {"B3119P10", "B3119P10", true, {"31000", "419100000", 0}, {"31000", "419100000", 0}, 0},
        {"R3120", "B3119", true, {"31000", "420000000", 0}, {"31000", "419000000", 0}, 1},
        {"B3120P05L02", "B3120P05L01", true, {"31000", "420050200", 0}, {"31000", "420050100", 0}, 1},
        {"B3119C00102", "B3119", true, {"31001", "419000002", 1}, {"31000", "419000000", 0}, -1},
        {"B3120P05", "B3120P05C00201", true, {"31000", "420050000", 0}, {"31002", "420050001", 1}, 0},
        {"B1208P02", "B1205P10", true, {"12000", "408020000", 0}, {"12000", "405100000", 0}, 1},
        {"B1208C00105", "B1208C00199", true, {"12001", "408000005", 1}, {"12001", "408000099", 1}, 0},
        {"B1608", "B1599", true, {"16000", "408000000", 0}, {"15000", "499000000", 0}, -1},
        {"B3120P05T", "B3121", false, {}, {}, 1},
        {"X3120", "B3119", false, {}, {}, 0},
    };
    for (const WorkedExample& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " against " + c.board);
        if (c.parsed) {
            ExpectKeys(c.image, c.imageKeys);
            ExpectKeys(c.board, c.boardKeys);
        }
        EXPECT_EQ(Compare(c.image, c.board), c.result);
    }
}

struct ParseCase {
    const char* version;
    bool valid;
    Keys keys;
};

TEST(VersionOrder, Grammar)
{
    // B and R share the digit 4, as E and F share 5. In "B3120P" the place of the patch number
    // holds a zero byte, so Value reads as "420", and "B3120C" likewise cuts Type down to "31".
    // Text behind a full customisation is ignored, whereas a stray character behind a P or L
    // number makes the version invalid.
    const ParseCase cases[] = {
        // Kind letters and their digits.
        {"A3120", true, {"31000", "120000000", 0}},
        {"C3120", true, {"31000", "320000000", 0}},
        {"D3120", true, {"31000", "020000000", 0}},
        {"E3120", true, {"31000", "520000000", 0}},
        {"F3120", true, {"31000", "520000000", 0}},
        {"T3120", true, {"31000", "220000000", 0}},
        {"b3120", false, {}},
        {"", false, {}},
        // Zero bytes from past the end of the text end the keys early.
        {"B12", true, {"12000", "4", 0}},
        {"B3120P", true, {"31000", "420", 0}},
        {"B3120C", true, {"31", "4200000", 1}},
        // Suffixes.
        {"B3120Q05", false, {}},
        {"B3120P05X", false, {}},
        {"B3120L03", true, {"31000", "420000300", 0}},
        {"B3120L03X", false, {}},
        {"B3120P05C00309", true, {"31003", "420050009", 1}},
        {"B3119C00102XYZ", true, {"31001", "419000002", 1}},
        // A customisation after an L number fills the keys but is not flagged.
        {"B3120L03C00107", true, {"31001", "420000307", 0}},
        {"B3120P05L02C00309", true, {"31003", "420050209", 0}},
        {"B3120P05L02X", false, {}},
        // Characters are taken as they stand.
        {"B3a2bPxyLzz", true, {"3a000", "42bxyzz00", 0}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.version);
        Keys keys;
        EXPECT_EQ(Parse(c.version, &keys), c.valid);
        // After a failed parse the flag has no value at all, so the keys are compared only for
        // valid versions.
        if (c.valid) {
            EXPECT_EQ(keys.type, c.keys.type);
            EXPECT_EQ(keys.value, c.keys.value);
            EXPECT_EQ(keys.custom, c.keys.custom);
        }
    }
}

struct CompareCase {
    const char* why;
    const char* image;
    const char* board;
    int result;
};

TEST(VersionOrder, EdgeCases)
{
    // The trailing T is looked at before parsing, so even "X" is accepted against a board version
    // ending in T. A plain image on a customised board is ranked by its patch number although the
    // Types differ. Customisation numbers 99 and 05 are equal for B3115, whose Value starts with
    // 415, but count from B3116 on. The 0xff bytes would rank below "05" if characters were
    // compared as signed.
    const CompareCase cases[] = {
        {"board ending in T admits an invalid image", "X", "B3120T", 1},
        {"image ending in T is not parsed", "garbageT", "B3120", 1},
        {"older image", "B3119P10", "B3120", -1},
        {"kinds of equal digit", "R3120", "B3120", 0},
        {"kind digit decides", "D3120", "A3120", -1},
        {"short image against a longer Value", "B12", "B1205", -1},
        {"empty board version", "B3120", "", 0},
        {"empty image version", "", "B3120", 0},
        {"L number counts with short widths", "B1208L02", "B1208L01", 1},
        {"customised board takes a newer plain patch", "B3120P06", "B3120P05C00201", 1},
        {"customised board refuses an older plain patch", "B3120P04", "B3120P05C00201", -1},
        {"same customisation, newer number", "B3120C00103", "B3120C00102", 1},
        {"customisation differs", "B3120C00201", "B3120C00102", -1},
        {"board Value below 41600 leaves the customisation out", "B3115C00199", "B3115C00105", 0},
        {"board Value 41600 and up compares it", "B3116C00199", "B3116C00105", 1},
        {"bytes compare unsigned", "B3120P\xff\xff", "B3120P05", 1},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Compare(c.image, c.board), c.result);
    }
}

TEST(VersionOrder, MissingTextGivesMinusOneSilently)
{
    StdoutCapture out;
    // The same number as for an older image, so a caller cannot tell the two apart by the result.
    EXPECT_EQ(UPDATE_CompareVersion(nullptr, "B3120"), -1);
    EXPECT_EQ(UPDATE_CompareVersion("B3120", nullptr), -1);
    EXPECT_EQ(out.Take(), "");
}

TEST(VersionOrder, Reports)
{
    TempDir dir;
    UPDATE_OpenLog((dir / "update.log").c_str());
    StdoutCapture out;
    EXPECT_EQ(UPDATE_CompareVersion("B3120P05", "B3119P10"), 1);
    EXPECT_EQ(UPDATE_CompareVersion("X3120", "B3119"), 0);
    EXPECT_EQ(UPDATE_CompareVersion("B3120", "Z1"), 0);
    // Closed before the file is read below, so that everything logged is in it.
    UPDATE_CloseLog();
    // Only a pair in which both versions are valid gets the comparison line. Otherwise one line
    // names the version that could not be parsed.
    const std::string expected =
        "Image version B3120P05 (Type 31000, Value 420050000, C 0), Board version B3119P10 (Type 31000, Value "
        "419100000, C 0)\n"
        "Invalid img version X3120\n"
        "Invalid board version Z1\n";
    EXPECT_EQ(out.Take(), expected);

    // The same three lines in the log, each prefixed with the source "ver_cmp".
    const std::string log = update_test::ReadFile(dir / "update.log");
    size_t lines = 0;
    // Each search starts one character past the last hit, so no prefix is counted twice and the
    // loop ends when none is left.
    for (size_t at = log.find("[ver_cmp "); at != std::string::npos; at = log.find("[ver_cmp ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u) << log;
    EXPECT_NE(log.find("]Invalid img version X3120\n"), std::string::npos) << log;
}

} // namespace
