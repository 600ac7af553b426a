#include "base/runner.h"

#include "base/log.h"
#include "base/paths.h"
#include "support/fakes.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/stat.h>

namespace {

using namespace update_test;

std::string Script(const TempDir& dir, const std::string& name, const std::string& body)
{
    const std::string path = dir / name;
    WriteScript(path, body);
    return path;
}

// Runs the real shell and real child processes; none of them touches the machine.
TEST(RunShell, MapsTheShellOutcome)
{
    const struct {
        const char* cmd;
        int expected;
    } cases[] = {
        {"true", 0},
        {"exit 1", 1},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -9 $$", -1},
        {"no-such-command-here 2>/dev/null", 127},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UPDATE_RunShell(c.cmd), c.expected) << c.cmd;
}

TEST(ExecCmd, RunsTheProgramDirectlyAndPassesItsStatus)
{
    TempDir dir;
    const std::string exit3 = Script(dir, "exit3", "exit 3");
    const std::string killed = Script(dir, "killed", "kill -9 $$");
    const std::string args = Script(dir, "args", "[ \"$#\" = 2 ] && [ \"$1\" = a ] && [ \"$2\" = b ]");

    EXPECT_EQ(UPDATE_ExecCmd(exit3.c_str()), 3);
    EXPECT_EQ(UPDATE_ExecCmd((args + "  a \t b").c_str()), 0); // runs of blanks and tabs split once

    StdoutCapture out;
    EXPECT_EQ(UPDATE_ExecCmd(killed.c_str()), -1);
    EXPECT_EQ(UPDATE_ExecCmd("/no/such/program arg"), 1);
    const std::string text = out.Take();
    EXPECT_NE(text.find(" killed by signal 9\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to exe cmd No such file or directory\n"), std::string::npos) << text;
}

std::string Words(int count, size_t len)
{
    std::string line = "/bin/true";
    for (int i = 1; i < count; ++i)
        line += " " + std::string(len, 'a');
    return line;
}

TEST(ExecCmd, RefusesLinesBeyondItsLimits)
{
    const struct {
        std::string line;
        int expected;
        const char* message; // nullptr: runs
    } cases[] = {
        {"/bin/true " + std::string(501, 'x') , -1, "Invalid argument: arg num 1 arg len 501\n"},
        {Words(30, 16) + std::string(511 - Words(30, 16).size(), ' '), 0, nullptr}, // 511 characters
        {Words(30, 16) + std::string(512 - Words(30, 16).size(), ' '), -1, "Invalid argument: cmd len 512\n"},
        {Words(31, 3), -1, "Invalid argument: arg num 30 arg len 3\n"},
        {"/bin/true " + std::string(63, 'w'), 0, nullptr},
        {"/bin/true " + std::string(64, 'w'), -1, "Invalid argument: arg num 1 arg len 64\n"},
        {"  \t ", -1, "Invalid argument: arg num 0 arg len 0\n"},
    };
    for (const auto& c : cases) {
        StdoutCapture out;
        EXPECT_EQ(UPDATE_ExecCmd(c.line.c_str()), c.expected) << c.line.size();
        const std::string text = out.Take();
        EXPECT_EQ(text, c.message != nullptr ? c.message : "") << c.line.size();
    }
}

TEST(SpawnWait, ReportsStopsAndContinuationsUntilTheChildEnds)
{
    RecordingRunner runner;
    runner.Answer("/tmp/busybox", {Reply{{StoppedBy(SIGSTOP), Continued(), ExitedWith(5)}, "", true}});
    ScopedRunner scoped(runner);
    StdoutCapture out;
    EXPECT_EQ(UPDATE_ExecCmd("/tmp/busybox flashcp -g 0 a b"), 5);
    EXPECT_EQ(out.Take(), "4242 stopped by signal 19\n4242 continued by signal\n");
    ASSERT_EQ(runner.spawns.size(), 1u);
    EXPECT_EQ(runner.spawns[0], "/tmp/busybox flashcp -g 0 a b");
}

TEST(SpawnWait, FailedCreationAndWaitAreMinusOne)
{
    RecordingRunner runner;
    runner.Answer("/bin/a", {Reply{{}, "", false}});
    runner.Answer("/bin/b", {Reply{{}, "", true}}); // no status: the wait fails
    ScopedRunner scoped(runner);
    StdoutCapture out;
    EXPECT_EQ(UPDATE_ExecCmd("/bin/a"), -1);
    EXPECT_EQ(UPDATE_ExecCmd("/bin/b"), -1);
    const std::string text = out.Take();
    EXPECT_NE(text.find("Failed to vfork "), std::string::npos);
    EXPECT_NE(text.find("Failed to waitpid "), std::string::npos);
}

TEST(Runner, DaemonsAndCleanUpRunTheirCommands)
{
    RecordingRunner runner;
    FakeClock clock;
    ScopedRunner scopedRunner(runner);
    ScopedClock scopedClock(clock);
    runner.AnswerStatus("rm -rf /tmp/update_rate.log", 2);

    UPDATE_ResetDaemonsStopped();
    UPDATE_KillDaemons();
    EXPECT_TRUE(UPDATE_DaemonsStopped());
    EXPECT_EQ(UPDATE_CleanTemp(), 0);
    EXPECT_EQ(UPDATE_CleanAll(), 2);
    const std::vector<std::string> expected = {
        "killall daemon core",
        "rm -rf /tmp/Program.bin /tmp/psResult",
        "rm -rf /tmp/Program.bin /tmp/psResult",
        "rm -rf /tmp/update_rate.log",
    };
    EXPECT_EQ(runner.shells, expected);
    EXPECT_EQ(clock.sleeps, std::vector<unsigned>{1});
}

int g_termCount = 0;
void CountTerm(int) { ++g_termCount; }

// Process 1 of the sandbox stands in for init: it traps TERM as the recorder's
// init does, so the three requests arrive here and nowhere else.
TEST(Reboot, SignalsInitThreeTimesThenWritesTheResetRequest)
{
    update_test::SandboxOptions options;
    options.fakeProc = true;
    EXPECT_IN_SANDBOX(
        [] {
            ASSERT_EQ(getpid(), 1);
            FakeClock clock;
            ScopedClock scoped(clock);
            signal(SIGTERM, CountTerm);
            UPDATE_Reboot();
            EXPECT_EQ(g_termCount, 3);
            EXPECT_EQ(clock.sleeps, (std::vector<unsigned>{6, 2, 1}));
            EXPECT_EQ(ReadFile(UPDATE_RESET_FILE), "r");
        },
        options);
}

TEST(Reboot, WithoutResetFileItStillSignalsInit)
{
    FakePlatform platform;
    FakeClock clock;
    ScopedPlatform scopedPlatform(platform);
    ScopedClock scopedClock(clock);
    struct NoResetFile : sys::DeviceIo {
        std::vector<std::string> opened;
        int Open(const char* path, int, mode_t) override
        {
            opened.push_back(path);
            errno = ENOENT;
            return -1;
        }
        int Close(int) override { return 0; }
        ssize_t Read(int, void*, size_t) override { return -1; }
        ssize_t Write(int, const void*, size_t) override { return -1; }
        off_t Seek(int, off_t, int) override { return -1; }
        int Ioctl(int, unsigned long, void*) override { return -1; }
        int Fstat(int, struct stat*) override { return -1; }
    } io;
    ScopedDeviceIo scopedIo(io);
    UPDATE_Reboot();
    EXPECT_EQ(platform.initSignals, (std::vector<int>{SIGTERM, SIGTERM, SIGTERM}));
    EXPECT_EQ(platform.syncs, 3);
    EXPECT_EQ(io.opened, std::vector<std::string>{UPDATE_RESET_FILE});
}

} // namespace
