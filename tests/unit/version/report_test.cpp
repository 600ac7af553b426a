/*
 * Checks the version report word for word, mostly through the program's own entry point. Each case
 * sets up a version file and the two kernel files, runs UPDATE_Main with one option and compares
 * the whole console text. Sources that are absent show up as placeholder text in the report, not
 * as a failing exit code. The last test calls the print function directly to compare two of its
 * selector values.
 */
#include "version_env.h"

#include "update/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using update_test::StdoutCapture;
using update_test::VersionEnv;

struct ReportCase {
    const char* name;
    const char* versionFile; // nullptr: no "/.version"
    const char* boardOutput; // nullptr: the kernel file cannot be read
    const char* ubootOutput;
    const char* word;
    std::string expected;
};

// Holds all three lines that the report draws on. Cases with a line missing spell out their own
// text.
const char* const kVersionFile = "PUB:B3120P05\nINN:NVR-7-INN-20240506\nBUILD:2024-05-06 07:08:09\n";

TEST(VersionReport, PrintedByTheCommand)
{
    // Without a build date a single space is printed in its place, so "Build date:  " ends in two
    // spaces. A missing version file turns both versions into "Unknown" after one error line, but
    // the board and boot loader lines still carry their values.
    const ReportCase cases[] = {
        {"full report", kVersionFile, "NVR-7\n", "2021.07-r3\n", "-v",
         "Current version: B3120P05\nInerversion: NVR-7-INN-20240506\nBoard type: NVR-7\n"
         "Uboot version: 2021.07-r3\nBuild date: 2024-05-06 07:08:09\n"},
        {"-version", kVersionFile, "NVR-7\n", "2021.07-r3\n", "-version",
         "Current version: B3120P05\nInerversion: NVR-7-INN-20240506\nBoard type: NVR-7\n"
         "Uboot version: 2021.07-r3\nBuild date: 2024-05-06 07:08:09\n"},
        {"inner version only", kVersionFile, "NVR-7\n", "2021.07-r3\n", "-i", "Inerversion: NVR-7-INN-20240506\n"},
        {"-innerversion", kVersionFile, "NVR-7\n", "2021.07-r3\n", "-innerversion",
         "Inerversion: NVR-7-INN-20240506\n"},
        {"no BUILD line", "PUB:B3120P05\nINN:I1\n", "NVR-7\n", "2021.07-r3\n", "-v",
         "Current version: B3120P05\nInerversion: I1\nBoard type: NVR-7\nUboot version: 2021.07-r3\nBuild date:  \n"},
        {"no version file", nullptr, "NVR-7\n", "2021.07-r3\n", "-v",
         "open version file error\nCurrent version: Unknown\nInerversion: Unknown\nBoard type: NVR-7\n"
         "Uboot version: 2021.07-r3\nBuild date:  \n"},
        {"no version file, inner version", nullptr, "NVR-7\n", "2021.07-r3\n", "-i",
         "open version file error\nInerversion: Unknown\n"},
        {"kernel files unreadable", kVersionFile, nullptr, nullptr, "-v",
         "Current version: B3120P05\nInerversion: NVR-7-INN-20240506\nBoard type: Unknown\n"
         "Uboot version: Unknown\nBuild date: 2024-05-06 07:08:09\n"},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        VersionEnv env;
        if (c.versionFile != nullptr)
            env.SetVersionFile(c.versionFile);
        if (c.boardOutput != nullptr)
            env.SetBoardType(c.boardOutput);
        if (c.ubootOutput != nullptr)
            env.SetUbootRev(c.ubootOutput);
        // UPDATE_Main takes writable char pointers, so the words are copied into strings that
        // outlive the call. The closing null follows the usual argv layout and is not part of the
        // count of 2.
        std::string update = "update";
        std::string word = c.word;
        std::vector<char*> argv = {&update[0], &word[0], nullptr};
        StdoutCapture out;
        EXPECT_EQ(UPDATE_Main(2, argv.data()), 0);
        EXPECT_EQ(out.Take(), c.expected);
        // Every report reads the kernel files anew and starts nothing else.
        EXPECT_EQ(env.runner.pipes, (std::vector<std::string>{"cat /proc/board_type", "cat /proc/uboot_rev"}));
        EXPECT_TRUE(env.runner.shells.empty());
        EXPECT_TRUE(env.runner.spawns.empty());
    }
}

TEST(VersionReport, ParserValueOneShowsTheFullReport)
{
    VersionEnv env;
    env.SetVersionFile(kVersionFile);
    StdoutCapture full;
    UPDATE_PrintVersion(20);
    // Taken before the second capture starts, so the two reports cannot mix.
    const std::string expected = full.Take();
    StdoutCapture one;
    UPDATE_PrintVersion(1);
    EXPECT_EQ(one.Take(), expected);
    // Equality alone would also hold for two short reports. The build date line proves that the
    // text compared is the full one.
    EXPECT_NE(expected.find("Build date: 2024-05-06 07:08:09\n"), std::string::npos) << expected;
}

} // namespace
