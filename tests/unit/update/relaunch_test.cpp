#include "update/relocate.h"

#include "support/fakes.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace update_test;

TEST(CountPid, CountsTheProcessNumbersPidofPrints)
{
    const struct {
        bool answered;       // pidof printed a line
        const char* output;
        int count;
    } cases[] = {
        {false, "", -1}, // no such process: nothing printed
        {true, "4242\n", 1},
        {true, "4242 17 9\n", 3},
        {true, "\n", 0},
    };
    for (const auto& c : cases) {
        RecordingRunner runner;
        ScopedRunner scoped(runner);
        if (c.answered)
            runner.AnswerOutput("pidof ", c.output);
        EXPECT_EQ(FUNC_CountPid("/usr/bin/up date"), c.count) << c.output;
        // read from pidof itself: no file in the shared "/tmp"
        EXPECT_EQ(runner.commands, std::vector<std::string>{"pidof '/usr/bin/up date'"}) << c.output;
    }
    RecordingRunner runner;
    ScopedRunner scoped(runner);
    Reply broken;
    broken.started = false;
    runner.Answer("pidof ", {broken});
    EXPECT_EQ(FUNC_CountPid("update"), -1);
}

// The RAM copy is made from the running image into a file made anew: a
// link planted at "/tmp/memupdate" is replaced, never written through.
TEST(ExecFromMemory, CopiesAndReplacesItselfUnlessAlreadyInRam)
{
    const struct {
        std::string self;
        bool blocked; // "/tmp/memupdate" is a directory with something in it: it cannot be replaced
        int result;
        std::vector<std::string> execs;
        std::string message;
    } cases[] = {
        {"/tmp/memupdate", false, 0, {}, ""},
        {"/tmp/busybox", false, 0, {}, ""},
        // The double's exec fails, as a real one returns only then.
        {"/usr/bin/update", false, -1, {"/tmp/memupdate /usr/bin/update -local /mnt/usb all"},
         "failed to start progress /tmp/memupdate \n"},
        {"/opt/my update", true, -1, {}, "failed to copy /opt/my update to /tmp/memupdate: Is a directory\n"},
        {"/" + std::string(62, 'p'), false, -1, {"/tmp/memupdate /usr/bin/update -local /mnt/usb all"},
         "failed to start progress /tmp/memupdate \n"},
        {"/" + std::string(63, 'p'), false, -1, {}, "read update link failed, error: File name too long\n"},
    };
    for (const auto& c : cases) {
        EXPECT_IN_SANDBOX([&] {
            WriteFile("/tmp/image", "THE RUNNING IMAGE");
            WriteFile("/tmp/elsewhere", "KEEP");
            if (c.blocked) {
                mkdir("/tmp/memupdate", 0755);
                WriteFile("/tmp/memupdate/x", "");
            } else {
                ASSERT_EQ(symlink("/tmp/elsewhere", "/tmp/memupdate"), 0);
            }
            RecordingRunner runner;
            FakePlatform platform;
            platform.selfExe = c.self;
            platform.selfImage = "/tmp/image";
            ScopedRunner scopedRunner(runner);
            ScopedPlatform scopedPlatform(platform);
            Argv argv({"/usr/bin/update", "-local", "/mnt/usb", "all"});
            StdoutCapture out;
            const int result = UPDATE_ExecFromMemory(argv.Data());
            const std::string shown = out.Take();
            EXPECT_TRUE(runner.commands.empty()) << c.self;
            EXPECT_EQ(result, c.result) << c.self;
            EXPECT_EQ(platform.execs, c.execs) << c.self;
            EXPECT_EQ(shown, c.message) << c.self;
            EXPECT_EQ(ReadFile("/tmp/elsewhere"), "KEEP");
            if (!c.execs.empty()) {
                struct stat st {};
                ASSERT_EQ(lstat("/tmp/memupdate", &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode)) << "the planted link is replaced";
                EXPECT_EQ(ReadFile("/tmp/memupdate"), "THE RUNNING IMAGE");
            }
        });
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

    // A process the holder started (a flash tool) that outlives it keeps the
    // lock: no update writes beside it.
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    std::fflush(nullptr);
    const pid_t killed = fork();
    if (killed == 0) {
        if (UPDATE_LockInstance(lock.c_str()) != UPDATE_INSTANCE_E::kHeld)
            _exit(2);
        if (fork() == 0) { // the writer: the lock's descriptor without the updater
            close(ready[0]);
            char x = 0;
            if (write(ready[1], "w", 1) != 1 || read(release[0], &x, 1) != 1)
                _exit(3);
            _exit(0);
        }
        _exit(0); // as if killed with its writer still at work
    }
    waitpid(killed, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(UPDATE_LockInstance(lock.c_str()), UPDATE_INSTANCE_E::kBusy);
    ASSERT_EQ(write(release[1], "x", 1), 1);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);
    // the writer ends: the lock goes with it
    for (int attempt = 0; attempt < 1000 && UPDATE_LockInstance(lock.c_str()) == UPDATE_INSTANCE_E::kBusy; ++attempt)
        usleep(10000);

    // Free again: this process takes it, keeps it when asking again, and
    // what it starts goes on under it, also a generation further down (the
    // package's updater is started through a shell).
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
