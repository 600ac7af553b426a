/*
 * Checks what the log macros send to the console and to the log file. The console gets the bare
 * message, while the file gets each entry with a date, time, source and line prefix. The open log
 * is state shared by the whole process, so the tests that read the file close the log first, and
 * the fixture closes it after each test.
 */
#include "base/log.h"

#include "support/fakes.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using update_test::ReadFile;
using update_test::StdoutCapture;
using update_test::TempDir;

class LogTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT leaves the test early, so the next test starts with the log closed.
    void TearDown() override { UPDATE_CloseLog(); }
    TempDir dir_;
};

TEST_F(LogTest, ClosedLogReachesOnlyTheConsoleWithoutPrefix)
{
    ASSERT_FALSE(UPDATE_IsLogOpen());
    StdoutCapture out;
    UPDATE_LOG("hello %d", 7);
    UPDATE_LOGFILE("log only");
    EXPECT_EQ(out.Take(), "hello 7\n");
}

TEST_F(LogTest, EntriesCarryDateTimeSourceAndLine)
{
    const std::string path = dir_ / "update.log";
    ASSERT_EQ(UPDATE_OpenLog(path.c_str()), 0);
    StdoutCapture out;
    // Must stay directly above the UPDATE_LOG call, whose line number it predicts.
    const int line = __LINE__ + 1;
    UPDATE_LOG("UPDATE_LoadUpdate");
    EXPECT_EQ(out.Take(), "UPDATE_LoadUpdate\n");
    UPDATE_CloseLog();

    const std::regex entry(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\[log_test (\d+)\]UPDATE_LoadUpdate\n)");
    std::smatch m;
    const std::string text = ReadFile(path);
    ASSERT_TRUE(std::regex_match(text, m, entry)) << text;
    EXPECT_EQ(std::stoi(m[1]), line);
}

TEST_F(LogTest, LineEndsFollowTheMessageKinds)
{
    const std::string path = dir_ / "update.log";
    ASSERT_EQ(UPDATE_OpenLog(path.c_str()), 0);
    StdoutCapture out;
    UPDATE_LOG("own line end\n");
    UPDATE_LOG_NOEOL("no line end");
    UPDATE_LOG("\r\ncontinued");
    UPDATE_LOGFILE("only in the log");
    UPDATE_LOGFILE_NOEOL("log, open line");
    UPDATE_LOG("%s", "");
    // A line end is added only where the message lacks one, so the empty message gives a lone
    // newline.
    EXPECT_EQ(out.Take(), "own line end\nno line end\r\ncontinued\n\n");
    UPDATE_CloseLog();

    // Strip the prefixes; what is left is the message stream of the log.
    const std::string text = std::regex_replace(ReadFile(path), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\[log_test \d+\])"), "|");
    // Each bar marks one prefix: six calls give six, even where an entry continues an open line.
    EXPECT_EQ(text, "|own line end\n|no line end|\r\ncontinued\n|only in the log\n|log, open line|\n");
}

TEST_F(LogTest, ReopeningAppends)
{
    const std::string path = dir_ / "update.log";
    update_test::WriteFile(path, "earlier\n");
    ASSERT_EQ(UPDATE_OpenLog(path.c_str()), 0);
    UPDATE_LOGFILE("later");
    UPDATE_CloseLog();
    const std::string text = ReadFile(path);
    // Searching backwards from position 0 can match only at the start, so the old content must
    // still come first.
    EXPECT_EQ(text.rfind("earlier\n", 0), 0u);
    EXPECT_NE(text.find("]later\n"), std::string::npos);
    EXPECT_EQ(UPDATE_OpenLog((dir_ / "missing/dir/log").c_str()), -1);
    EXPECT_FALSE(UPDATE_IsLogOpen());
}

} // namespace
