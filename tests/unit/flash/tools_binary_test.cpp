// The built executable, run as the recorder runs its flash tools, against
// regular files where the devices would be: both tools must refuse them
// before touching anything.
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using update_test::ReadFile;
using update_test::TempDir;
using update_test::WriteFile;

struct BinaryRun {
    int exitStatus; // -1 when it did not exit normally
    std::string err;
};

BinaryRun RunUpdate(const TempDir& dir, std::vector<std::string> words)
{
    const std::string errPath = dir / "stderr.txt";
    std::vector<std::string> command;
    std::istringstream emulator(UPDATE_BINARY_EMULATOR);
    for (std::string word; emulator >> word;)
        command.push_back(word);
    command.push_back(UPDATE_BINARY);
    command.insert(command.end(), words.begin(), words.end());
    update_test::Argv argv(std::move(command));

    // The binary's standard output goes nowhere, its errors into a file.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv.Data()[0], &actions, nullptr, argv.Data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid)
        return BinaryRun{-1, ""};
    return BinaryRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(errPath)};
}

TEST(FlashToolsBinary, FlashEraseallRefusesARegularFile)
{
    TempDir dir;
    const std::string device = dir / "mtd3";
    WriteFile(device, "configuration");

    const BinaryRun run = RunUpdate(dir, {"flash_eraseall", device});

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "update: " + device + ": not a char device\n");
    EXPECT_EQ(ReadFile(device), "configuration");
}

TEST(FlashToolsBinary, FlashcpRefusesARegularFileAsTheDevice)
{
    TempDir dir;
    const std::string source = dir / "uImage";
    const std::string device = dir / "mtd0";
    WriteFile(source, std::string(20000, 'k'));
    WriteFile(device, "chip");

    // As the partition writer starts it: the executable's name, then the tool's.
    const BinaryRun run = RunUpdate(dir, {"flashcp", "-g", "0", "-l", "20000", "-o", "0", source, device});

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "update: " + device + " is not a MTD flash device\n");
    EXPECT_EQ(ReadFile(device), "chip");
}

} // namespace
