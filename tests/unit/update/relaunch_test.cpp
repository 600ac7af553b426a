#include "update/relocate.h"

#include "base/rundir.h"

#include "support/fakes.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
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

// The RAM copy is made from the running image into the run's own directory
// and started from there: what stands at "/tmp/memupdate" (a planted link) is
// neither written nor started. A process that runs from a RAM copy already,
// or was started by another updater, goes on; a RAM copy takes the directory
// it runs from as the run's own.
TEST(ExecFromMemory, CopiesAndReplacesItselfUnlessAlreadyInRam)
{
    const struct {
        std::string self;
        bool blocked; // the copy's name in the run's directory is a directory with something in it
        int result;
        std::vector<std::string> execs; // RUNDIR: the run's directory
        std::string message;
        const char* adopted; // the run's directory afterwards; nullptr: a new one
    } cases[] = {
        {"/tmp/memupdate", false, 0, {}, "", nullptr},
        {"/tmp/busybox", false, 0, {}, "", nullptr},
        {"/tmp/update-run.ram001/memupdate", false, 0, {}, "", "/tmp/update-run.ram001"},
        {"/tmp/update-run.ram001/busybox", false, 0, {}, "", nullptr},
        // not a run directory of this user's own: this is no RAM copy
        {"/tmp/update-run.open01/memupdate", false, -1, {"RUNDIR/memupdate /usr/bin/update -local /mnt/usb all"},
         "failed to start progress RUNDIR/memupdate \n", nullptr},
        // The double's exec fails, as a real one returns only then.
        {"/usr/bin/update", false, -1, {"RUNDIR/memupdate /usr/bin/update -local /mnt/usb all"},
         "failed to start progress RUNDIR/memupdate \n", nullptr},
        {"/opt/my update", true, -1, {}, "failed to copy /opt/my update to RUNDIR/memupdate: Is a directory\n", nullptr},
        {"/" + std::string(62, 'p'), false, -1, {"RUNDIR/memupdate /usr/bin/update -local /mnt/usb all"},
         "failed to start progress RUNDIR/memupdate \n", nullptr},
        {"/" + std::string(63, 'p'), false, -1, {}, "read update link failed, error: File name too long\n", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_IN_SANDBOX([&] {
            WriteFile("/tmp/image", "THE RUNNING IMAGE");
            WriteFile("/tmp/elsewhere", "KEEP");
            ASSERT_EQ(symlink("/tmp/elsewhere", "/tmp/memupdate"), 0);
            mkdir("/tmp/update-run.ram001", 0700);
            mkdir("/tmp/update-run.open01", 0755);
            if (c.blocked) {
                mkdir(RunFile("memupdate").c_str(), 0755);
                WriteFile(RunFile("memupdate") + "/x", "");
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
            EXPECT_EQ(platform.execs, InRunDir(c.execs)) << c.self;
            EXPECT_EQ(shown, InRunDir(c.message)) << c.self;
            EXPECT_EQ(ReadFile("/tmp/elsewhere"), "KEEP");
            struct stat st {};
            ASSERT_EQ(lstat("/tmp/memupdate", &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the planted link is left as it was";
            if (!c.execs.empty()) {
                EXPECT_EQ(ReadFile(RunFile("memupdate")), "THE RUNNING IMAGE");
            }
            if (c.adopted != nullptr) {
                EXPECT_STREQ(UPDATE_RunDir(), c.adopted) << c.self;
            } else {
                EXPECT_STRNE(UPDATE_RunDir(), "/tmp/update-run.ram001") << c.self;
            }
        });
    }
}

// What the path of the running executable says of the process.
TEST(SelfRole, RamCopiesAndRelaunchedUpdatersAreKnownByTheirRunDirectory)
{
    EXPECT_IN_SANDBOX([] {
        mkdir("/tmp/update-run.own001", 0700);
        mkdir("/tmp/update-run.open01", 0777);
        mkdir("/tmp/update-run.other1", 0700);
        ASSERT_EQ(chown("/tmp/update-run.other1", 1000, 1000), 0);
        const struct {
            const char* self;
            UPDATE_SELF_E role;
        } cases[] = {
            {"/usr/bin/update", UPDATE_SELF_E::kInstalled},
            {"/tmp/memupdate", UPDATE_SELF_E::kRamCopy},
            {"/tmp/busybox", UPDATE_SELF_E::kRelaunched},
            {"/tmp/update-run.own001/memupdate", UPDATE_SELF_E::kRamCopy},
            {"/tmp/update-run.own001/busybox", UPDATE_SELF_E::kRelaunched},
            {"/tmp/update-run.own001/update", UPDATE_SELF_E::kInstalled},
            {"/tmp/update-run.open01/memupdate", UPDATE_SELF_E::kInstalled},
            {"/tmp/update-run.other1/busybox", UPDATE_SELF_E::kInstalled},
            {"/tmp/update-run.none01/memupdate", UPDATE_SELF_E::kInstalled},
            {"/mnt/update-run.own001/memupdate", UPDATE_SELF_E::kInstalled},
        };
        for (const auto& c : cases)
            EXPECT_EQ(UPDATE_SelfRole(c.self), c.role) << c.self;
    });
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

constexpr const char* kLock = "/tmp/update.lock";

TEST(InstanceLock, OneHolderWhoseDescendantsGoOnAndNoOneElse)
{
    EXPECT_IN_SANDBOX([] {
        // Another process holds it: this one is refused until it has ended.
        {
            Holder holder([] { return UPDATE_LockInstance(kLock) == UPDATE_INSTANCE_E::kTaken ? 0 : 1; });
            ASSERT_TRUE(holder.Held());
            EXPECT_EQ(UPDATE_LockInstance(kLock), UPDATE_INSTANCE_E::kBusy);
            // A child of this process is no descendant of the holder either.
            EXPECT_EQ(InChild([] { return Code(UPDATE_LockInstance(kLock)); }), Code(UPDATE_INSTANCE_E::kBusy));
        }

        // A process the holder started (a flash tool) that outlives it keeps
        // the lock: no update writes beside it.
        int ready[2], release[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release), 0);
        std::fflush(nullptr);
        const pid_t killed = fork();
        if (killed == 0) {
            if (UPDATE_LockInstance(kLock) != UPDATE_INSTANCE_E::kTaken)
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
        int status = 0;
        waitpid(killed, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        EXPECT_EQ(UPDATE_LockInstance(kLock), UPDATE_INSTANCE_E::kBusy);
        ASSERT_EQ(write(release[1], "x", 1), 1);
        for (int fd : {ready[0], ready[1], release[0], release[1]})
            close(fd);
        // the writer ends: the lock goes with it
        UPDATE_INSTANCE_E got = UPDATE_INSTANCE_E::kBusy;
        for (int attempt = 0; attempt < 1000 && got == UPDATE_INSTANCE_E::kBusy; ++attempt) {
            got = UPDATE_LockInstance(kLock);
            usleep(got == UPDATE_INSTANCE_E::kBusy ? 10000 : 0);
        }

        // Free again: this process has taken it, keeps it when asking again,
        // and what it starts goes on under it, also a generation further down
        // (the package's updater is started through a shell).
        EXPECT_EQ(got, UPDATE_INSTANCE_E::kTaken);
        EXPECT_EQ(UPDATE_LockInstance(kLock), UPDATE_INSTANCE_E::kHeld);
        EXPECT_EQ(InChild([] { return Code(UPDATE_LockInstance(kLock)); }), Code(UPDATE_INSTANCE_E::kHeldByAncestor));
        EXPECT_EQ(InChild([] { return InChild([] { return Code(UPDATE_LockInstance(kLock)); }); }),
                  Code(UPDATE_INSTANCE_E::kHeldByAncestor));
        EXPECT_EQ(UPDATE_LockInstance("/tmp/no-such-dir/update.lock"), UPDATE_INSTANCE_E::kFailed);
    });
}

// What another user, a link or a device put at the lock's name is no
// update's lock: it is removed and the lock made anew, this user's own in
// the sticky "/tmp", which the other user can then neither hold nor remove.
// A second update still waits for the first.
TEST(InstanceLock, WhatIsNoUpdatesLockIsMadeAnew)
{
    const struct {
        const char* what;
        const char* reason; // nullptr: the lock is taken as it stands
        std::function<void()> plant;
    } cases[] = {
        {"a symbolic link", "a symbolic link",
         [] {
             WriteFile("/tmp/target", "KEEP");
             symlink("/tmp/target", kLock);
         }},
        {"a FIFO", "not a regular file", [] { mkfifo(kLock, 0666); }},
        {"another user's file", "a file of another user",
         [] {
             WriteFile(kLock, "");
             chown(kLock, 1000, 1000);
         }},
        {"this user's file with a second name", "a file with more than one name",
         [] {
             WriteFile(kLock, "");
             link(kLock, "/tmp/second-name");
         }},
        {"this user's file of an earlier run", nullptr, [] { WriteFile(kLock, ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_IN_SANDBOX([&] {
            chmod("/tmp", 01777);
            c.plant();
            struct stat planted {};
            lstat(kLock, &planted);
            StdoutCapture out;
            EXPECT_EQ(UPDATE_LockInstance(kLock), UPDATE_INSTANCE_E::kTaken);
            const std::string shown = out.Take();
            const std::string line = std::string("the lock file /tmp/update.lock is ") + (c.reason ? c.reason : "") +
                                     ", not an update's lock: it is removed and made anew\n";
            EXPECT_EQ(shown, c.reason != nullptr ? line : "");
            if (c.reason != nullptr) {
                EXPECT_NE(ReadFile("/var/log/update.log").find("]" + line), std::string::npos);
            }
            struct stat st {};
            ASSERT_EQ(lstat(kLock, &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, geteuid());
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(st.st_ino == planted.st_ino, c.reason == nullptr);
            EXPECT_EQ(InChild([] { return Code(UPDATE_LockInstance(kLock)); }), Code(UPDATE_INSTANCE_E::kHeldByAncestor));
            if (access("/tmp/target", F_OK) == 0) {
                EXPECT_EQ(ReadFile("/tmp/target"), "KEEP");
            }
            // The other user can remove it no more than another update can take it.
            EXPECT_EQ(InChild([] {
                          if (setgid(1000) != 0 || setuid(1000) != 0)
                              return 2;
                          return unlink(kLock) == -1 && errno == EPERM ? 0 : 1;
                      }),
                      0);
            unsetenv("UPDATE_LOCK_FD");
            EXPECT_EQ(InChild([] { return Code(UPDATE_LockInstance(kLock)); }), Code(UPDATE_INSTANCE_E::kBusy));
        });
    }
}

// Another user holds an flock on a file at the lock's name, or a running
// update's lock has been given a second name.
TEST(InstanceLock, AHeldForeignFileStopsNoUpdateAndAHeldLockStaysALock)
{
    EXPECT_IN_SANDBOX([] {
        chmod("/tmp", 01777);
        {
            Holder foreign([] {
                if (setgid(1000) != 0 || setuid(1000) != 0)
                    return 1;
                const int fd = open(kLock, O_RDWR | O_CREAT, 0644);
                return fd >= 0 && flock(fd, LOCK_EX) == 0 ? 0 : 1;
            });
            ASSERT_TRUE(foreign.Held());
            StdoutCapture out;
            EXPECT_EQ(InChild([] { return Code(UPDATE_LockInstance(kLock)); }), Code(UPDATE_INSTANCE_E::kTaken));
            EXPECT_EQ(out.Take(), "the lock file /tmp/update.lock is a file of another user, not an update's lock: it "
                                  "is removed and made anew\n");
        }
        {
            Holder update([] { return UPDATE_LockInstance(kLock) == UPDATE_INSTANCE_E::kTaken ? 0 : 1; });
            ASSERT_TRUE(update.Held());
            ASSERT_EQ(link(kLock, "/tmp/second-name"), 0);
            struct stat before {};
            lstat(kLock, &before);
            EXPECT_EQ(UPDATE_LockInstance(kLock), UPDATE_INSTANCE_E::kBusy);
            struct stat after {};
            ASSERT_EQ(lstat(kLock, &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "the running update's lock stays";
        }
    });
}

} // namespace
