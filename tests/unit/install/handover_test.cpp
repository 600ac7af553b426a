/*
 * Checks the hand-over from the running updater to the one carried in a package: how the request
 * becomes option words, how those become a shell command, and how the child's exit status comes
 * back. Option text flows from the type and flag words through the relaunch options into the
 * command, whose length limit is tested at its exact edge. The launch tests use either a recording
 * runner or a real script standing in for the child, inside a sandbox with its own run directory.
 * The last tests cover unpacking the updater and finding its table index, which depends on the
 * selected board layout.
 */
#include "install/handover.h"

#include "base/status.h"
#include "flash/layout.h"
#include "support/fakes.h"
#include "support/sandbox.h"
#include "update/args.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace update_test;

// The text starts empty, so the returned string is exactly what the one call appended.
std::string TypeWord(uint32_t mask, int quiet)
{
    UPDATE_OPTION_TEXT_T text{};
    EXPECT_EQ(UPDATE_AppendTypeWord(mask, quiet, &text), 0);
    return text.c_str();
}

TEST(OptionWords, TypeWordOnlyForAnExactMask)
{
    const struct {
        uint32_t mask;
        const char* word; // the same quiet or not
    } exact[] = {
        {0x1, "uImage "},       {0x2, "program "},        {0x4, "uboot "},
        {0x8, "config "},       {0x20, "activex "},       {0x100, "slaveuboot "},
        {0x200, "slavekernel "}, {0x400, "slaveprogram "}, {0xa3, "all "},
    };
    for (const auto& c : exact) {
        EXPECT_EQ(TypeWord(c.mask, 0), c.word) << std::hex << c.mask;
        EXPECT_EQ(TypeWord(c.mask, 1), c.word) << std::hex << c.mask;
    }
    // No word of its own: boot logo, OEM, TV configuration, combinations, nothing.
    for (const uint32_t mask : {0x10u, 0x80u, 0x800u, 0x22u, 0x03u, 0xe3u, 0x0u}) {
        // An unmatched mask falls back to "all " when quiet is 0 and adds nothing when it is 1,
        // yet the call succeeds either way. 0xe3 lands here because it is 0xa3 plus 0x40, and the
        // match is exact.
        EXPECT_EQ(TypeWord(mask, 0), "all ") << std::hex << mask;
        EXPECT_EQ(TypeWord(mask, 1), "") << std::hex << mask;
    }
}

TEST(OptionWords, FlagWordsAndTheRelaunchOptions)
{
    const struct {
        uint16_t force, reboot;
        const char* words;
    } flags[] = {{0, 0, " -w"}, {0, 1, " -r"}, {1, 0, " -f -w"}, {1, 1, " -f -r"}};
    for (const auto& c : flags) {
        UPDATE_OPTION_TEXT_T text{};
        EXPECT_EQ(UPDATE_AppendFlagWords(c.force, c.reboot, &text), 0);
        EXPECT_STREQ(text.c_str(), c.words);
    }

    // The 0x40 bit does not count towards the type word: 0x42 yields the word of 0x2, and 0xe3
    // that of 0xa3. Unlike the flag words above, a set reboot flag adds no word here; a clear one
    // adds -w. So 0xe3 with both flags set gives "all ", then "-f ", then the pass-through text.
    const struct {
        uint16_t type, force, reboot;
        const char* passThrough;
        const char* options;
    } relaunch[] = {
        {0x42, 0, 1, "al ", "program al "},
        {0x62, 1, 0, "al ", "-f -w al "}, // program and activex: no single word
        {0x40, 0, 1, "'a b' x ", "'a b' x "},
        {0xe3, 1, 1, "x ", "all -f x "},
    };
    for (const auto& c : relaunch) {
        UPDATE_PARA_S para{};
        para.usUpdateType = c.type;
        para.usForceFlag = c.force;
        para.usRebootFlag = c.reboot;
        UPDATE_PASSTHROUGH_T pass{};
        pass.Set(c.passThrough);
        UPDATE_OPTION_TEXT_T text{};
        EXPECT_EQ(UPDATE_BuildRelaunchOptions(&para, &pass, &text), 0);
        EXPECT_STREQ(text.c_str(), c.options) << std::hex << c.type;
    }

    // Words that no longer fit are refused, never handed on cut.
    UPDATE_PARA_S para{};
    para.usUpdateType = 0xe3;
    UPDATE_PASSTHROUGH_T pass{};
    // With "all " (4) and "-w " (3) in front, the 509 characters make 516.
    pass.Set(std::string(509, 'x').c_str());
    UPDATE_OPTION_TEXT_T text{};
    EXPECT_EQ(UPDATE_BuildRelaunchOptions(&para, &pass, &text), -1);
}

// The package's updater is started from the run's own directory.
TEST(RelaunchCommand, QuotesTheDirectoryAndStaysWithin511Characters)
{
    EXPECT_IN_SANDBOX([] {
        UPDATE_RELAUNCH_CMD_T cmd;
        EXPECT_EQ(UPDATE_BuildRelaunchCommand("/tmp/", "program  -w", &cmd), 0);
        // The two spaces before -w come from the options as given; the directory stays unquoted
        // because nothing in it needs quoting, unlike the space and semicolon below.
        EXPECT_EQ(cmd.c_str(), InRunDir("chmod +x RUNDIR/busybox; RUNDIR/busybox update -local /tmp/ program  -w -loop"));
        EXPECT_EQ(UPDATE_BuildRelaunchCommand("/mnt/my usb;x/", "al ", &cmd), 0);
        EXPECT_EQ(cmd.c_str(),
                  InRunDir("chmod +x RUNDIR/busybox; RUNDIR/busybox update -local '/mnt/my usb;x/' al  -loop"));

        // Empty options measure the fixed part of the command, whose length depends on the run
        // directory. The filler is computed from it, so the next two calls hit 511 and 512
        // characters whatever that directory is.
        ASSERT_EQ(UPDATE_BuildRelaunchCommand("/tmp/", "", &cmd), 0);
        const std::string fits(511 - cmd.size(), 'o');
        EXPECT_EQ(UPDATE_BuildRelaunchCommand("/tmp/", fits.c_str(), &cmd), 0);
        EXPECT_EQ(cmd.size(), 511u);
        EXPECT_EQ(UPDATE_BuildRelaunchCommand("/tmp/", (fits + "o").c_str(), &cmd), -1);
        // The buffer still held the 511-character command, so an empty string shows that a refusal
        // clears it.
        EXPECT_STREQ(cmd.c_str(), "");

        // A command that does not fit is not run.
        RecordingRunner runner;
        ScopedRunner scoped(runner);
        StdoutCapture out;
        EXPECT_EQ(UPDATE_LaunchUpdater("/tmp/", (fits + "o").c_str()), -1);
        EXPECT_TRUE(runner.commands.empty());
        EXPECT_EQ(out.Take(), "Launch update cmd refused: it would be longer than 511 characters\n");
    });
}

// A runner that notes the shared status while the relaunched updater runs.
class StatusSpyRunner : public RecordingRunner {
public:
    UPDATE_STATUS_S during{};
    int Shell(const char* cmd) override
    {
        // The copy is taken before the command is answered, while the launch is still waiting for
        // its result.
        during = UPDATE_GetStatus();
        return RecordingRunner::Shell(cmd);
    }
};

TEST(LaunchUpdater, TheWatchIsToldWhileTheChildRunsAndGetsItsStatus)
{
    EXPECT_IN_SANDBOX([] {
        StatusSpyRunner runner;
        ScopedRunner scoped(runner);
        // The answer is matched by the start of the command, so the options after it do not
        // matter.
        runner.AnswerStatus(InRunDir("chmod +x RUNDIR/busybox; "), 7);
        UPDATE_ClearStatus();
        StdoutCapture out;
        EXPECT_EQ(UPDATE_LaunchUpdater("/tmp/", "all  -w"), 7);
        EXPECT_EQ(runner.during.iHandOver, 1);
        // The hand-over mark is taken back even though the child ended with a failure status.
        EXPECT_EQ(UPDATE_GetStatus().iHandOver, 0);
        const std::string cmd = InRunDir("chmod +x RUNDIR/busybox; RUNDIR/busybox update -local /tmp/ all  -w -loop");
        EXPECT_EQ(runner.shells, std::vector<std::string>{cmd});
        EXPECT_EQ(out.Take(), "Launch update cmd (" + cmd + ")\nLaunch update cmd (" + cmd + ") failed\n");
    });
}

TEST(LaunchUpdater, EveryWordReachesTheChildAsOneArgument)
{
    EXPECT_IN_SANDBOX([] {
        // The child: records its arguments, one per line, and exits 3.
        const std::string child = RunFile("busybox");
        // The quoted "$@" keeps each argument whole, so a word split by the shell would show up as
        // an extra line. No recording runner is installed here: the command really goes through a
        // shell.
        WriteScript(child, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >/tmp/args\nexit 3");
        chmod(child.c_str(), 0644); // the relaunch command makes it executable
        const BOARD_LAYOUT_S* layout = nullptr;
        ASSERT_EQ(UPDATE_SelectBoardLayout(&layout), 0);
        Argv argv({"update", "-tftp", "1.2.3.4", "program", "-w", "a b", "$(touch /tmp/X)", "it's", "`touch /tmp/X`"});
        UPDATE_PARA_S para{};
        UPDATE_PASSTHROUGH_T pass{};
        {
            StdoutCapture quiet;
            // The parse is expected to return -1 for this line, and still leaves in para and pass
            // what the options below are built from.
            ASSERT_EQ(UPDATE_ParseArgs(argv.Count(), argv.Data(), &para, &pass), -1);
        }
        UPDATE_OPTION_TEXT_T options{};
        ASSERT_EQ(UPDATE_BuildRelaunchOptions(&para, &pass, &options), 0);
        StdoutCapture out;
        EXPECT_EQ(UPDATE_LaunchUpdater("/tmp/a dir;/", options.c_str()), 3);
        // The -tftp source and its address are gone, replaced by -local and the directory; the
        // other words arrive unchanged and in order.
        EXPECT_EQ(ReadFile("/tmp/args"), "update\n-local\n/tmp/a dir;/\nprogram\n-w\na b\n$(touch /tmp/X)\nit's\n"
                                         "`touch /tmp/X`\n-loop\n");
        // The file would exist if either command substitution had been carried out on the way.
        EXPECT_EQ(access("/tmp/X", F_OK), -1);
    });
}

// The package's updater goes into the run's own directory: "/tmp/busybox"
// (an earlier run's tool runner, a link to the recorder's own updater) is
// neither written nor used.
TEST(ExtractUpdater, WritesAFileOfTheRunsOwn)
{
    EXPECT_IN_SANDBOX([] {
        WriteFile("/tmp/update", "RECORDER'S UPDATER");
        ASSERT_EQ(symlink("/tmp/update", "/tmp/busybox"), 0);
        // The updater is bytes 100 to 110; the h and t padding would show in the result if the
        // offset or length were off.
        WriteFile("/tmp/pkg", std::string(100, 'h') + "NEW-UPDATER" + std::string(10, 't'));
        UPDATE_SUBIMG_S entry{};
        entry.FileOffset = 100;
        entry.FileLength = 11;
        StdoutCapture quiet;
        EXPECT_EQ(UPDATE_ExtractUpdater(&entry, "/tmp/pkg"), 0);
        EXPECT_EQ(ReadFile(RunFile("busybox")), "NEW-UPDATER");
        EXPECT_EQ(ReadFile("/tmp/update"), "RECORDER'S UPDATER");
        struct stat st {};
        // lstat looks at the link itself; stat would follow it and report the regular file behind
        // it.
        ASSERT_EQ(lstat("/tmp/busybox", &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "left as it was";
    });
}

TEST(UpdaterIndex, WebIndexPlusThreeOnlyWhereTheBoardHasAWebSlot)
{
    const BOARD_LAYOUT_S* layout = nullptr;
    uint32_t index = 0;
    ASSERT_EQ(UPDATE_SelectBoardLayoutFor(7, &layout), 0);
    EXPECT_TRUE(UPDATE_UpdaterIndex(layout, &index));
    EXPECT_EQ(index, 8u);
    ASSERT_EQ(UPDATE_SelectBoardLayoutFor(1, &layout), 0);
    EXPECT_FALSE(UPDATE_UpdaterIndex(layout, &index));
    // The selected layout is shared state that outlasts the test, so the default one is put back.
    ASSERT_EQ(UPDATE_SelectBoardLayout(&layout), 0);
}

} // namespace
