/*
 * Checks what the version code takes from a version file and what it does without one. ReadItems
 * feeds a table of texts through a temporary stream to UPDATE_ReadVersionItems and returns the
 * four results as one comparable value. The other tests call UPDATE_GetVersionInfo on the path
 * VersionEnv redirects, so they build the environment before the call and set up the file or the
 * log through it.
 */
#include "version_env.h"

#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using update_test::StdoutCapture;
using update_test::VersionEnv;

// The defaults match the values ReadItems starts from, so {} as an expected value means that no
// line of the text stored anything.
struct Items {
    std::string pub = "Unknown";
    std::string inner = "Unknown";
    std::string date;
    std::string time;
};

bool operator==(const Items& a, const Items& b)
{
    return a.pub == b.pub && a.inner == b.inner && a.date == b.date && a.time == b.time;
}

// gtest prints a failed comparison through this operator, which it finds by argument-dependent
// lookup; it has to stay in the namespace of Items.
std::ostream& operator<<(std::ostream& os, const Items& i)
{
    return os << "{pub '" << i.pub << "', inner '" << i.inner << "', date '" << i.date << "', time '" << i.time << "'}";
}

// Reads the items of a version file holding text, starting from the values
// every caller prepares.
Items ReadItems(const std::string& text)
{
    FILE* file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    // A stream opened for update needs a repositioning call between writing and reading; this one
    // also puts the reader at the first byte.
    std::rewind(file);
    FixedText<UPDATE_VERSION_TEXT_SIZE> pub{}, inner{};
    FixedText<UPDATE_BUILD_DATE_SIZE> date{};
    FixedText<UPDATE_BUILD_TIME_SIZE> time{};
    pub.Set(UPDATE_UNKNOWN);
    inner.Set(UPDATE_UNKNOWN);
    UPDATE_ReadVersionItems(file, pub.data(), inner.data(), date.data(), time.data());
    std::fclose(file);
    return Items{pub.c_str(), inner.c_str(), date.c_str(), time.c_str()};
}

struct ItemsCase {
    const char* name;
    std::string text;
    Items expected;
};

TEST(VersionFile, Items)
{
    // Exactly one piece long, so text appended to it opens the next piece: "PUB:B9" is then found
    // at a line start, while one more 'x' shifts it to the second column and nothing is stored.
    // The long INN row follows the same count: 127 less the 4 characters of "INN:" leaves 123 of
    // the 200 'w'.
    const std::string x127(127, 'x');
    const ItemsCase cases[] = {
        {"all items", "PUB:B3120P05\nINN:NVR-7-20240506\nBUILD:2024-05-06 07:08:09\n",
         {"B3120P05", "NVR-7-20240506", "2024-05-06", "07:08:09"}},
        {"blanks before the word", "PUB:   B1\nINN:\tI1\nBUILD:  2024-05-06   07:08:09\n",
         {"B1", "I1", "2024-05-06", "07:08:09"}},
        {"one word only", "PUB:A B\nINN:I1 I2\n", {"A", "I1", "", ""}},
        {"last occurrence wins", "PUB:B1\nINN:I1\nBUILD:2023-01-01 01:01:01\nPUB:B2\nINN:I2\nBUILD:2024-02-02\n",
         {"B2", "I2", "2024-02-02", "01:01:01"}},
        {"empty item stores nothing", "PUB:B1\nINN:I1\nPUB:\nINN:   \n", {"B1", "I1", "", ""}},
        {"prefix only at line start, case-sensitive", " PUB:B1\nxINN:I1\npub:B2\nBuild:2024-01-01\n", {}},
        {"no final newline", "INN:I1\nPUB:B3120", {"B3120", "I1", "", ""}},
        {"no BUILD line", "PUB:B1\nINN:I1\n", {"B1", "I1", "", ""}},
        {"BUILD with date only", "BUILD:2024-05-06\n", {"Unknown", "Unknown", "2024-05-06", ""}},
        {"date and time cut to 10 and 8", "BUILD:2024-05-06T99 07:08:09.123\n",
         {"Unknown", "Unknown", "2024-05-06", "07:08:09"}},
        {"carriage return ends the word", "PUB:B1\r\nBUILD:2024-05-06 07:08:09\r\n",
         {"B1", "Unknown", "2024-05-06", "07:08:09"}},
        // A line is read in pieces of 127 characters; the rest of a longer line
        // is examined like a line of its own.
        {"continuation read as a line", x127 + "PUB:B9\n", {"B9", "Unknown", "", ""}},
        {"continuation one character later", x127 + "xPUB:B9\n", {}},
        {"long word cut at the piece", "INN:" + std::string(200, 'w') + "\nPUB:B1\n",
         {"B1", std::string(123, 'w'), "", ""}},
        {"empty file", "", {}},
        {"other lines only", "VERSION=3\n\n\n", {}},
    };
    for (const ItemsCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadItems(c.text), c.expected);
    }
}

TEST(VersionFile, GetVersionInfoReadsTheVersionFile)
{
    VersionEnv env;
    env.SetVersionFile("PUB:B3120P05\nINN:NVR-7\nBUILD:2024-05-06 07:08:09");
    char pub[UPDATE_VERSION_TEXT_SIZE] = {}, inner[UPDATE_VERSION_TEXT_SIZE] = {};
    char date[UPDATE_BUILD_DATE_SIZE] = {}, time[UPDATE_BUILD_TIME_SIZE] = {};
    EXPECT_EQ(UPDATE_GetVersionInfo(pub, inner, date, time), 0);
    EXPECT_STREQ(pub, "B3120P05");
    EXPECT_STREQ(inner, "NVR-7");
    EXPECT_STREQ(date, "2024-05-06");
    EXPECT_STREQ(time, "07:08:09");
}

TEST(VersionFile, MissingFileGivesUnknownAndLeavesDateAndTime)
{
    VersionEnv env;
    env.OpenLog();
    // Filled beforehand so that the two outcomes can be told apart: pub and inner must be
    // overwritten, date and time must keep these values.
    char pub[UPDATE_VERSION_TEXT_SIZE] = "B1", inner[UPDATE_VERSION_TEXT_SIZE] = "I1";
    char date[UPDATE_BUILD_DATE_SIZE] = "d", time[UPDATE_BUILD_TIME_SIZE] = "t";
    StdoutCapture out;
    EXPECT_EQ(UPDATE_GetVersionInfo(pub, inner, date, time), -1);
    EXPECT_EQ(out.Take(), "open version file error\n");
    EXPECT_STREQ(pub, "Unknown");
    EXPECT_STREQ(inner, "Unknown");
    EXPECT_STREQ(date, "d");
    EXPECT_STREQ(time, "t");
    EXPECT_NE(env.Log().find("[version_info "), std::string::npos) << env.Log();
    EXPECT_NE(env.Log().find("open version file error\n"), std::string::npos);
}

} // namespace
