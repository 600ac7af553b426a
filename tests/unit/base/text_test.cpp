#include "base/text.h"

#include "support/fakes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(FixedText, CutsToCapacityAndStaysTerminated)
{
    FixedText<4> text{};
    EXPECT_EQ(text.Set("abcdef"), 3u);
    EXPECT_STREQ(text.c_str(), "abc");
    EXPECT_FALSE(text.Append("x"));
    EXPECT_STREQ(text.c_str(), "abc");

    FixedText<8> formatted{};
    EXPECT_FALSE(formatted.Format("%s-%d", "value", 12345));
    EXPECT_STREQ(formatted.c_str(), "value-1");
    EXPECT_TRUE(formatted.Format("%d", 7));
    EXPECT_STREQ(formatted.c_str(), "7");
}

TEST(FixedText, CopyTextNStopsAtCountOrZeroByte)
{
    char dst[20];
    EXPECT_EQ(UPDATE_CopyTextN(dst, sizeof(dst), "abcdefghijklmnopqrstuvwxyz", 19), 19u);
    EXPECT_STREQ(dst, "abcdefghijklmnopqrs");
    EXPECT_EQ(UPDATE_CopyTextN(dst, sizeof(dst), "ab", 19), 2u);
    EXPECT_STREQ(dst, "ab");
    EXPECT_EQ(UPDATE_CopyText(dst, sizeof(dst), nullptr), 0u);
    EXPECT_STREQ(dst, "");
}

// What the shell hands the program must be the value itself, whatever it holds.
TEST(ShellQuote, ValueReachesTheProgramAsOneArgument)
{
    const char* values[] = {
        "Program.bin", "192.168.1.2", "/mnt/usb/Program.bin", "a b", "it's", "$(touch /tmp/x)", "`id`",
        "x;reboot", "a\"b", "back\\slash", "*", "", "-n", "line\nbreak", "p@ss:w%rd=1,2+3",
    };
    for (const char* value : values) {
        const std::string cmd = std::string("printf '%s|' ") + UPDATE_ShellQuote(value).c_str() + " 2>&1";
        FILE* pipe = popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
            out.append(buf, n);
        pclose(pipe);
        EXPECT_EQ(out, std::string(value) + "|") << "value: " << value;
    }
}

TEST(LogText, OutsideTextCannotForgeLinesOrDriveTheTerminal)
{
    const struct {
        std::string text;
        size_t max;
        const char* logged;
    } cases[] = {
        {"V7.1.0 $ 'a' \"b\" ~", 100, "V7.1.0 $ 'a' \"b\" ~"},
        {"a\nb\r\tc", 100, "a\\nb\\r\\tc"},
        {"x\n2026-01-01 00:00:00[update 1]done!", 100, "x\\n2026-01-01 00:00:00[update 1]done!"},
        {"\x1b[2J\x07\x7f\x80\x9b\xff", 100, "\\x1b[2J\\x07\\x7f\\x80\\x9b\\xff"},
        {"back\\slash", 100, "back\\\\slash"},
        {"abcdef", 3, "abc"}, // a block without a terminator ends at its size
        {std::string("ab\0cd", 5), 100, "ab"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(UPDATE_LogText(c.text.c_str(), c.max).c_str(), c.logged) << c.logged;
    EXPECT_STREQ(UPDATE_LogText(nullptr).c_str(), "");
}

TEST(ShellQuote, PlainWordsStayBare)
{
    EXPECT_STREQ(UPDATE_ShellQuote("fw/Program.bin").c_str(), "fw/Program.bin");
    EXPECT_STREQ(UPDATE_ShellQuote("a b").c_str(), "'a b'");
    EXPECT_STREQ(UPDATE_ShellQuote("it's").c_str(), "'it'\\''s'");
    EXPECT_STREQ(UPDATE_ShellQuote("").c_str(), "''");
}

} // namespace

TEST(MaskUrlCredentials, ALoginInAUrlNeverReachesTheLog)
{
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://user:secret@host/fw/Program.bin", "https://***@host/fw/Program.bin"},
        {"http://token@10.0.0.1:8080/p?a=b@c", "http://***@10.0.0.1:8080/p?a=b@c"},
        {"http://a:b@c@host", "http://***@host"},
        {"https://host/path/with@sign", "https://host/path/with@sign"},
        {"http://host:80", "http://host:80"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UPDATE_MaskUrlCredentials(c.url), c.shown) << c.url;
}
