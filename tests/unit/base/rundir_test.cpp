// The run's files in the shared "/tmp": its own directory, files made anew
// only where the run owns the directory, and what earlier runs left.
#include "base/fd.h"
#include "base/log.h"
#include "base/rundir.h"

#include "support/fakes.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace update_test;

bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool Replaced(const std::string& path)
{
    const base::UniqueFd fd = base::CreateAfresh(path.c_str(), O_WRONLY, 0600);
    return fd.Valid() && base::WriteFull(fd, "NEW", 3) == 3;
}

// Directly in "/tmp" and in the run's own directory what stands at the name
// (a planted link, a file of an earlier run) is replaced; anywhere else
// nothing is removed, a device node above all: one wrong argument must not
// cost the recorder its "/dev/null".
TEST(CreateAfresh, ReplacesOnlyInTmpAndTheRunsOwnDirectory)
{
    EXPECT_IN_SANDBOX([] {
        mkdir("/tmp/dev", 0755);
        WriteFile("/tmp/target", "KEEP");
        const std::string inRun = RunFile("busybox");
        WriteFile(inRun, "OLD");
        ASSERT_EQ(symlink("/tmp/target", "/tmp/busybox"), 0);
        for (const std::string& path : {std::string("/tmp/busybox"), inRun, std::string("/tmp/fresh")}) {
            EXPECT_TRUE(Replaced(path)) << path;
            EXPECT_EQ(ReadFile(path), "NEW") << path;
        }
        EXPECT_EQ(ReadFile("/tmp/target"), "KEEP");

        // A device node like the system's "/dev/null", a FIFO and a file, in a
        // directory of the test's own that is neither "/tmp" nor the run's.
        ASSERT_EQ(mknod("/tmp/dev/null", S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
        ASSERT_EQ(mkfifo("/tmp/dev/fifo", 0600), 0);
        WriteFile("/tmp/dev/file", "SYSTEM");
        for (const std::string& path : {"/tmp/dev/null", "/tmp/dev/fifo", "/tmp/dev/file", "/tmp/../tmp/target"}) {
            struct stat before {};
            ASSERT_EQ(lstat(path.c_str(), &before), 0) << path;
            StdoutCapture out;
            EXPECT_FALSE(Replaced(path)) << path;
            EXPECT_EQ(errno, EEXIST) << path;
            EXPECT_EQ(out.Take(), "refusing to replace " + path +
                                      ": the run replaces files only in /tmp and in its own directory\n");
            struct stat after {};
            ASSERT_EQ(lstat(path.c_str(), &after), 0) << path;
            EXPECT_EQ(after.st_ino, before.st_ino) << path;
            EXPECT_EQ(after.st_mode, before.st_mode) << path;
            EXPECT_EQ(after.st_rdev, before.st_rdev) << path;
        }
        EXPECT_EQ(ReadFile("/tmp/dev/file"), "SYSTEM");
        EXPECT_EQ(ReadFile("/tmp/target"), "KEEP");
        // Where nothing stands, the file is made.
        EXPECT_TRUE(Replaced("/tmp/dev/new"));
        UPDATE_RemoveRunDir();
        EXPECT_FALSE(Exists(inRun));
    });
}

TEST(RunDir, PathsOfRunDirectories)
{
    const struct {
        const char* path;
        size_t prefix;
    } cases[] = {
        {"/tmp/update-run.aB3dE9/memupdate", 22},
        {"/tmp/update-run.aB3dE9/busybox", 22},
        {"/tmp/update-run.aB3dE9/", 0},
        {"/tmp/update-run.aB3dE9", 0},
        {"/tmp/update-run.aB3dE9/sub/busybox", 0},
        {"/tmp/update-run.aB3dE/busybox", 0},
        {"/tmp/update-run.aB3dE90/busybox", 0},
        {"/tmp/update-run.aB3-E9/busybox", 0},
        {"/var/update-run.aB3dE9/busybox", 0},
        {"/tmp/memupdate", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UPDATE_RunDirPrefix(c.path), c.prefix) << c.path;
}

// A run directory is this user's own only when no one else can enter it.
TEST(RunDir, OwnRunDirectoriesAndTheOnesLeftByEarlierRuns)
{
    EXPECT_IN_SANDBOX([] {
        chmod("/tmp", 01777);
        const std::string own = UPDATE_RunDir();
        EXPECT_TRUE(UPDATE_IsOwnRunDir(own.c_str()));
        mkdir("/tmp/update-run.left01", 0700);
        WriteFile("/tmp/update-run.left01/Program.bin", std::string(5000, 'p'));
        WriteFile("/tmp/update-run.left01/memupdate", std::string(300, 'm'));
        mkdir("/tmp/update-run.open01", 0755);
        mkdir("/tmp/update-run.other1", 0700);
        ASSERT_EQ(chown("/tmp/update-run.other1", 1000, 1000), 0);
        ASSERT_EQ(symlink("/tmp/update-run.left01", "/tmp/update-run.link01"), 0);
        mkdir("/tmp/update-run.toolong", 0700);
        for (const char* dir : {"/tmp/update-run.left01", "/tmp/update-run.link01", "/tmp/update-run.open01",
                                "/tmp/update-run.other1", "/tmp/update-run.toolong", "/tmp/memupdate"})
            EXPECT_EQ(UPDATE_IsOwnRunDir(dir), std::string(dir) == "/tmp/update-run.left01") << dir;

        UPDATE_RemoveLeftoverRunDirs();
        // The run's own, another user's, a link and what is no run directory stay.
        for (const std::string& dir : {own, std::string("/tmp/update-run.other1"), std::string("/tmp/update-run.link01"),
                                       std::string("/tmp/update-run.toolong")})
            EXPECT_TRUE(Exists(dir)) << dir;
        for (const char* dir : {"/tmp/update-run.left01", "/tmp/update-run.open01"})
            EXPECT_FALSE(Exists(dir)) << dir;
        const std::string log = ReadFile("/var/log/update.log");
        EXPECT_NE(log.find("]removed /tmp/update-run.left01, left by an earlier run: 2 files, 5300 bytes freed\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("]removed /tmp/update-run.open01, left by an earlier run: 0 files, 0 bytes freed\n"),
                  std::string::npos)
            << log;
        EXPECT_FALSE(UPDATE_IsLogOpen()) << "the log is closed again";

        // A RAM copy takes on the directory it runs from.
        UPDATE_RemoveRunDir();
        mkdir("/tmp/update-run.ram001", 0700);
        EXPECT_FALSE(UPDATE_AdoptRunDir("/tmp/update-run.other1"));
        EXPECT_TRUE(UPDATE_AdoptRunDir("/tmp/update-run.ram001"));
        EXPECT_STREQ(UPDATE_RunDir(), "/tmp/update-run.ram001");
        EXPECT_TRUE(UPDATE_InRunOwnedDir("/tmp/update-run.ram001/busybox"));
        EXPECT_FALSE(UPDATE_InRunOwnedDir("/tmp/update-run.other1/busybox"));
    });
}

// A tree is removed without following a link out of it.
TEST(RemoveTree, RemovesEverythingBelowAndNothingALinkLeadsTo)
{
    TempDir dir;
    mkdir((dir / "tree").c_str(), 0755);
    mkdir((dir / "tree/a").c_str(), 0755);
    mkdir((dir / "tree/a/b").c_str(), 0700);
    mkdir((dir / "outside").c_str(), 0755);
    WriteFile(dir / "outside/keep", "KEEP");
    WriteFile(dir / "tree/one", "12345");
    WriteFile(dir / "tree/a/b/two", "678");
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "tree/a/link").c_str()), 0);
    base::REMOVED_S removed;
    EXPECT_EQ(base::RemoveTree(AT_FDCWD, (dir / "tree").c_str(), &removed), 0);
    EXPECT_FALSE(Exists(dir / "tree"));
    EXPECT_EQ(ReadFile(dir / "outside/keep"), "KEEP");
    EXPECT_EQ(removed.ullFiles, 3u);
    EXPECT_EQ(base::RemoveTree(AT_FDCWD, (dir / "tree").c_str()), 0) << "nothing there is nothing to do";
}

} // namespace
