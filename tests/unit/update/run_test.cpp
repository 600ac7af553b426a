#include "update/update.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/status.h"
#include "bootenv/recorder_dev.h"
#include "fetch/download.h"
#include "fetch/http_transfer.h"
#include "flash/layout.h"
#include "flash/memflash.h"
#include "flash/tool_double.h"
#include "install/plan.h"
#include "base/package_key.h"
#include "package/builder.h"
#include "package/signer.h"
#include "support/fakes.h"
#include "support/path_redirect.h"
#include "support/sandbox.h"
#include "support/test_key.h"
#include "update/confirm.h"
#include "update/entry.h"
#include "update/relocate.h"
#include "version/admission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <dirent.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace update_test;

// The run directories in "/tmp".
std::vector<std::string> RunDirsLeft()
{
    std::vector<std::string> dirs;
    DIR* tmp = opendir("/tmp");
    while (const dirent* entry = tmp != nullptr ? readdir(tmp) : nullptr)
        if (std::string(entry->d_name).rfind("update-run.", 0) == 0)
            dirs.push_back(entry->d_name);
    if (tmp != nullptr)
        closedir(tmp);
    return dirs;
}

// ---- The watch --------------------------------------------------------------

// A clock that changes the shared status as the watch sleeps, look by look.
class ScriptedClock : public sys::Clock {
public:
    explicit ScriptedClock(std::function<void(int)> atLook) : atLook_(std::move(atLook)) {}
    int looks = 0;
    void Sleep(unsigned) override { atLook_(++looks); }
    void SleepMicros(unsigned) override {}

private:
    std::function<void(int)> atLook_;
};

int Watch(std::function<void(int)> atLook, int* looks)
{
    ScriptedClock clock(std::move(atLook));
    ScopedClock scoped(clock);
    StdoutCapture quiet;
    const int ret = UPDATE_WatchRun();
    *looks = clock.looks;
    return ret;
}

TEST(WatchRun, ArrivingBytesOfAFetchAreNoStall)
{
    // Progress 20, then for 1500 looks only bytes of a slow download
    // arriving every tenth second, then the installation's 60 and 100.
    int looks = 0;
    UPDATE_ClearStatus();
    EXPECT_EQ(Watch(
                  [](int look) {
                      if (look == 1)
                          UPDATE_SetStatus(0, 20, 0);
                      else if (look < 1500 && look % 10 == 0)
                          UPDATE_NoteActivity();
                      else if (look == 1500)
                          UPDATE_SetStatus(0, 60, 0);
                      else if (look == 1501)
                          UPDATE_SetStatus(0, 100, 0);
                  },
                  &looks),
              0);
    EXPECT_EQ(looks, 1501);

    // Once the bytes stop, the stall counts from the last of them.
    UPDATE_ClearStatus();
    EXPECT_EQ(Watch([](int look) { if (look <= 700) UPDATE_NoteActivity(); }, &looks), -5);
    EXPECT_EQ(looks, 701 + 601);
}

TEST(WatchRun, EndsOnErrorDoneProgress100OrStall)
{
    int looks = 0;
    UPDATE_ClearStatus();
    EXPECT_EQ(Watch([](int look) { if (look == 3) UPDATE_Fail(-3); }, &looks), -3);
    EXPECT_EQ(looks, 3);

    // A progress value of 101 (a failed download's merge) records -1 while
    // the worker goes on to its own code: the run ends on that code, or on
    // -1 once the worker has returned without one.
    UPDATE_ClearStatus();
    EXPECT_EQ(Watch(
                  [](int look) {
                      if (look == 2)
                          UPDATE_SetStatus(-1, 0, 0);
                      else if (look == 5)
                          UPDATE_Fail(4);
                  },
                  &looks),
              4);
    EXPECT_EQ(looks, 5);
    UPDATE_ClearStatus();
    EXPECT_EQ(Watch(
                  [](int look) {
                      UPDATE_SetStatus(0, look * 10, 0);
                      if (look == 3)
                          UPDATE_SetStatus(-1, 0, 0);
                      if (look == 12)
                          UPDATE_SetFinished();
                  },
                  &looks),
              -1)
        << "progress 100 after a passing -1 is no success";
    EXPECT_EQ(looks, 12);
    // A worker that returned without reporting anything has not succeeded.
    UPDATE_ClearStatus();
    EXPECT_EQ(Watch([](int look) { if (look == 4) UPDATE_SetFinished(); }, &looks), -1);
    EXPECT_EQ(looks, 4);

    UPDATE_ClearStatus();
    EXPECT_EQ(Watch([](int look) { if (look == 2) UPDATE_SetStatus(0, 0, 1); }, &looks), 0);
    EXPECT_EQ(looks, 2);

    UPDATE_ClearStatus();
    EXPECT_EQ(Watch([](int look) { UPDATE_SetStatus(0, look * 10, 0); }, &looks), 0);
    EXPECT_EQ(looks, 10);

    // Progress 20 seen on the second look, then nothing: 601 looks in a row
    // without a new best value.
    UPDATE_ClearStatus();
    EXPECT_EQ(Watch([](int look) { if (look == 1) UPDATE_SetStatus(0, 20, 0); }, &looks), -5);
    EXPECT_EQ(looks, 2 + 601);

    // A value that goes down is no progress either.
    UPDATE_ClearStatus();
    EXPECT_EQ(Watch([](int look) { UPDATE_SetStatus(0, look == 1 ? 50 : 40, 0); }, &looks), -5);
    EXPECT_EQ(looks, 2 + 601);
}

// A clock whose wakeable sleep lasts until it is woken; a sleep that runs
// out (half a minute) was never woken.
class WakeableClock : public sys::Clock {
public:
    bool timedOut = false;
    void Sleep(unsigned) override {}
    void SleepMicros(unsigned) override {}
    void SleepUnlessWoken(unsigned) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        sleeping_ = true;
        cond_.notify_all();
        timedOut = !cond_.wait_for(lock, std::chrono::seconds(30), [this] { return woken_; });
        sleeping_ = false;
    }
    void Wake() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
        cond_.notify_all();
    }
    void WaitUntilSleeping()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [this] { return sleeping_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool sleeping_ = false;
    bool woken_ = false;
};

// The watch looks once a second; the end of the run, whichever it is, cuts
// its sleep short, so that no run waits for the next look.
TEST(WatchRun, TheEndOfTheRunWakesItsSleep)
{
    const struct {
        int32_t errCode, progress, done;
        int result;
    } ends[] = {{-4, 0, 0, -4}, {0, 0, 1, 0}, {0, 100, 0, 0}};
    for (const auto& end : ends) {
        UPDATE_ClearStatus();
        WakeableClock clock;
        ScopedClock scoped(clock);
        std::thread worker([&] {
            clock.WaitUntilSleeping();
            if (end.errCode != 0)
                UPDATE_Fail(end.errCode);
            else
                UPDATE_SetStatus(0, end.progress, end.done);
        });
        StdoutCapture quiet;
        EXPECT_EQ(UPDATE_WatchRun(), end.result);
        worker.join();
        EXPECT_FALSE(clock.timedOut) << end.errCode << " " << end.progress << " " << end.done;
    }
}

// ---- The answer editor and the confirmation ----------------------------------

class StdinFrom {
public:
    explicit StdinFrom(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
    ~StdinFrom()
    {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

std::string Answer(const std::string& typed, std::string* echo)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    close(fds[1]);
    char answer[UPDATE_ANSWER_SIZE];
    {
        StdinFrom in(fds[0]);
        StdoutCapture out;
        EXPECT_EQ(UPDATE_ReadAnswer(answer), 0);
        *echo = out.Take();
    }
    close(fds[0]);
    return answer;
}

TEST(ReadAnswer, EditsTheLineAsTyped)
{
    const struct {
        std::string typed, answer, echo;
    } cases[] = {
        {"y\r", "y", "y"},
        {"ye\bs\r", "ys", "ye\b \bs"},
        {"y\x1b[Ae\x1b[D\bes\rignored", "yes", "ye\b \bes"},
        {"\b\bno", "no", "no"},                   // end of input ends the line too
        {"[A]\r", "A]", "A]"},                    // "[" without escape is ignored, "A" is a letter then
        {"\x1b" "x[B\r", "x", "x"},               // the escape mark survives other characters
        {"a\tb\x01\x7f" "c\r", "abc", "abc"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        std::string echo;
        EXPECT_EQ(Answer(c.typed, &echo), c.answer) << c.typed;
        EXPECT_EQ(echo, c.echo) << c.typed;
    }
    std::string echo;
    EXPECT_EQ(Answer(std::string(600, 'k') + "\r", &echo), std::string(511, 'k'));
    EXPECT_EQ(echo.size(), 511u);
}

TEST(Confirm, OnATerminalOnlyYesOrYConfirms)
{
    const struct {
        const char* typed;
        int result;
    } cases[] = {{"y\r", 0}, {"yes\r", 0}, {"n\r", -1}, {"\r", -1}, {"Y\r", -1}, {"yess\r", -1}, {"y\x1b[Cs\r", -1}};
    for (const auto& c : cases) {
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        struct termios before {};
        tcgetattr(slave, &before);
        // Input typed before the terminal goes raw is flushed: type once it is.
        std::thread typist([&] {
            struct termios now {};
            for (int i = 0; i < 5000; ++i) {
                if (tcgetattr(master, &now) == 0 && (now.c_lflag & ICANON) == 0)
                    break;
                usleep(1000);
            }
            if (write(master, c.typed, std::strlen(c.typed)) < 0)
                ADD_FAILURE() << "cannot type";
        });
        int result = 0;
        std::string shown;
        {
            StdinFrom in(slave);
            StdoutCapture out;
            result = UPDATE_Confirm();
            shown = out.Take();
        }
        typist.join();
        EXPECT_EQ(result, c.result) << c.typed;
        struct termios after {};
        tcgetattr(slave, &after);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << "terminal settings restored";
        EXPECT_EQ(shown.rfind("\r\nplease make sure the device will not be powered off or rebooted while updating!"
                              "\r\nplease confirm (y/n):", 0),
                  0u)
            << shown;
        close(master);
        close(slave);
    }
}

TEST(Confirm, WithoutATerminalItStillReadsTheAnswer)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "y\r", 2), 2);
    close(fds[1]);
    TempDir dir;
    ASSERT_EQ(UPDATE_OpenLog((dir / "log").c_str()), 0);
    int result = -1;
    {
        StdinFrom in(fds[0]);
        StdoutCapture out;
        result = UPDATE_Confirm();
    }
    UPDATE_CloseLog();
    close(fds[0]);
    EXPECT_EQ(result, 0);
    const std::string log = ReadFile(dir / "log");
    EXPECT_NE(log.find("]Set Attributes First Failed!\n"), std::string::npos);
    EXPECT_NE(log.find("]Set Attributes Second Failed!\n"), std::string::npos);
}

// ---- Summary and start line ---------------------------------------------------

TEST(PrintSummary, NamesWhatWasInstalled)
{
    const struct {
        uint16_t mask;
        const char* shown;
    } cases[] = {
        {0xe3, ""},
        {0x42, ""},
        {0xa3, "update all success!\n"},
        {0x02, "update program success!\n"},
        {0x73f, "update uImage success!\nupdate program success!\nupdate uboot success!\nupdate config success!\n"
                "update bootlogo success!\nupdate activex success!\n"
                "update slave_uboot success!\nupdate slave_kernel success!\nupdate slave_program success!\n"},
        {0x880, "update oem success!\n"},
    };
    const BOARD_LAYOUT_S* layout = nullptr;
    ASSERT_EQ(UPDATE_SelectBoardLayout(&layout), 0);
    for (const auto& c : cases) {
        UPDATE_PARA_S para{};
        para.usUpdateType = c.mask;
        StdoutCapture out;
        UPDATE_PrintSummary(&para);
        EXPECT_EQ(out.Take(), c.shown) << std::hex << c.mask;
    }
}

TEST(LogStart, MasksThePassword)
{
    TempDir dir;
    ASSERT_EQ(UPDATE_OpenLog((dir / "log").c_str()), 0);
    UPDATE_PARA_S para{};
    para.usTransType = 1;
    para.usUpdateType = 0xe3;
    para.szRemote.Set("10.1.1.1");
    para.szUser.Set("op");
    para.szPassword.Set("hunter2");
    const char* words[] = {"update", "-ftp", "10.1.1.1", "all", "-u", "op", "-p", "hunter2", "-password", "x", nullptr};
    StdoutCapture out;
    UPDATE_LogStart(10, const_cast<char**>(words), &para);
    EXPECT_EQ(out.Take(), "Start update process: update -ftp 10.1.1.1 all -u op -p *** -password *** \n");
    UPDATE_CloseLog();
    const std::string log = ReadFile(dir / "log");
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    EXPECT_NE(log.find("]TransType:1, UpdateType:227, ForceFlag:0, remote:10.1.1.1, user:op, password:***\n"),
              std::string::npos);

    // A login inside a download URL is masked the same way.
    const char* cloud[] = {"update", "-mycloud", "https://op:hunter2@10.1.1.1/Program.bin", "all", nullptr};
    StdoutCapture cloudOut;
    UPDATE_LogStart(4, const_cast<char**>(cloud), &para);
    EXPECT_EQ(cloudOut.Take(), "Start update process: update -mycloud https://***@10.1.1.1/Program.bin all \n");
}

// Which updater ran, for which board and with which key, in the log alone:
// the console and the start line stay as they are.
TEST(LogStart, NamesTheUpdaterItsBoardAndItsKeyInTheLogOnly)
{
    TempDir dir;
    ASSERT_EQ(UPDATE_OpenLog((dir / "log").c_str()), 0);
    UPDATE_PARA_S para{};
    const char* words[] = {"update", "-local", "/mnt/usb", "all", nullptr};
    const std::string start = "Start update process: update -local /mnt/usb all \n";
    const std::string updater = std::string("update ") + UPDATE_VERSION + ", board " + std::to_string(UPDATE_BOARD_ID);
    StdoutCapture out;
    UPDATE_SetPackageKey("-----BEGIN PUBLIC KEY-----", "0123456789abcdef");
    UPDATE_LogStart(4, const_cast<char**>(words), &para);
    UPDATE_SetPackageKey("");
    UPDATE_LogStart(4, const_cast<char**>(words), &para);
    EXPECT_EQ(out.Take(), start + start);
    UPDATE_CloseLog();
    const std::string log = ReadFile(dir / "log");
    const size_t keyed = log.find("]" + start);
    ASSERT_NE(keyed, std::string::npos) << log;
    EXPECT_NE(log.find("]" + updater + ", package key 0123456789abcdef\n", keyed), std::string::npos) << log;
    EXPECT_NE(log.find("]" + updater + ", no package key: packages need no signature\n", keyed), std::string::npos) << log;
}


// ---- A whole run in the sandbox -------------------------------------------------
//
// The real entry, run, worker, fetch, admission and installer over a package in
// a local directory; commands, sleeps and process 1 are doubles. What the
// commands do to real flash is the simulated recorder's business.

struct RunEnv {
    RecordingRunner runner;
    FakeClock clock{2000}; // the watch must not run ahead of the worker
    FakePlatform platform;
    PathRedirectDev dev;
    MemFlash flash; // board 7's partitions, 1 MiB each; other paths go to dev
    ToolEffects tools{flash}; // what the flash tools the runner starts do to them
    ScopedRunner scopedRunner{runner};
    ScopedClock scopedClock{clock};
    ScopedPlatform scopedPlatform{platform};
    ScopedDeviceIo scopedDev{flash};
    uint32_t crc = 0;
    package::Manifest manifest;

    RunEnv(const std::string& pubVersion = "B3120P05", const std::string& board = "REC-7")
    {
        flash.AddNandRange("/dev/mtd", 1, 11, 1 << 20);
        flash.PassTo(dev);
        runner.onSpawn = std::ref(tools);
        dev.Redirect("/.version", "/tmp/version");
        dev.Redirect("/proc/rmc/test", "/tmp/rmc-test");
        WriteFile("/tmp/version", "PUB:B3119P10\nINN:QMTKX500Q007C05-OLD\nBUILD:2026-01-02 03:04:05\n");
        WriteFile("/tmp/rmc-test", "");
        runner.AnswerOutput("cat /proc/board_type", board + "\n");
        runner.AnswerOutput("cat /proc/cmdline", "root=/dev/ubiblock0_0 rootfstype=ubifs\n");
        mkdir("/tmp/usb", 0755);
        manifest.innerVersion = "QMTKX500Q007C05-NEW";
        manifest.secondField = "x";
        manifest.pubVersion = pubVersion;
        manifest.boards = {"REC-1", "REC-7"};
        manifest.count = 14;
        for (uint32_t index : {3u, 4u, 5u}) {
            package::SubImage image;
            image.index = index;
            image.name = "part" + std::to_string(index);
            image.data = std::string(3000, static_cast<char>('0' + index));
            manifest.images.push_back(image);
        }
        Build();
    }
    // The package again, at path; a network fetch finds it at "/tmp/Program.bin".
    void Build(const std::string& path = "/tmp/usb/Program.bin")
    {
        package::Built built;
        EXPECT_EQ(package::Build(manifest, path, &built), "");
        crc = built.crc;
    }
    void AddImage(uint32_t index, const std::string& data)
    {
        package::SubImage image;
        image.index = index;
        image.name = "extra" + std::to_string(index);
        image.data = data;
        manifest.images.push_back(image);
        Build();
    }

    int Main(std::vector<std::string> words)
    {
        // A tftp or ftp fetch brings what lies at "/tmp/Program.bin" now.
        if (access(UPDATE_DOWNLOADED_PACKAGE, F_OK) == 0)
            runner.Serve(UPDATE_DOWNLOADED_PACKAGE, ReadFile(UPDATE_DOWNLOADED_PACKAGE));
        Argv argv(std::move(words));
        StdoutCapture out;
        const int ret = UPDATE_Main(argv.Count(), argv.Data());
        console = out.Take();
        return ret;
    }
    // A command that began with prefix ran (RUNDIR: the run's directory).
    bool Ran(const std::string& prefix) const
    {
        return std::any_of(runner.commands.begin(), runner.commands.end(),
                           [&](const std::string& c) { return RunDirAsWord(c).rfind(prefix, 0) == 0; });
    }
    bool Rebooted() const { return platform.initSignals.size() == 3 && ReadFile("/tmp/rmc-test") == "r"; }
    // The environment pair, each copy sealed at size with a variable of its
    // own: the two devices' contents as they are then.
    std::vector<std::vector<uint8_t>> SealEnvPair(uint32_t size)
    {
        std::vector<std::vector<uint8_t>> sealed;
        for (const char* path : {"/dev/mtd2", "/dev/mtd7"}) {
            FlashDevice& copy = flash.Device(path);
            const std::vector<uint8_t> block = EnvBlock({std::string("copy=") + path}, size);
            std::copy(block.begin(), block.end(), copy.data.begin());
            sealed.push_back(copy.data);
        }
        return sealed;
    }
    std::string Log() const { return ReadFile(UPDATE_LOG_FILE); }
    std::string console;
};

TEST(UpdateRun, FullLocalUpdateInstallsRecordsAndReboots)
{
    EXPECT_IN_SANDBOX([] {
        RunEnv env;
        EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "all"}), 0) << env.console;
        EXPECT_TRUE(env.Ran("killall daemon core"));
        for (const char* dev : {"/dev/mtd4", "/dev/mtd5", "/dev/mtd6"})
            EXPECT_TRUE(env.Ran(std::string("/usr/sbin/nandwrite -p ") + dev + " ")) << dev;
        EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "100");
        EXPECT_EQ(ReadFile("/var/runtime/log/update_record.log"),
                  "Previous Verion: QMTKX500Q007C05-OLD\nUpgraded Verion: QMTKX500Q007C05-NEW\n");
        EXPECT_TRUE(env.Ran("date>>/var/runtime/log/update_record.log"));
        EXPECT_TRUE(env.Rebooted());
        const std::string log = env.Log();
        for (const char* line : {"]Start update process: update -local /tmp/usb all \n", "]UPDATE_LoadUpdate\n",
                                 "]Begin to start watch!\n", "]update uImage......\n", "]done!\n",
                                 "]Update success. System reboot now..."})
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_EQ(env.console.find("update all success!"), std::string::npos); // the 0x40 bit is set
    });
}

// A refused update reboots. With "-wait", a local run refused before its
// first change, the recorder's application still running, does not; a run
// over the network has stopped the application and still does.
TEST(UpdateRun, RefusalsFailTheRunAndReboot)
{
    const struct {
        const char* pubVersion;
        const char* board;
        bool tftp;
        std::vector<std::string> extra;
        int result;
        bool reboot;
        const char* message;
    } cases[] = {
        {"B3120P05", "REC-9", false, {}, -3, true, "Board type is not compatible.\n"},
        // Older, but not across version number 19, which would also move the slave's boot command.
        {"B3119P09", "REC-7", false, {}, -2, true,
         "Local version bigger than or equal as update version, not need update!\n"},
        {"B3119P09", "REC-7", false, {"-wait"}, -2, false,
         "Update failed. Nothing was changed and the recorder's application still runs: no reboot (-wait)\n"},
        {"B3120P05", "REC-9", false, {"-w"}, -3, false, "no reboot (-wait)\n"},
        {"B3119P09", "REC-7", true, {"-wait"}, -2, true, "Update failed. System reboot soon...\n"},
        {"B3119P09", "REC-7", false, {"-force", "-wait"}, 0, false, "done!\n"},
        {"B3119P09", "REC-7", false, {"-wait", "-f"}, 0, false, "done!\n"},
    };
    for (const auto& c : cases) {
        EXPECT_IN_SANDBOX([&] {
            RunEnv env(c.pubVersion, c.board);
            std::vector<std::string> words = {"update", "-local", "/tmp/usb", "program"};
            if (c.tftp) {
                env.Build(UPDATE_DOWNLOADED_PACKAGE);
                words = {"update", "-tftp", "127.0.0.1", "program"};
            }
            words.insert(words.end(), c.extra.begin(), c.extra.end());
            EXPECT_EQ(env.Main(words), c.result);
            EXPECT_NE(env.console.find(c.message), std::string::npos) << env.console;
            EXPECT_EQ(env.Rebooted(), c.reboot);
            if (c.result != 0) {
                EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "101");
                EXPECT_EQ(env.console.find("Update failed. System reboot soon...\n") != std::string::npos, c.reboot);
                EXPECT_EQ(env.platform.initSignals.empty(), !c.reboot) << "no signal to process 1 at all";
                EXPECT_EQ(env.Ran("killall"), c.tftp) << "the application runs on unless a fetch stopped it";
                EXPECT_FALSE(env.Ran("/usr/sbin/nandwrite"));
            } else {
                EXPECT_TRUE(env.Ran("/usr/sbin/nandwrite -p /dev/mtd5 "));
                EXPECT_EQ(env.console.find("Update success. System reboot now..."), std::string::npos);
                // Not a full update: no record file.
                EXPECT_EQ(access("/var/runtime/log/update_record.log", F_OK), -1);
            }
        });
    }
}

TEST(UpdateRun, CheckRunTestsTheChecksumAndNeverReboots)
{
    EXPECT_IN_SANDBOX([] {
        RunEnv env;
        EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "all", "-check"}), 0) << env.console;
        EXPECT_FALSE(env.Ran("/usr/sbin/nandwrite"));
        EXPECT_FALSE(env.Ran("RUNDIR/busybox"));
        EXPECT_FALSE(env.Rebooted());
    });
    EXPECT_IN_SANDBOX([] {
        RunEnv env;
        // One flipped byte in the checksummed region.
        const int fd = open("/tmp/usb/Program.bin", O_WRONLY);
        ASSERT_EQ(pwrite(fd, "X", 1, 5000), 1);
        close(fd);
        EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "all", "-c"}), -4);
        EXPECT_NE(env.console.find("update check crc failed.\n"), std::string::npos);
        EXPECT_NE(env.console.find("load or update failed!err:-4\n"), std::string::npos);
        EXPECT_TRUE(env.Ran("rm -rf /tmp/update_rate.log"));
        EXPECT_FALSE(env.Ran("/usr/sbin/nandwrite"));
        EXPECT_FALSE(env.Rebooted());
    });
}

// A check run and an update of the same package give the same verdict, and
// an update that is refused has changed nothing: the check run checks the
// plan the update would carry out.
TEST(UpdateRun, CheckRunsAndUpdatesAgreeAndARefusedUpdateChangesNothing)
{
    const struct {
        const char* what;
        const char* request;
        std::function<void(RunEnv&)> prepare;
        int result;
        const char* message; // nullptr: none looked for
    } cases[] = {
        {"kernel entry absent", "all",
         [](RunEnv& e) {
             e.manifest.images[0].fileLength = 0;
             e.Build();
         },
         -1, "Refuse to install uImage.bin: sub image 3 \"part3\""},
        {"slave boot loader asked for, the package has none", "slaveuboot", [](RunEnv&) {}, -1,
         "Refuse to install SlaveUboot.bin: sub image 11"},
        {"the slave rule adds the slave boot loader the package lacks", "all",
         [](RunEnv&) { WriteFile("/tmp/version", "PUB:B3118P10\nINN:QMTKX500Q007C05-OLD\n"); }, -1,
         "Refuse to install SlaveUboot.bin: sub image 11"},
        {"no slave images, none asked for: skipped", "all", [](RunEnv&) {}, 0, nullptr},
        {"web absent: its partition is left as it is", "all",
         [](RunEnv& e) {
             e.manifest.images[2].fileLength = 0;
             e.Build();
         },
         0, nullptr},
        {"table far past the end of the file", "all",
         [](RunEnv&) {
             const int fd = open("/tmp/usb/Program.bin", O_WRONLY);
             ASSERT_EQ(pwrite(fd, "\xff\xff\xff\x7f", 4, 2048), 4);
             close(fd);
         },
         -1, "Refuse to install uImage.bin: sub image 3"},
        {"package cut short", "all", [](RunEnv&) { ASSERT_EQ(truncate("/tmp/usb/Program.bin", 9000 + 4096 - 500), 0); },
         -4, "update check crc failed.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool checkRun : {true, false}) {
            SCOPED_TRACE(checkRun ? "check run" : "update");
            EXPECT_IN_SANDBOX([&] {
                RunEnv env;
                c.prepare(env);
                std::vector<std::string> words = {"update", "-local", "/tmp/usb", c.request, "-wait"};
                if (checkRun)
                    words.push_back("-check");
                EXPECT_EQ(env.Main(words), c.result) << env.console;
                if (c.message != nullptr) {
                    EXPECT_NE(env.console.find(c.message), std::string::npos) << env.console;
                }
                if (c.result == 0)
                    return;
                if (c.result == -1) {
                    EXPECT_NE(env.console.find(checkRun ? "update check install plan failed.\n"
                                                        : "update failed! please try again!, ulRet=-1\n"),
                              std::string::npos)
                        << env.console;
                }
                EXPECT_FALSE(env.Ran("RUNDIR/busybox"));
                EXPECT_FALSE(env.Ran("/usr/sbin/"));
                EXPECT_FALSE(env.Ran("flash_tool"));
                for (const FlashDevice* device : env.flash.All())
                    EXPECT_TRUE(device->erasedBlocks.empty() && device->writeLengths.empty()) << device->path;
                // Refused before its first change, the application running: "-wait" holds.
                EXPECT_FALSE(env.Rebooted());
            });
        }
    }
}

// A check run of a boot loader update that needs the pair re-sealed says so
// and leaves the pair as it is; the update re-seals it.
TEST(UpdateRun, ACheckRunLeavesTheEnvironmentPairAsItIs)
{
    EXPECT_IN_SANDBOX([] {
        RunEnv env;
        env.AddImage(0, std::string(3000, 'u'));
        const std::vector<std::vector<uint8_t>> before = env.SealEnvPair(0x20000);
        EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "u-boot", "-check"}), 0) << env.console;
        EXPECT_NE(env.console.find("Image need to update env\n"), std::string::npos) << env.console;
        EXPECT_NE(env.console.find("the check run leaves the environment pair as it is\n"), std::string::npos);
        EXPECT_EQ(env.flash.Device("/dev/mtd2").data, before[0]);
        EXPECT_EQ(env.flash.Device("/dev/mtd7").data, before[1]);
        EXPECT_FALSE(env.Ran("RUNDIR/busybox"));
    });
}

// A failed web or configuration write: every later step and install call
// still runs, and the run ends as failed with the first failure's code: no
// "done!", 101 in the progress file, a reboot. An installation that reached
// its end has written kernel and program, so a full update's record names the
// package's version. A failed slave image write ends the installation there.
TEST(UpdateRun, AFailedWebConfigOrSlaveWriteFailsTheUpdate)
{
    const struct {
        const char* failing;
        int code;
        const char* told;
        bool laterSteps; // the slave program after the web write still runs
        bool record;
    } cases[] = {
        {"/usr/sbin/nandwrite -p /dev/mtd6", -1,
         "update Activex.bin failed, ulRet=-1: the update goes on and ends as failed", true, true},
        // On a jffs2 root the configuration partition is erased, not only emptied.
        {"RUNDIR/busybox flash_eraseall /dev/mtd3", 1,
         "update Config.bin failed, ulRet=1: the update goes on and ends as failed", true, true},
        {"/usr/sbin/nandwrite -p /dev/mtd10", -1, "update All.bin failed! ulRet=-1\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        EXPECT_IN_SANDBOX([&] {
            RunEnv env;
            for (uint32_t index : {11u, 12u, 13u}) {
                package::SubImage image;
                image.index = index;
                image.name = "slave" + std::to_string(index);
                image.data = std::string(2000, 's');
                env.manifest.images.push_back(image);
            }
            env.Build();
            env.runner.AnswerOutput("cat /proc/cmdline", "root=/dev/mtdblock5 rootfstype=jffs2\n");
            env.runner.AnswerStatus(c.failing, 1);
            EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "all", "config", "-wait"}), c.code) << env.console;
            EXPECT_NE(env.console.find(c.told), std::string::npos) << env.console;
            EXPECT_NE(env.console.find("update failed! please try again!, ulRet=" + std::to_string(c.code) + "\n"),
                      std::string::npos)
                << env.console;
            EXPECT_EQ(env.console.find("done!"), std::string::npos) << env.console;
            EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "101");
            EXPECT_EQ(env.Ran("/usr/sbin/nandwrite -p /dev/mtd11"), c.laterSteps);
            EXPECT_EQ(env.console.find("loading config....\n") != std::string::npos, c.laterSteps)
                << "the Config.bin call";
            EXPECT_EQ(access(UPDATE_RECORD_FILE, F_OK) == 0, c.record);
            EXPECT_TRUE(env.Rebooted());
        });
    }
}

// With a key built in, every byte the run uses comes from the copy it made
// while it checked the signature: the partitions are written from it, and
// the original may change under the run without effect.
TEST(UpdateRun, WithAKeyEveryWriteReadsTheVerifiedCopy)
{
    EXPECT_IN_SANDBOX([] {
        RunEnv env;
        TempDir keys;
        const TestKey key = MakeTestKey(keys, "key");
        UPDATE_SetPackageKey(key.publicPem.c_str());
        ASSERT_EQ(package::SignPackage("/tmp/usb/Program.bin", key.privatePath, "/tmp/usb/Program.bin.sig"), "");
        EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "all"}), 0) << env.console;
        unsigned fromCopy = 0;
        for (const std::string& cmd : env.runner.spawns) {
            EXPECT_EQ(cmd.find("/tmp/usb/"), std::string::npos) << cmd;
            fromCopy += cmd.find(" -m /tmp/update-run.") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(fromCopy, 3u) << "kernel, program and web";
        // The checksum was computed in the pass that checked the signature
        // and made the copy, and is tested once.
        const std::string log = env.Log();
        const size_t test = log.find("]Read head crc: " + std::to_string(env.crc) + ", count file crc: " +
                                     std::to_string(env.crc) + ".\n");
        EXPECT_NE(test, std::string::npos) << log;
        EXPECT_EQ(log.find("]Read head crc: ", test + 1), std::string::npos) << log;
        DIR* tmp = opendir("/tmp");
        ASSERT_NE(tmp, nullptr);
        while (const dirent* entry = readdir(tmp))
            EXPECT_NE(std::string(entry->d_name).rfind("update-run.", 0), 0u) << "the run's copy is gone at its end";
        closedir(tmp);
        UPDATE_SetPackageKey("");
    });
}

// A failed boot logo write fails the run with the tool's own status: the raw
// wait status (256 for an exit of 1) would end the process with status 0.
TEST(UpdateRun, AFailedLogoWriteIsNotASuccess)
{
    EXPECT_IN_SANDBOX([] {
        RunEnv env;
        env.AddImage(7, "LOGO");
        env.AddImage(10, "CUSTOM-ZIP");
        env.Build();
        env.runner.AnswerStatus("flash_tool w", 1);
        const int result = env.Main({"update", "-local", "/tmp/usb", "program"});
        EXPECT_EQ(result, 1) << env.console;
        EXPECT_EQ(UPDATE_ExitStatus(result), 1);
        EXPECT_NE(env.Log().find("UPDATE_LoadLogoFile bootlogo_non.gz failed."), std::string::npos);
        EXPECT_TRUE(env.Rebooted());
    });
}

// Texts the package brings reach the log and the console escaped: a line
// end cannot start a forged entry, an escape sequence cannot drive the terminal.
TEST(UpdateRun, PackageTextsAreLoggedEscaped)
{
    EXPECT_IN_SANDBOX([] {
        RunEnv env("B3120P05\x1b[2J");
        env.manifest.innerVersion = "NEW\n2026-01-01 00:00:00[update 1]Update success. System reboot now...";
        env.manifest.boards = {"\x1b]0;owned\x07", "REC-7"};
        env.Build();
        EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "all", "-check"}), -2);
        const std::string log = env.Log();
        EXPECT_EQ(log.find("\n2026-01-01 00:00:00[update 1]"), std::string::npos) << log;
        EXPECT_NE(log.find("read head:NEW\\n2026-01-01 00:00:00[update 1]Update success."), std::string::npos) << log;
        EXPECT_NE(log.find("Get compatible board type: \\x1b]0;owned\\x07, "), std::string::npos) << log;
        EXPECT_EQ(log.find('\x1b'), std::string::npos);
        EXPECT_EQ(env.console.find('\x1b'), std::string::npos);
        EXPECT_NE(env.console.find("Invalid img version B3120P05\\x1b[2J\n"), std::string::npos) << env.console;
    });
    // Sub-image names, in every step that logs them: a slave image, and the
    // package's updater that the installation is handed over to.
    for (const uint32_t index : {12u, 8u}) {
        EXPECT_IN_SANDBOX([&] {
            RunEnv env;
            package::SubImage image;
            image.index = index;
            image.name = "x\n2026-01-01 00:00:00[update 1]forged";
            image.data = std::string(2000, 'x');
            env.manifest.images.push_back(image);
            env.Build();
            EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "all"}), 0) << env.console;
            const std::string log = env.Log();
            EXPECT_EQ(log.find("\n2026-01-01 00:00:00[update 1]forged"), std::string::npos) << log;
            EXPECT_NE(log.find("read FileName:x\\n2026-01-01 00:00:00[update 1]forged, FileLength:2000"),
                      std::string::npos)
                << log;
        });
    }
}

TEST(UpdateRun, FailedWriteFailsTheRunEvenWithWait)
{
    EXPECT_IN_SANDBOX([] {
        RunEnv env;
        env.runner.AnswerStatus("/usr/sbin/nandwrite -p /dev/mtd5", 1);
        EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "program", "-w"}), -1);
        EXPECT_EQ(std::count_if(env.runner.spawns.begin(), env.runner.spawns.end(),
                                [](const std::string& c) { return c.rfind("/usr/sbin/nandwrite -p /dev/mtd5", 0) == 0; }),
                  10);
        EXPECT_NE(env.console.find("update failed! please try again!, ulRet=-1\n"), std::string::npos);
        EXPECT_TRUE(env.Rebooted());
    });
}

// One answer of a server as libcurl brings it to the download: the body
// through its write callback with a progress report after it, then the
// attempt's result.
class OneAnswer : public HttpTransfer {
public:
    OneAnswer(std::string body, int result) : body_(std::move(body)), result_(result) {}
    bool Open(const char*, FILE* pFile) override
    {
        file_ = pFile;
        return true;
    }
    HTTP_ATTEMPT_S Perform(int64_t, const char*) override
    {
        const int64_t length = static_cast<int64_t>(body_.size());
        int64_t received = 0;
        if (!body_.empty())
            received = static_cast<int64_t>(UPDATE_DownloadWriteCallback(&body_[0], 1, body_.size(), file_));
        UPDATE_DownloadProgressCallback(nullptr, length, received, 0, 0);
        return HTTP_ATTEMPT_S{result_, result_ == 0 ? 200 : 0, result_ == 0 ? length : -1, received};
    }
    const char* Validator() const override { return ""; }
    const char* ErrorText() const override { return ""; }

private:
    std::string body_;
    int result_;
    FILE* file_ = nullptr;
};

// A failed download ends the run with its own code, 2 or 4, although its
// progress report has marked the run failed (-1) before the code arrives.
TEST(UpdateRun, AFailedDownloadEndsWithTheDownloadsOwnCode)
{
    const struct {
        const char* what;
        std::string body;
        int result;
        int code;
        const char* told;
    } cases[] = {
        {"a page instead of the package", std::string(2000, 'p'), 0, 2, "File too small, maybe no file on website.\n"},
        {"a refused connection", "", 7, 4, "Fail to call curl_easy_perform, err:7\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_IN_SANDBOX([&] {
            RunEnv env;
            OneAnswer answer(c.body, c.result);
            UPDATE_SetHttpTransfer(&answer);
            EXPECT_EQ(env.Main({"update", "-mycloud", "http://10.0.0.1/Program.bin", "all"}), c.code) << env.console;
            UPDATE_SetHttpTransfer(nullptr);
            for (const char* line : {c.told, "download version failed.\n", "compare version failed.\n",
                                     "Update failed. System reboot soon...\n"})
                EXPECT_NE(env.console.find(line), std::string::npos) << line << "\n" << env.console;
            EXPECT_TRUE(env.Ran("rm -rf /tmp/Program.bin /tmp/download_stat.log"));
            EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "101");
            EXPECT_TRUE(env.Rebooted());
        });
    }
}

// The checksum is computed once per byte where the package cannot change in
// between: a package the run fetched itself is tested before the plan only,
// one read in place (-local) again by the installer, and -force tests none.
// Each test is one "Read head crc" line of the log.
TEST(UpdateRun, TheChecksumIsTestedOnceUnlessThePackageMayChange)
{
    const struct {
        std::vector<std::string> words;
        size_t tests;
    } cases[] = {
        {{"update", "-tftp", "10.0.0.1", "all", "-wait"}, 1},
        {{"update", "-local", "/tmp/usb", "all", "-wait"}, 2},
        {{"update", "-local", "/tmp/usb", "all", "-wait", "-force"}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_IN_SANDBOX([&] {
            RunEnv env;
            env.Build(UPDATE_DOWNLOADED_PACKAGE);
            EXPECT_EQ(env.Main(c.words), 0) << env.console;
            const std::string log = env.Log();
            size_t tests = 0;
            for (size_t at = log.find("]Read head crc: "); at != std::string::npos; at = log.find("]Read head crc: ", at + 1))
                ++tests;
            EXPECT_EQ(tests, c.tests) << log;
        });
    }
}

// A flash tool that exits 0 over wrong bytes: the partition read back does
// not hold its image. Its attempts all fail, and so does the run: no
// success, no record over a partition that does not hold its image. The
// package the run fetched is compared byte for byte; one read in place
// through the digests its check made (a chunk at a time).
TEST(UpdateRun, AWriteThatDoesNotReadBackFailsTheRun)
{
    const struct {
        const char* way;
        const char* from;
        const char* mismatch;
    } cases[] = {
        {"-tftp", "10.0.0.1", "/dev/mtd5 does not hold program: it differs at 0x7\n"},
        {"-local", "/tmp/usb", "/dev/mtd5 does not hold program: it differs in the 3000 bytes at 0x0\n"},
    };
    for (const auto& c : cases) {
        EXPECT_IN_SANDBOX([&] {
            RunEnv env;
            env.Build(UPDATE_DOWNLOADED_PACKAGE);
            env.tools.Corrupt("/dev/mtd5", 10, 7);
            EXPECT_EQ(env.Main({"update", c.way, c.from, "all", "-wait"}), -1) << env.console;
            EXPECT_NE(env.console.find(c.mismatch), std::string::npos) << env.console;
            EXPECT_NE(env.console.find("NAND flash write final failed.\n"), std::string::npos);
            EXPECT_NE(env.console.find("update failed! please try again!, ulRet=-1\n"), std::string::npos);
            EXPECT_EQ(env.console.find("Update success"), std::string::npos);
            EXPECT_EQ(access(UPDATE_RECORD_FILE, F_OK), -1);
            EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "101");
            EXPECT_TRUE(env.Rebooted());
        });
    }
}

// A package read in place may change after its check: the writes are read
// back against what the check read (its digests), never against a second
// read of the file. With -force no checksum is tested, and the writes are
// read back against the package as the run read it before the first.
TEST(UpdateRun, APackageChangedAfterItsCheckFailsTheWriteThatReadsIt)
{
    for (const bool force : {false, true}) {
        EXPECT_IN_SANDBOX([&] {
            RunEnv env;
            const uint64_t programAt = UPDATE_OpenPackage("/tmp/usb/Program.bin").At(4)->FileOffset;
            env.tools.Tamper("/tmp/usb/Program.bin", programAt + 100);
            std::vector<std::string> words = {"update", "-local", "/tmp/usb", "program", "-wait"};
            if (force)
                words.push_back("-force");
            EXPECT_EQ(env.Main(words), -1) << env.console;
            EXPECT_NE(env.console.find("/dev/mtd5 does not hold program: it differs in the 3000 bytes at 0x0\n"),
                      std::string::npos)
                << env.console;
            EXPECT_EQ(env.console.find("Update success"), std::string::npos);
        });
    }
}

// The same update again over flash that holds it: every partition is left
// as it is (no erase, no write), with the same progress and summary.
TEST(UpdateRun, AnUpdateRunAgainLeavesWhatHoldsItsImage)
{
    EXPECT_IN_SANDBOX([] {
        RunEnv env;
        EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "all", "-wait", "-force"}), 0) << env.console;
        const size_t first = env.runner.spawns.size();
        EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "all", "-wait", "-force"}), 0) << env.console;
        EXPECT_EQ(env.runner.spawns.size(), first) << "no flash tool ran again";
        for (const char* line : {"/dev/mtd4 already holds uImage: left as it is\n",
                                 "/dev/mtd5 already holds program: left as it is\n",
                                 "/dev/mtd6 already holds activex: left as it is\n"})
            EXPECT_NE(env.console.find(line), std::string::npos) << line << env.console;
        EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "100");
        EXPECT_NE(env.Log().rfind("]done!\n"), std::string::npos);
    });
}

// "-debug": one image on the main thread instead of the worker's update.
TEST(UpdateRun, DebugLoadTakesThePlaceOfTheUpdate)
{
    EXPECT_IN_SANDBOX([] {
        RunEnv env;
        EXPECT_EQ(env.Main({"update", "-tftp", "10.0.0.1", "config", "-debug"}), -1);
        EXPECT_NE(env.console.find("not support this type, please check you param!\nload or update failed!\n"),
                  std::string::npos)
            << env.console;
        EXPECT_TRUE(env.Ran("rm -rf /tmp/Program.bin /tmp/psResult"));
        EXPECT_TRUE(env.Ran("rm -rf /tmp/update_rate.log"));
        ASSERT_FALSE(env.runner.shells.empty());
        EXPECT_EQ(env.runner.shells.back(), "sleep 3;/tmp/reboot;sleep 1;reboot;sleep 2;echo r > /proc/rmc/test");
        EXPECT_EQ(env.Log().find("UPDATE_LoadUpdate"), std::string::npos);
    });
    EXPECT_IN_SANDBOX([] {
        RunEnv env;
        MemFlash flash;
        flash.AddNand("/dev/mtd4", 64 * 2048, 16 * 2048, 2048);
        ScopedDeviceIo scoped(flash);
        ToolEffects tools(flash);
        env.runner.onSpawn = std::ref(tools);
        WriteFile("/tmp/usb/uImage", std::string(3000, 'k'));
        EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "uImage", "-debug", "-wait"}), 0) << env.console;
        EXPECT_EQ(env.runner.spawns, (std::vector<std::string>{"/bin/busybox flash_eraseall /dev/mtd4",
                                                               "/usr/sbin/nandwrite -p /dev/mtd4 -g 0 -l 3000 -m /tmp/usb/uImage"}));
        EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "40");
        EXPECT_FALSE(env.Rebooted());
        EXPECT_EQ(env.Log().find("UPDATE_LoadUpdate"), std::string::npos);
    });
}

// ---- One update at a time, from RAM -------------------------------------------

TEST(UpdateRun, RefusedWhileAnotherUpdateHoldsTheLock)
{
    EXPECT_IN_SANDBOX([] {
        RunEnv env;
        Holder other([] { return UPDATE_LockInstance(UPDATE_INSTANCE_LOCK) == UPDATE_INSTANCE_E::kTaken ? 0 : 1; });
        ASSERT_TRUE(other.Held());
        EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "all"}), -1);
        EXPECT_EQ(env.console, "Update is running, please wait.\n");
        EXPECT_TRUE(env.runner.commands.empty()); // not even the RAM copy
        EXPECT_EQ(access(UPDATE_LOG_FILE, F_OK), -1);
        EXPECT_FALSE(env.Rebooted());
    });
}

// Under the lock, before anything else uses "/tmp", the run directories that
// earlier runs left (a run killed after its verified copy) are removed: their
// room is the next run's. The run's own directory goes with the run.
TEST(UpdateRun, WhatEarlierRunsLeftGoesFirst)
{
    EXPECT_IN_SANDBOX([] {
        RunEnv env;
        mkdir("/tmp/update-run.left01", 0700);
        WriteFile("/tmp/update-run.left01/Program.bin", std::string(20000, 'p'));
        EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "program", "-w"}), 0) << env.console;
        const std::string log = env.Log();
        const size_t removed =
            log.find("]removed /tmp/update-run.left01, left by an earlier run: 1 files, 20000 bytes freed\n");
        EXPECT_NE(removed, std::string::npos) << log;
        EXPECT_LT(removed, log.find("]Start update process: "));
        EXPECT_TRUE(RunDirsLeft().empty());
    });
}

TEST(UpdateRun, FailedRelocationReboots)
{
    EXPECT_IN_SANDBOX([] {
        RunEnv env;
        env.platform.selfExe = "/mnt/" + std::string(59, 'd') + "/update"; // 71 characters
        EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "all"}), -1);
        EXPECT_EQ(env.console, "read update link failed, error: File name too long\n");
        EXPECT_TRUE(env.Rebooted());
        EXPECT_TRUE(env.platform.execs.empty());
        EXPECT_EQ(access(UPDATE_LOG_FILE, F_OK), -1);
    });
}

// ---- Signals -------------------------------------------------------------------

// Sends the run a hang-up when it stops the recorder's application.
class HangupRunner : public RecordingRunner {
public:
    int Shell(const char* cmd) override
    {
        if (std::strcmp(cmd, "killall daemon core") == 0)
            kill(getpid(), SIGHUP);
        return RecordingRunner::Shell(cmd);
    }
};

TEST(UpdateRun, NeitherAHangupNorAVanishedReaderEndsTheRun)
{
    // In a child of the sandbox's process 1: only there do these signals end
    // a process that has not set them aside.
    const struct {
        bool hangup, closedPipe;
    } cases[] = {{true, false}, {false, true}};
    for (const auto& c : cases) {
        EXPECT_IN_SANDBOX([&] {
            std::fflush(nullptr);
            const pid_t pid = fork();
            if (pid == 0) {
                RunEnv env;
                HangupRunner hangups;
                hangups.AnswerOutput("cat /proc/board_type", "REC-7\n");
                hangups.AnswerOutput("cat /proc/cmdline", "root=/dev/ubiblock0_0 rootfstype=ubifs\n");
                hangups.onSpawn = std::ref(env.tools);
                ScopedRunner scoped(hangups);
                int fds[2];
                if (pipe(fds) != 0)
                    _exit(3);
                if (c.closedPipe) {
                    close(fds[0]); // the reader is gone: every echo fails with EPIPE
                    dup2(fds[1], STDOUT_FILENO);
                }
                signal(SIGHUP, SIG_DFL);
                signal(SIGPIPE, SIG_DFL);
                Argv argv({"update", "-local", "/tmp/usb", "program"});
                const int ret = UPDATE_Main(argv.Count(), argv.Data());
                // What the run starts writes to the same output, the flash
                // tools among them: it must outlive the reader too.
                std::system("kill -HUP $$; echo from a command; echo alive >/tmp/alive");
                _exit((ret == 0 ? 0 : 1) | (env.Rebooted() ? 0 : 2) |
                      (ReadFile("/tmp/alive") == "alive\n" ? 0 : 4));
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            // 1: the update failed, 2: it did not reboot, 4: a command it
            // started did not outlive the reader or the hang-up.
            EXPECT_EQ(WEXITSTATUS(status), 0);
        });
    }
}

// ---- A watch that gives up, and a hand-over it must not cut off ------------------

// Waits up to ten seconds for pred.
bool Eventually(const std::function<bool()>& pred)
{
    for (int i = 0; i < 1000; ++i) {
        if (pred())
            return true;
        usleep(10000);
    }
    return false;
}

TEST(UpdateRun, StallWhileTheQuestionIsOpenRestoresTheTerminalAndLeavesTheWorkerItsLog)
{
    // Nobody answers the boot loader question: the watch gives up after 601
    // looks while the worker still waits for the answer.
    for (const bool check : {false, true}) {
        EXPECT_IN_SANDBOX([check] {
            RunEnv env;
            int master = -1, slave = -1;
            ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
            struct termios before {};
            ASSERT_EQ(tcgetattr(slave, &before), 0);
            std::vector<std::string> words = {"update", "-local", "/tmp/usb", "u-boot", "-loop"};
            if (check)
                words.push_back("-check");
            Argv argv(words);
            int ret = 0;
            std::string console;
            {
                StdinFrom in(slave);
                StdoutCapture out;
                ret = UPDATE_Main(argv.Count(), argv.Data());
                struct termios after {};
                ASSERT_EQ(tcgetattr(slave, &after), 0);
                EXPECT_EQ(after.c_lflag, before.c_lflag) << "terminal settings restored";
                EXPECT_EQ(after.c_iflag, before.c_iflag);
                // The worker lives on: the hang-up of its terminal ends its question now.
                close(master);
                EXPECT_TRUE(Eventually([] { return ReadFile(UPDATE_RATE_FILE) == "101"; }));
                console = out.Take();
            }
            close(slave);
            EXPECT_EQ(ret, -5);
            EXPECT_EQ(env.Rebooted(), !check);
            const std::string log = env.Log();
            const size_t gaveUp = log.find(check ? "]load or update failed!err:-5\n" : "]Update failed. System reboot soon...\n");
            const size_t quit = log.find("\r\nuser quit updating u-boot.bin!\n");
            ASSERT_NE(gaveUp, std::string::npos) << log;
            ASSERT_NE(quit, std::string::npos) << log;
            EXPECT_LT(gaveUp, quit) << "the worker still logs after the run gave up\n" << log;
        });
    }
}

// The package's updater as the worker starts it: it runs until the run's watch
// has looked more often than its stall limit allows, then ends with status 3.
// The package's updater as the relaunch command starts it: the command names
// it, a file of the run's own directory, and *pStarted gets its bytes. True
// for the relaunch command.
bool NoteLaunch(const char* cmd, std::string* pStarted)
{
    const std::string line = cmd;
    const std::string chmod = "chmod +x ";
    if (RunDirAsWord(line).rfind("chmod +x RUNDIR/busybox; ", 0) != 0)
        return false;
    *pStarted = ReadFile(line.substr(chmod.size(), line.find(';') - chmod.size()));
    return true;
}

// The relaunched updater's status and what was started, for the pass-through.
class LaunchRunner : public RecordingRunner {
public:
    explicit LaunchRunner(int status) : status_(status) {}
    std::string started;
    int Shell(const char* cmd) override
    {
        const int ret = RecordingRunner::Shell(cmd);
        return NoteLaunch(cmd, &started) ? ExitedWith(status_) : ret;
    }

private:
    int status_;
};

class SlowChildRunner : public RecordingRunner {
public:
    explicit SlowChildRunner(FakeClock& clock) : clock_(clock) {}
    size_t looksWaited = 0;
    std::string started;
    int Shell(const char* cmd) override
    {
        const int ret = RecordingRunner::Shell(cmd);
        if (!NoteLaunch(cmd, &started))
            return ret;
        const size_t start = clock_.Sleeps().size();
        while (clock_.Sleeps().size() < start + 700)
            usleep(1000);
        looksWaited = clock_.Sleeps().size() - start;
        return ExitedWith(3);
    }

private:
    FakeClock& clock_;
};

TEST(UpdateRun, HandOverLongerThanTheStallLimitIsWaitedForAndItsStatusIsTheRuns)
{
    EXPECT_IN_SANDBOX([] {
        RunEnv env;
        env.AddImage(8, "PACKAGE-UPDATER");
        SlowChildRunner child(env.clock);
        child.AnswerOutput("cat /proc/board_type", "REC-7\n");
        ScopedRunner scoped(child);
        EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "all"}), 3) << env.console;
        EXPECT_GE(child.looksWaited, 700u);
        EXPECT_EQ(child.started, "PACKAGE-UPDATER");
        EXPECT_NE(RunDirAsWord(env.console).find("Launch update cmd (chmod +x RUNDIR/busybox; RUNDIR/busybox update "
                                                 "-local /tmp/usb/ all  -w -loop) failed\n"),
                  std::string::npos)
            << env.console;
        EXPECT_TRUE(env.Rebooted()); // the hand-over failed: the run does
    });
}

// ---- Check runs -----------------------------------------------------------------

TEST(UpdateRun, CheckRunThatStoppedTheApplicationEndsWithTheReboot)
{
    const struct {
        std::vector<std::string> words;
        bool corrupt;
        int result;
        bool reboot;
    } cases[] = {
        {{"update", "-tftp", "127.0.0.1", "all", "-check"}, false, 0, true},
        {{"update", "-tftp", "127.0.0.1", "all", "-check", "-wait"}, false, 0, false},
        {{"update", "-tftp", "127.0.0.1", "all", "-check"}, true, -4, true},
        {{"update", "-local", "/tmp/usb", "all", "-check"}, false, 0, false}, // the application still runs
    };
    for (const auto& c : cases) {
        EXPECT_IN_SANDBOX([&] {
            RunEnv env;
            env.Build(UPDATE_DOWNLOADED_PACKAGE); // what the fetch leaves there
            if (c.corrupt) {
                for (const char* path : {"/tmp/usb/Program.bin", UPDATE_DOWNLOADED_PACKAGE}) {
                    const int fd = open(path, O_WRONLY);
                    ASSERT_EQ(pwrite(fd, "X", 1, 5000), 1);
                    close(fd);
                }
            }
            EXPECT_EQ(env.Main(c.words), c.result) << env.console;
            EXPECT_EQ(env.Ran("killall daemon core"), c.words[1] == "-tftp");
            EXPECT_FALSE(env.Ran("/usr/sbin/nandwrite"));
            EXPECT_EQ(env.Rebooted(), c.reboot) << env.console;
            const bool said = env.console.find("The check stopped the recorder's application. System reboot now...\n") !=
                              std::string::npos;
            EXPECT_EQ(said, c.reboot) << env.console;
        });
    }
}

// ---- Words this updater does not know --------------------------------------------


TEST(PassThrough, ThePackagesUpdaterGetsTheWordsAndTheRunItsStatus)
{
    EXPECT_IN_SANDBOX([] {
        RunEnv env;
        env.AddImage(8, "PACKAGE-UPDATER");
        LaunchRunner child(3);
        child.AnswerOutput("cat /proc/board_type", "REC-7\n");
        ScopedRunner scoped(child);
        EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "program", "-w", "-f", "al", "a b"}), 3);
        EXPECT_EQ(env.console.rfind("words not understood: al 'a b' -> handed to the package's own updater\n", 0), 0u)
            << env.console;
        EXPECT_EQ(child.started, "PACKAGE-UPDATER");
        EXPECT_EQ(RunDirAsWord(child.shells.back()),
                  "chmod +x RUNDIR/busybox; RUNDIR/busybox update -local /tmp/usb/ program -f -w al 'a b'  -loop");
        EXPECT_FALSE(env.Rebooted()); // the package's updater reboots, if anyone
        EXPECT_TRUE(std::none_of(child.commands.begin(), child.commands.end(),
                                 [](const std::string& cmd) { return cmd.rfind("killall", 0) == 0; }));
        EXPECT_TRUE(RunDirsLeft().empty()) << "the run's directory goes with it";
    });
    // A fetched package lies in "/tmp/"; the words are named before the fetch.
    EXPECT_IN_SANDBOX([] {
        RunEnv env;
        env.AddImage(8, "PACKAGE-UPDATER");
        env.Build(UPDATE_DOWNLOADED_PACKAGE);
        EXPECT_EQ(env.Main({"update", "-tftp", "127.0.0.1", "al"}), 0);
        const size_t named = env.console.find("words not understood: al -> handed to the package's own updater\n");
        EXPECT_EQ(named, 0u) << env.console;
        EXPECT_LT(named, env.console.find("loading Program.bin....\n"));
        EXPECT_EQ(RunDirAsWord(env.runner.shells.back()),
                  "chmod +x RUNDIR/busybox; RUNDIR/busybox update -local /tmp/ al  -loop");
    });
}

TEST(PassThrough, RefusedBeforeThePackagesUpdaterIsWrittenOrRun)
{
    const struct {
        const char* why;
        bool updater, corrupt, relaunched;
        int result;
        const char* message;
        const char* progress;
    } cases[] = {
        {"no updater for the board", false, false, false, -1, "RelocateUpdate failed.\n", "101"},
        // "-force" skips the version order, not this: the package's own code is about to run.
        {"wrong checksum", true, true, false, -4, "update check crc failed.\n", "101"},
        {"relaunched updater", true, false, true, -1,
         "this updater was started by another one and hands nothing on\n", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_IN_SANDBOX([&] {
            RunEnv env;
            if (c.updater)
                env.AddImage(8, "PACKAGE-UPDATER");
            if (c.corrupt) {
                const int fd = open("/tmp/usb/Program.bin", O_WRONLY);
                ASSERT_EQ(pwrite(fd, "X", 1, 5000), 1);
                close(fd);
            }
            if (c.relaunched)
                env.platform.selfExe = "/tmp/busybox";
            EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "all", "-f", "al"}), c.result) << c.why;
            EXPECT_NE(env.console.find(c.message), std::string::npos) << c.why << "\n" << env.console;
            EXPECT_FALSE(env.Ran("chmod +x")) << c.why;
            EXPECT_TRUE(RunDirsLeft().empty()) << c.why << ": nothing of the run is left in /tmp";
            if (c.progress != nullptr)
                EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), c.progress) << c.why;
            else
                EXPECT_EQ(access(UPDATE_RATE_FILE, F_OK), -1) << c.why;
        });
    }
}

// On this model (inner version QMTKX500Q007C05...) an image of the large-block
// generation re-seals the environment pair before the boot loader is written;
// a re-seal that fails ends the update with the boot loader untouched.
// The old boot loader reads the environment, and its backup when the
// environment fails its seal; the new one does the same at its own block
// size. The environment is re-sealed just before the boot loader is written
// and the backup just after, so that the boot loader in flash always has a
// copy it can read. The order is read from the update log, whose lines come
// whole from each thread.
TEST(UpdateRun, BootLoaderUpdateReSealsEachCopyOnItsSideOfTheBootLoaderWrite)
{
    for (const bool backupMissing : {false, true}) {
        SCOPED_TRACE(backupMissing ? "backup missing" : "both copies there");
        EXPECT_IN_SANDBOX([&] {
            RunEnv env;
            env.AddImage(0, std::string(3000, 'u')); // the boot loader
            const std::vector<std::vector<uint8_t>> before = env.SealEnvPair(0x20000);
            if (backupMissing)
                env.flash.Device("/dev/mtd7").faults.openErrno = ENOENT;
            const int ret = env.Main({"update", "-local", "/tmp/usb", "u-boot"});
            const std::string log = env.Log();
            if (!backupMissing) {
                EXPECT_EQ(ret, 0) << env.console;
                size_t at = 0;
                for (const char* line : {"]Image need to update env\n", "]loading u-boot.bin....\n",
                                         "]Env re-sealed at 0x80000\n", "]Begin write flash, mtd:/dev/mtd1\n",
                                         "]Write flash over.\n", "]BakEnv re-sealed at 0x80000\n",
                                         "]\nsuccess to update envcrc bakenvcrc. \n"}) {
                    const size_t next = log.find(line, at);
                    EXPECT_NE(next, std::string::npos) << line << " after position " << at << " of\n" << log;
                    at = next != std::string::npos ? next : at;
                }
                for (const char* path : {"/dev/mtd2", "/dev/mtd7"})
                    EXPECT_TRUE(IsSealed(env.flash.Device(path).data, 0x80000)) << path;
                EXPECT_TRUE(env.Ran("RUNDIR/busybox flash_eraseall /dev/mtd1"));
            } else {
                // Known before anything changes: the pair stays, the boot loader too.
                EXPECT_EQ(ret, -1);
                EXPECT_NE(env.console.find("Failed to open /dev/mtd7\n"), std::string::npos) << env.console;
                EXPECT_NE(env.console.find("update failed! please try again!, ulRet=-1\n"), std::string::npos);
                EXPECT_FALSE(env.Ran("RUNDIR/busybox flash_eraseall"));
                EXPECT_EQ(env.flash.Device("/dev/mtd2").data, before[0]);
                EXPECT_EQ(env.flash.Device("/dev/mtd7").data, before[1]);
                EXPECT_TRUE(env.Rebooted());
            }
        });
    }
}

// The pair ends sealed for the boot loader the run leaves in flash, however
// an earlier run was cut. The boot loader in flash is the package's when the
// partition holds the package's image, whatever the running revision (the
// old one's until the next boot) says: a backup left at 512 KiB is re-sealed
// although the revision and the image both read 128 KiB. A copy that fails
// both seals is rebuilt from the other's contents before the boot loader is
// written, the other re-sealed after it.
TEST(UpdateRun, ThePairConvergesOnTheBootLoaderInFlash)
{
    const std::string uboot(3000, 'u');
    EXPECT_IN_SANDBOX([&] {
        RunEnv env("B3122P15");
        env.AddImage(0, uboot);
        env.runner.AnswerOutput("cat /proc/uboot_rev", "RB60.10-201807\n");
        std::copy(uboot.begin(), uboot.end(), env.flash.Device("/dev/mtd1").data.begin());
        env.SealEnvPair(0x20000);
        const std::vector<uint8_t> backup = EnvBlock({"copy=/dev/mtd7"}, 0x80000);
        std::copy(backup.begin(), backup.end(), env.flash.Device("/dev/mtd7").data.begin());
        EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "u-boot", "-wait"}), 0) << env.console;
        for (const char* line : {"the boot loader in flash is the package's: it reads its environment at 0x20000\n",
                                 "BakEnv is sealed at 0x80000: it is re-sealed at 0x20000\n",
                                 "BakEnv re-sealed at 0x20000\n", "success to update envcrc bakenvcrc."})
            EXPECT_NE(env.console.find(line), std::string::npos) << line << "\n" << env.console;
        EXPECT_TRUE(IsSealed(env.flash.Device("/dev/mtd2").data, 0x20000));
        EXPECT_TRUE(IsSealed(env.flash.Device("/dev/mtd7").data, 0x20000));
    });
    EXPECT_IN_SANDBOX([&] {
        RunEnv env("B3122P15");
        env.AddImage(0, uboot);
        env.runner.AnswerOutput("cat /proc/uboot_rev", "RB57.10-201701\n");
        const std::vector<std::vector<uint8_t>> before = env.SealEnvPair(0x80000);
        env.flash.Device("/dev/mtd2").data[100] ^= 0x01; // the environment torn
        EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "u-boot", "-wait"}), 0) << env.console;
        const std::string log = env.Log();
        size_t at = 0;
        for (const char* line : {"]the boot loader in flash (revision RB57.10-201701) reads its environment at 0x80000\n",
                                 "]Env rebuilt from BakEnv at 0x20000\n", "]Begin write flash, mtd:/dev/mtd1\n",
                                 "]BakEnv re-sealed at 0x20000\n"}) {
            const size_t next = log.find(line, at);
            EXPECT_NE(next, std::string::npos) << line << " after position " << at << " of\n" << log;
            at = next != std::string::npos ? next : at;
        }
        const std::vector<uint8_t>& env2 = env.flash.Device("/dev/mtd2").data;
        EXPECT_TRUE(IsSealed(env2, 0x20000));
        EXPECT_TRUE(std::equal(env2.begin() + 4, env2.begin() + 0x20000, before[1].begin() + 4))
            << "the backup's variables";
        EXPECT_TRUE(IsSealed(env.flash.Device("/dev/mtd7").data, 0x20000));
    });
}

// Without a boot loader write the boot loader in flash stays: the pair is
// brought to the size it reads, every step at once.
TEST(EnvPlan, WithoutABootLoaderWriteThePairFollowsTheBootLoaderInFlash)
{
    EXPECT_IN_SANDBOX([] {
        RunEnv env("B3122P15");
        env.runner.AnswerOutput("cat /proc/uboot_rev", "RB60.10-201807\n");
        env.SealEnvPair(0x80000);
        const std::string package = ReadFile("/tmp/usb/Program.bin");
        std::vector<char> head(package.begin(), package.begin() + UPDATE_VERSION_HEAD_SIZE);
        std::vector<char> list(package.begin() + UPDATE_VERSION_HEAD_SIZE,
                               package.begin() + UPDATE_VERSION_HEAD_SIZE + UPDATE_COMPAT_LIST_SIZE);
        const BOARD_LAYOUT_S* layout = nullptr;
        UPDATE_SelectBoardLayoutFor(7, &layout);
        uint32_t crc = 0;
        int admitted = -9;
        int planned = -9;
        UPDATE_ENV_PLAN_S plan;
        {
            StdoutCapture quiet;
            admitted = UPDATE_CheckUpdateValid(0, head.data(), list.data(), &crc);
            const UPDATE_SUBIMG_TABLE_S table = UPDATE_OpenPackage("/tmp/usb/Program.bin");
            UPDATE_PARA_S para{};
            const UPDATE_INSTALL_S ctx{&para, 0, nullptr, "/tmp/usb/Program.bin", &table, crc, nullptr, nullptr};
            planned = UPDATE_PlanRecorderEnv(&ctx, false, &plan);
        }
        ASSERT_EQ(admitted, 0);
        ASSERT_EQ(planned, 0);
        EXPECT_TRUE(plan.bPlanned);
        EXPECT_FALSE(plan.bFlashIsPackages);
        EXPECT_EQ(plan.stPair.ulSize, 0x20000u);
        ASSERT_EQ(plan.stPair.uSteps, 2u);
        for (unsigned i = 0; i < 2; ++i) {
            EXPECT_EQ(plan.stPair.astStep[i].uCopy, i);
            EXPECT_EQ(plan.stPair.astStep[i].iFrom, UPDATE_ENV_OWN_CONTENTS);
            EXPECT_FALSE(plan.stPair.astStep[i].bAfter);
        }
    });
}

// A boot loader update handed over to the package's own updater gets the
// environment pair on the same sides of it: the environment re-sealed
// before the package's updater starts, the backup once it has succeeded; a
// failed hand-over leaves the backup as the old boot loader reads it.
TEST(UpdateRun, ABootLoaderHandOverGetsThePairOnItsSides)
{
    for (const int child : {0, 3}) {
        SCOPED_TRACE(child == 0 ? "the package's updater succeeds" : "the package's updater fails");
        EXPECT_IN_SANDBOX([&] {
            RunEnv env;
            env.AddImage(0, std::string(3000, 'u'));      // the boot loader
            env.AddImage(8, "PACKAGE-UPDATER");           // board 7's updater entry
            const std::vector<std::vector<uint8_t>> before = env.SealEnvPair(0x20000);
            env.runner.AnswerStatus("chmod +x RUNDIR/busybox; ", child);
            EXPECT_EQ(env.Main({"update", "-local", "/tmp/usb", "u-boot", "-wait"}), child) << env.console;
            const std::string log = RunDirAsWord(env.Log());
            const size_t envAt = log.find("]Env re-sealed at 0x80000\n");
            const size_t launchAt = log.find("]Launch update cmd (chmod +x RUNDIR/busybox; RUNDIR/busybox update -local");
            EXPECT_NE(envAt, std::string::npos) << log;
            EXPECT_LT(envAt, launchAt) << log;
            EXPECT_TRUE(IsSealed(env.flash.Device("/dev/mtd2").data, 0x80000));
            if (child == 0) {
                EXPECT_GT(log.find("]BakEnv re-sealed at 0x80000\n"), launchAt) << log;
                EXPECT_TRUE(IsSealed(env.flash.Device("/dev/mtd7").data, 0x80000));
            } else {
                EXPECT_EQ(log.find("BakEnv re-sealed"), std::string::npos) << log;
                EXPECT_EQ(env.flash.Device("/dev/mtd7").data, before[1]);
            }
            EXPECT_FALSE(env.Ran("RUNDIR/busybox flash_eraseall /dev/mtd1")) << "the package's updater writes it";
        });
    }
}

} // namespace
