#include "update/relocate.h"

#include "support/fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace update_test;

TEST(CountPid, CountsTheProcessNumbersPidofPrints)
{
    const struct {
        bool answered;       // pidof wrote a line
        const char* output;
        int count;
    } cases[] = {
        {false, "", -1}, // no such process: the file stays empty
        {true, "4242\n", 1},
        {true, "4242 17 9\n", 3},
        {true, "\n", 0},
    };
    for (const auto& c : cases) {
        RecordingRunner runner;
        ScopedRunner scoped(runner);
        if (c.answered)
            runner.AnswerOutput("cat /tmp/psResult", c.output);
        EXPECT_EQ(FUNC_CountPid("/usr/bin/up date"), c.count) << c.output;
        std::vector<std::string> expected = {"pidof '/usr/bin/up date' > /tmp/psResult", "cat /tmp/psResult"};
        if (c.answered)
            expected.push_back("rm -rf /tmp/psResult");
        EXPECT_EQ(runner.commands, expected) << c.output;
    }
    RecordingRunner runner;
    ScopedRunner scoped(runner);
    Reply broken;
    broken.started = false;
    runner.Answer("cat ", {broken});
    EXPECT_EQ(FUNC_CountPid("update"), -1);
}

TEST(ExecFromMemory, CopiesAndReplacesItselfUnlessAlreadyInRam)
{
    const struct {
        std::string self;
        int copyStatus;
        int result;
        std::vector<std::string> commands;
        std::vector<std::string> execs;
        const char* message;
    } cases[] = {
        {"/tmp/memupdate", 0, 0, {}, {}, ""},
        {"/tmp/busybox", 0, 0, {}, {}, ""},
        // The double's exec fails, as a real one returns only then.
        {"/usr/bin/update", 0, -1, {"cp  -f /usr/bin/update /tmp/memupdate"},
         {"/tmp/memupdate /usr/bin/update -local /mnt/usb all"}, "failed to start progress /tmp/memupdate \n"},
        {"/opt/my update", 1, 1, {"cp  -f '/opt/my update' /tmp/memupdate"}, {},
         "failed to exec cmd cp  -f '/opt/my update' /tmp/memupdate, iRet 1\n"},
        {"/" + std::string(62, 'p'), 0, -1, {"cp  -f /" + std::string(62, 'p') + " /tmp/memupdate"},
         {"/tmp/memupdate /usr/bin/update -local /mnt/usb all"}, "failed to start progress /tmp/memupdate \n"},
        {"/" + std::string(63, 'p'), 0, -1, {}, {}, "read update link failed, error: File name too long\n"},
    };
    for (const auto& c : cases) {
        RecordingRunner runner;
        FakePlatform platform;
        platform.selfExe = c.self;
        ScopedRunner scopedRunner(runner);
        ScopedPlatform scopedPlatform(platform);
        runner.AnswerStatus("cp ", c.copyStatus);
        Argv argv({"/usr/bin/update", "-local", "/mnt/usb", "all"});
        StdoutCapture out;
        const int result = UPDATE_ExecFromMemory(argv.Data());
        const std::string shown = out.Take();
        EXPECT_EQ(runner.commands, c.commands) << c.self;
        EXPECT_EQ(result, c.result) << c.self;
        EXPECT_EQ(platform.execs, c.execs) << c.self;
        EXPECT_EQ(shown, c.message) << c.self;
    }
}

// Runs body in a child process and returns its exit status.
template <typename Body>
int InChild(Body body)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int Code(UPDATE_INSTANCE_E e) { return static_cast<int>(e); }

TEST(InstanceLock, OneHolderWhoseDescendantsGoOnAndNoOneElse)
{
    TempDir dir;
    const std::string lock = dir / "update.lock";

    // Another process holds it: this one is refused until it has ended.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    std::fflush(nullptr);
    const pid_t holder = fork();
    if (holder == 0) {
        const UPDATE_INSTANCE_E got = UPDATE_LockInstance(lock.c_str());
        char c = static_cast<char>(Code(got));
        if (write(ready[1], &c, 1) != 1 || read(release[0], &c, 1) != 1)
            _exit(2);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, Code(UPDATE_INSTANCE_E::kHeld));
    EXPECT_EQ(UPDATE_LockInstance(lock.c_str()), UPDATE_INSTANCE_E::kBusy);
    // A child of this process is no descendant of the holder either.
    EXPECT_EQ(InChild([&] { return Code(UPDATE_LockInstance(lock.c_str())); }), Code(UPDATE_INSTANCE_E::kBusy));
    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    waitpid(holder, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);

    // Free again: this process takes it, keeps it when asking again, and
    // what it starts goes on under it, also a generation further down (the
    // package's updater is started through a shell).
    EXPECT_EQ(UPDATE_LockInstance(lock.c_str()), UPDATE_INSTANCE_E::kHeld);
    EXPECT_EQ(UPDATE_LockInstance(lock.c_str()), UPDATE_INSTANCE_E::kHeld);
    EXPECT_EQ(InChild([&] { return Code(UPDATE_LockInstance(lock.c_str())); }),
              Code(UPDATE_INSTANCE_E::kHeldByAncestor));
    EXPECT_EQ(InChild([&] {
                  return InChild([&] { return Code(UPDATE_LockInstance(lock.c_str())); });
              }),
              Code(UPDATE_INSTANCE_E::kHeldByAncestor));

    EXPECT_EQ(UPDATE_LockInstance((dir / "no-such-dir/update.lock").c_str()), UPDATE_INSTANCE_E::kFailed);
    ASSERT_EQ(symlink(lock.c_str(), (dir / "planted").c_str()), 0);
    EXPECT_EQ(UPDATE_LockInstance((dir / "planted").c_str()), UPDATE_INSTANCE_E::kFailed);
}

} // namespace
