#include "fetch/download.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/status.h"
#include "fetch/fetch.h"
#include "fetch/http_transfer.h"
#include "support/fakes.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace update_test;

// A package-like body: every byte depends on its offset, so a part written at
// the wrong place shows.
std::string Body(size_t size)
{
    std::string data(size, '\0');
    // The term i * 7 repeats every 256 bytes, which would make all 4 KiB chunks look alike; i /
    // 251 breaks that. Byte 0 is 0, while byte 4096 is 28672 + 16, which masks to 16, so a chunk
    // written one chunk too early or too late is noticed.
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return data;
}

bool Exists(const char* path) { return access(path, F_OK) == 0; }

// Records the shell lines and runs them: the download's only commands remove
// its own files, and in the sandbox those are the sandbox's.
class ExecutingRunner : public sys::Runner {
public:
    // Kept in the order of the calls. Tests compare the whole list or expect it empty, so an extra
    // command fails them as surely as a missing one.
    std::vector<std::string> shells;
    int Shell(const char* cmd) override
    {
        shells.push_back(cmd);
        // The command really runs, which lets a test check that the files named in it are gone and
        // not just that the right text was issued.
        return std::system(cmd);
    }
    int PipeReadLine(const char*, char*, size_t) override
    {
        // ADD_FAILURE marks the test as failed but does not leave the function, so a value still
        // has to be returned to the caller.
        ADD_FAILURE() << "no pipe expected";
        return -1;
    }
    pid_t Spawn(char* const[], void (*)(int)) override
    {
        ADD_FAILURE() << "no program expected";
        return -1;
    }
    pid_t Wait(pid_t, int*) override { return -1; }
};

// One attempt as the scripted server and libcurl would make it: the body
// bytes that arrive (through the real write callback, in 4 KiB chunks, with a
// progress report after each), then the attempt's outcome.
struct Attempt {
    std::string body;
    // The libcurl result code of the attempt, 0 for success. It is independent of the body: an
    // attempt can deliver 12000 bytes and still end in 28, a stall.
    int result = 0;
    long response = 200;
    // The length the answer claims, which for a 206 is that of the part and not of the package:
    // 29000 for a 30000-byte package resumed at 1000. It may exceed the body, which is how a
    // broken-off transfer is scripted; -1 stands for no length given.
    int64_t announced = -2; // -2: the body's own length
};

// Plays its attempts in order, one for each Perform call, and records what it was asked for. The
// script does not look at the requested offset: the test has to supply the bytes that belong there
// and then compare froms with what it expected.
class ScriptedTransfer : public HttpTransfer {
public:
    explicit ScriptedTransfer(std::vector<Attempt> attempts) : attempts_(std::move(attempts)) {}
    bool openFails = false;
    std::string errorText;
    std::string url;
    std::string validator; // what every answer carries
    // Start offset of each request. Its size is also the number of attempts made so far, so
    // Perform uses it to pick the next scripted one.
    std::vector<int64_t> froms;
    // Filled together with froms, so the same index in both describes the same request; an empty
    // string means that no validator was passed.
    std::vector<std::string> ifRanges;
    std::vector<std::string> shown; // the progress file after every progress report

    bool Open(const char* pszUrl, FILE* pFile) override
    {
        // Stored before the outcome is decided, so a test can see which URL was asked for even
        // when openFails makes the call fail.
        url = pszUrl;
        file_ = pFile;
        return !openFails;
    }
    const char* Validator() const override { return validator.c_str(); }
    HTTP_ATTEMPT_S Perform(int64_t llFrom, const char* pszIfRange) override
    {
        froms.push_back(llFrom);
        ifRanges.push_back(pszIfRange);
        // The current request is already counted here, so a script of two attempts is exhausted
        // when froms.size() reaches 3. An empty script therefore asserts that no request is made
        // at all.
        if (froms.size() > attempts_.size()) {
            ADD_FAILURE() << "attempt " << froms.size() << " was not expected";
            // Fields in order: result, response, announced length, bytes received. This is the
            // same outcome the tables use for a refused connection, so the download gets a
            // well-formed answer even after the script has run out.
            return HTTP_ATTEMPT_S{7, 0, -1, 0};
        }
        const Attempt& a = attempts_[froms.size() - 1];
        const int64_t announced = a.announced == -2 ? static_cast<int64_t>(a.body.size()) : a.announced;
        // A progress report has no negative total: an answer without a length is reported as total
        // 0, while the returned outcome still carries the -1.
        const int64_t total = announced > 0 ? announced : 0;
        // One report goes out before any byte arrives, so shown holds one entry more than there
        // are chunks. A 40000-byte body makes 10 chunks, the last of 3136 bytes, and thus 11
        // entries.
        Report(total, 0);
        int64_t received = 0;
        for (size_t at = 0; at < a.body.size(); at += 4096) {
            const size_t n = std::min<size_t>(4096, a.body.size() - at);
            // A copy, because the write callback takes a pointer to mutable characters and the
            // script itself is const here.
            std::string chunk = a.body.substr(at, n);
            // Counts what the callback says it took, not what was offered, so the outcome reports
            // the bytes the download accepted.
            received += static_cast<int64_t>(UPDATE_DownloadWriteCallback(&chunk[0], 1, n, file_));
            Report(total, received);
        }
        return HTTP_ATTEMPT_S{a.result, a.response, announced, received};
    }
    const char* ErrorText() const override { return errorText.c_str(); }

private:
    void Report(int64_t total, int64_t now)
    {
        UPDATE_DownloadProgressCallback(nullptr, total, now, 0, 0);
        // Read at once, since the next report replaces the content; this is what makes the course
        // of the progress visible and not just its last value.
        shown.push_back(ReadFile(UPDATE_RATE_FILE));
    }
    std::vector<Attempt> attempts_;
    FILE* file_ = nullptr;
};

// The process as the entry leaves it, with the doubles in place; runs inside a sandbox.
struct DownloadEnv {
    ExecutingRunner runner;
    FakeClock clock;
    // Declared after the doubles they refer to. Members are destroyed in reverse order, so both
    // guards end while runner and clock still exist.
    ScopedRunner scopedRunner{runner};
    ScopedClock scopedClock{clock};
    std::string console;

    DownloadEnv()
    {
        // Clears what an earlier DownloadEnv in the same process left in memory. Without it, a
        // test of a second run would still see the first run's URL in the stat record.
        UPDATE_ClearStatus();
        UPDATE_ResetDownloadStat();
        EXPECT_EQ(UPDATE_OpenLog(), 0);
    }
    ~DownloadEnv()
    {
        // The tests declare their transfer after the environment, so it is already destroyed at
        // this point; the process must not keep a pointer to it.
        UPDATE_SetHttpTransfer(nullptr);
        UPDATE_CloseLog();
    }
    int Download(ScriptedTransfer* transfer, const char* url = "http://10.0.0.1/fw/Program.bin")
    {
        UPDATE_SetHttpTransfer(transfer);
        StdoutCapture out;
        const int ret = UPDATE_CloudDownload(url);
        // Taken before returning so that a test can check the console text later; each call
        // replaces the text of the previous one.
        console = out.Take();
        return ret;
    }
    std::string Log() const { return ReadFile(UPDATE_LOG_FILE); }
    // The bracket ties the text to the start of a message, right after the log prefix. A fragment
    // from the middle of a message is therefore not found, and expected texts have to begin where
    // the message begins.
    bool Logged(const std::string& text) const { return Log().find("]" + text) != std::string::npos; }
};

// ---- The stat file ------------------------------------------------------------

TEST(DownloadStat, EachRecordReplacesTheWholeFile)
{
    EXPECT_IN_SANDBOX([] {
        DownloadEnv env;
        // Values that no expected result uses, so the checks below show that both outputs were
        // written even though the file is missing.
        uint32_t rate = 7;
        uint32_t state = 9;
        UPDATE_ReadDownloadStat(&rate, &state);
        EXPECT_EQ(state, DOWNLOAD_STATE_FAILED) << "no stat file";
        EXPECT_EQ(rate, 0u);

        UPDATE_DownloadProgressCallback(nullptr, 1000, 450, 0, 0);
        EXPECT_EQ(ReadFile(UPDATE_DOWNLOAD_STAT_FILE), "Stat:0,DownladRate:45");
        // 59 of 1000 is 5.9 percent and is cut to 5, not rounded to 6. The record is also one
        // digit shorter than the one before it: written over the old text without truncation, the
        // file would end in 55.
        UPDATE_DownloadProgressCallback(nullptr, 1000, 59, 0, 0);
        EXPECT_EQ(ReadFile(UPDATE_DOWNLOAD_STAT_FILE), "Stat:0,DownladRate:5");
        UPDATE_ReadDownloadStat(&rate, &state);
        EXPECT_EQ(state, 0u);
        EXPECT_EQ(rate, 5u);
        EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "0") << "a progress report, unblended before any download";
        const DOWNLOAD_STAT_S record = UPDATE_GetDownloadStat();
        EXPECT_EQ(record.dTotal, 1000.0);
        EXPECT_EQ(record.dReceived, 59.0);

        // Nothing announced yet: rate 0.
        UPDATE_DownloadProgressCallback(nullptr, 0, 0, 0, 0);
        EXPECT_EQ(ReadFile(UPDATE_DOWNLOAD_STAT_FILE), "Stat:0,DownladRate:0");

        // The mask can be read only by setting it, so it is set to 0 and put back straight away.
        // With a mask of 022 the expected mode is 0755.
        const mode_t mask = umask(0);
        umask(mask);
        struct stat st;
        ASSERT_EQ(stat(UPDATE_DOWNLOAD_STAT_FILE, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
    });
}

TEST(DownloadStat, ReadingOddFiles)
{
    EXPECT_IN_SANDBOX([] {
        DownloadEnv env;
        // Fields are read from the left, and reading stops at the first that does not fit: in
        // "Stat:x,DownladRate:9" the 9 is not reached and both values are 0. An empty file gives
        // state 0, unlike a missing one, which counts as failed.
        const struct {
            const char* content;
            uint32_t state, rate;
        } cases[] = {
            {"Stat:2,DownladRate:100", 2, 100},
            {"Stat:0,DownloadRate:7", 0, 0}, // not the file's key
            {"Stat:x,DownladRate:9", 0, 0},
            {"Stat:4", 4, 0},
            {"", 0, 0},
        };
        for (const auto& c : cases) {
            WriteFile(UPDATE_DOWNLOAD_STAT_FILE, c.content);
            uint32_t rate = 77;
            uint32_t state = 77;
            UPDATE_ReadDownloadStat(&rate, &state);
            EXPECT_EQ(state, c.state) << c.content;
            EXPECT_EQ(rate, c.rate) << c.content;
        }
        // There but not to be opened: the caller's values stay.
        unlink(UPDATE_DOWNLOAD_STAT_FILE);
        // A link to itself exists, yet opening it fails with ELOOP. Unlike removed permissions,
        // this also works when the tests run as root. The unlink must come first, since symlink
        // does not replace an existing name.
        ASSERT_EQ(symlink(UPDATE_DOWNLOAD_STAT_FILE, UPDATE_DOWNLOAD_STAT_FILE), 0);
        uint32_t rate = 3;
        uint32_t state = 5;
        StdoutCapture out;
        UPDATE_ReadDownloadStat(&rate, &state);
        EXPECT_EQ(out.Take(), "failed to open\n");
        EXPECT_EQ(state, 5u);
        EXPECT_EQ(rate, 3u);
    });
}

TEST(DownloadStat, ALockedFileKeepsItsRecordButProgressIsStillReported)
{
    EXPECT_IN_SANDBOX([] {
        DownloadEnv env;
        UPDATE_DownloadProgressCallback(nullptr, 100, 30, 0, 0);
        const int holder = open(UPDATE_DOWNLOAD_STAT_FILE, O_RDONLY);
        // A flock lock belongs to the open file description, so this one stands against a second
        // open of the file even within the same process.
        ASSERT_EQ(flock(holder, LOCK_EX), 0);
        UPDATE_DownloadProgressCallback(nullptr, 100, 31, 0, 0);
        EXPECT_EQ(ReadFile(UPDATE_DOWNLOAD_STAT_FILE), "Stat:0,DownladRate:30");
        // Plants a progress of 55. Finding 0 after the next call proves that the progress report
        // was made although the locked file was skipped.
        UPDATE_SetStatus(0, 55, 0);
        EXPECT_EQ(UPDATE_WriteDownloadStat(), 0);
        EXPECT_EQ(UPDATE_GetStatus().iProgress, 0);
        close(holder);
        // The record of 31 was kept in memory while the file was locked, so writing again after
        // the release brings the file up to date without a new progress callback.
        EXPECT_EQ(UPDATE_WriteDownloadStat(), 0);
        EXPECT_EQ(ReadFile(UPDATE_DOWNLOAD_STAT_FILE), "Stat:0,DownladRate:31");
    });
}

// ---- Blending with the update's progress ------------------------------------------

TEST(DownloadProgress, HalfTheDownloadThenTheInstallationFillsTheRest)
{
    EXPECT_IN_SANDBOX([] {
        DownloadEnv env;
        ScriptedTransfer transfer({Attempt{Body(40000)}});
        ASSERT_EQ(env.Download(&transfer), 0);
        // While downloading: half the percentage, never going back.
        ASSERT_GE(transfer.shown.size(), 10u);
        EXPECT_EQ(transfer.shown.front(), "0");
        EXPECT_EQ(transfer.shown.back(), "50");
        for (size_t i = 1; i < transfer.shown.size(); ++i)
            EXPECT_LE(std::stoi(transfer.shown[i - 1]), std::stoi(transfer.shown[i])) << i;
        EXPECT_EQ(ReadFile(UPDATE_DOWNLOAD_STAT_FILE), "Stat:0,DownladRate:100") << "left after success";

        // After a download, the shown value is half the download rate plus half the installation's
        // progress. With the rate at 100, a progress of 60 gives 50 + 30 = 80; with a rate of 0,
        // 99 gives 49, cut from 49.5. The rows share one sandbox, so those that rely on the
        // finished download's own stat file must stay ahead of those that overwrite it.
        const struct {
            const char* stat; // the stat file before the report, nullptr: as it is
            uint32_t value;
            const char* shown;
        } cases[] = {
            {nullptr, 60, "80"},
            {nullptr, 100, "100"},
            {nullptr, 101, "101"}, // never blended
            {"Stat:0,DownladRate:42", 0, "21"},
            {"Stat:1,DownladRate:0", 99, "49"},
        };
        for (const auto& c : cases) {
            if (c.stat != nullptr)
                WriteFile(UPDATE_DOWNLOAD_STAT_FILE, c.stat);
            UPDATE_SetProgress(c.value);
            EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), c.shown) << c.value;
        }
    });
}

TEST(DownloadProgress, AFailedOrVanishedDownloadTurnsEveryValueInto101)
{
    // States 2 and 4 both end the update, whatever rate stands beside them. A missing file counts
    // as state 4, so once a download has taken place the stat file must stay until the
    // installation is over.
    const struct {
        const char* stat; // nullptr: no stat file
        const char* message;
    } cases[] = {
        {"Stat:2,DownladRate:100", "Download failed err is[2]\n"},
        {"Stat:4,DownladRate:0", "Download failed err is[4]\n"},
        {nullptr, "Download failed err is[4]\n"},
    };
    for (const auto& c : cases) {
        EXPECT_IN_SANDBOX([&] {
            DownloadEnv env;
            ScriptedTransfer transfer({Attempt{Body(20000)}});
            // The download has to succeed first: without one in this process, SetProgress shows
            // its value unblended.
            ASSERT_EQ(env.Download(&transfer), 0);
            // Drops whatever was recorded up to here, so the comparison below covers just the
            // command that SetProgress issues.
            env.runner.shells.clear();
            if (c.stat != nullptr)
                WriteFile(UPDATE_DOWNLOAD_STAT_FILE, c.stat);
            else
                unlink(UPDATE_DOWNLOAD_STAT_FILE);
            StdoutCapture out;
            UPDATE_SetProgress(65);
            EXPECT_EQ(out.Take(), c.message);
            EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "101");
            EXPECT_EQ(UPDATE_GetStatus().iErrCode, -1);
            EXPECT_EQ(env.runner.shells, std::vector<std::string>{"rm -rf /tmp/Program.bin /tmp/download_stat.log"});
            EXPECT_FALSE(Exists(UPDATE_DOWNLOADED_PACKAGE));
            EXPECT_FALSE(Exists(UPDATE_DOWNLOAD_STAT_FILE));
        });
    }
}

// ---- A package already in /tmp ----------------------------------------------------------

constexpr const char* kUrl = "http://10.0.0.1/fw/Program.bin";

// The record of a package file at /tmp/Program.bin as the download writes it.
DOWNLOAD_SOURCE_S SourceOf(const char* url, const char* validator, bool complete)
{
    struct stat st {};
    EXPECT_EQ(stat(UPDATE_DOWNLOADED_PACKAGE, &st), 0);
    DOWNLOAD_SOURCE_S source{};
    source.szUrl.Set(url);
    source.szValidator.Set(validator);
    source.ullDevice = st.st_dev;
    source.ullInode = st.st_ino;
    source.bComplete = complete;
    source.llSize = st.st_size;
    // Widened before multiplying so that the product is computed in 64 bits whatever the width of
    // the seconds field. One second and 5 ns become 1000000005.
    source.llMtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return source;
}

TEST(CloudDownload, AWholePackageOfTheSameUrlIsTakenAsItIsAnotherUrlsIsNot)
{
    EXPECT_IN_SANDBOX([] {
        const std::string a = Body(30000);
        const std::string b = Body(20000) + "B";
        {
            DownloadEnv env;
            ScriptedTransfer transfer({Attempt{a}});
            transfer.validator = "\"a-1\"";
            ASSERT_EQ(env.Download(&transfer, kUrl), 0);
            DOWNLOAD_SOURCE_S source{};
            ASSERT_TRUE(UPDATE_ReadDownloadSource(&source));
            EXPECT_EQ(source.szUrl, kUrl);
            EXPECT_EQ(source.szValidator, "\"a-1\"");
            EXPECT_TRUE(source.bComplete);
            EXPECT_EQ(source.llSize, 30000);
        }
        {
            // A later run (a check run went before it) asks for the same URL.
            DownloadEnv env;
            unlink(UPDATE_DOWNLOAD_STAT_FILE);
            ScriptedTransfer transfer({});
            EXPECT_EQ(env.Download(&transfer, kUrl), 0);
            EXPECT_TRUE(transfer.froms.empty());
            EXPECT_EQ(transfer.url, "") << "never opened";
            EXPECT_FALSE(Exists(UPDATE_DOWNLOAD_STAT_FILE));
            EXPECT_EQ(ReadFile(UPDATE_DOWNLOADED_PACKAGE), a);
            EXPECT_TRUE(UPDATE_GetDownloadStat().szUrl.empty());
            UPDATE_SetProgress(60);
            EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "60") << "unblended: nothing was downloaded";
        }
        {
            DownloadEnv env;
            ScriptedTransfer transfer({Attempt{b}});
            EXPECT_EQ(env.Download(&transfer, "https://10.0.0.2/other/Program.bin"), 0);
            EXPECT_EQ(transfer.froms, std::vector<int64_t>{0});
            EXPECT_EQ(ReadFile(UPDATE_DOWNLOADED_PACKAGE), b);
            EXPECT_TRUE(env.Logged("/tmp/Program.bin came from http://10.0.0.1/fw/Program.bin: it is removed and "
                                   "downloaded anew"))
                << env.Log();
            EXPECT_NE(env.console.find("it is removed and downloaded anew\n"), std::string::npos) << "on the console";
        }
    });
}

TEST(CloudDownload, ThePartAnEarlierRunLeftIsResumedUnderItsValidator)
{
    EXPECT_IN_SANDBOX([] {
        const std::string pkg = Body(30000);
        WriteFile(UPDATE_DOWNLOADED_PACKAGE, pkg.substr(0, 12000));
        // Has to follow the writing of the 12000 bytes, since the record takes its size and
        // identity from that file.
        ASSERT_TRUE(UPDATE_WriteDownloadSource(SourceOf(kUrl, "\"v-7\"", false)));
        DownloadEnv env;
        // Delivers the missing 18000 bytes. The transfer's own validator stays empty, so the one
        // sent with the request, and the one still in the record at the end, can have come only
        // from the earlier run's record.
        ScriptedTransfer transfer({Attempt{pkg.substr(12000), 0, 206}});
        ASSERT_EQ(env.Download(&transfer, kUrl), 0);
        EXPECT_EQ(transfer.froms, std::vector<int64_t>{12000});
        EXPECT_EQ(transfer.ifRanges, std::vector<std::string>{"\"v-7\""});
        EXPECT_EQ(ReadFile(UPDATE_DOWNLOADED_PACKAGE), pkg);
        DOWNLOAD_SOURCE_S source{};
        ASSERT_TRUE(UPDATE_ReadDownloadSource(&source));
        EXPECT_TRUE(source.bComplete);
        EXPECT_EQ(source.szValidator, "\"v-7\"");
    });
}

TEST(CloudDownload, APackageTheRecordDoesNotVouchForIsDownloadedAnew)
{
    const struct {
        const char* name;
        std::function<void()> setup; // leaves something at /tmp/Program.bin
        const char* logged;
    } cases[] = {
        {"a check run's package fetched by tftp",
         [] {
             UPDATE_RecordFetchedPackage("tftp://10.0.0.1/fw/Program.bin", false);
             WriteFile(UPDATE_DOWNLOADED_PACKAGE, Body(25000));
             UPDATE_RecordFetchedPackage("tftp://10.0.0.1/fw/Program.bin", true);
         },
         "came from tftp://10.0.0.1/fw/Program.bin"},
        {"the part a failed tftp fetch left",
         [] {
             UPDATE_RecordFetchedPackage("tftp://10.0.0.1/fw/Program.bin", false);
             WriteFile(UPDATE_DOWNLOADED_PACKAGE, Body(2500));
         },
         "came from tftp://10.0.0.1/fw/Program.bin"},
        {"a part of another URL",
         [] {
             WriteFile(UPDATE_DOWNLOADED_PACKAGE, Body(5000));
             UPDATE_WriteDownloadSource(SourceOf("http://op:pw@10.0.0.1/fw/Old.bin", "", false));
         },
         "came from http://***@10.0.0.1/fw/Old.bin"},
        {"a file put in the place of the recorded one",
         [] {
             WriteFile(UPDATE_DOWNLOADED_PACKAGE, Body(5000));
             UPDATE_WriteDownloadSource(SourceOf(kUrl, "", false));
             unlink(UPDATE_DOWNLOADED_PACKAGE);
             WriteFile("/tmp/other", Body(5000));
             rename("/tmp/other", UPDATE_DOWNLOADED_PACKAGE);
         },
         "is not the file its record names"},
        {"a whole package written over since",
         [] {
             WriteFile(UPDATE_DOWNLOADED_PACKAGE, Body(30000));
             UPDATE_WriteDownloadSource(SourceOf(kUrl, "", true));
             WriteAt(UPDATE_DOWNLOADED_PACKAGE, 30000, "more");
         },
         "has changed since it was downloaded"},
        {"a record that does not read as one",
         [] {
             WriteFile(UPDATE_DOWNLOADED_PACKAGE, Body(5000));
             WriteFile(UPDATE_DOWNLOAD_SOURCE_FILE, std::string("url ") + kUrl + "\nvalidator \n");
         },
         "has a record of where it came from that cannot be trusted"},
        {"a part that another user can write to",
         [] {
             WriteFile(UPDATE_DOWNLOADED_PACKAGE, Body(30000).substr(0, 12000));
             UPDATE_WriteDownloadSource(SourceOf(kUrl, "", false));
             chmod(UPDATE_DOWNLOADED_PACKAGE, 0666);
         },
         "is not a file that only this user can have written"},
        {"a record that another user can write to",
         [] {
             WriteFile(UPDATE_DOWNLOADED_PACKAGE, Body(30000).substr(0, 12000));
             UPDATE_WriteDownloadSource(SourceOf(kUrl, "", false));
             chmod(UPDATE_DOWNLOAD_SOURCE_FILE, 0622);
         },
         "has a record of where it came from that cannot be trusted"},
        {"a file without a record that has a second name",
         [] {
             WriteFile(UPDATE_DOWNLOADED_PACKAGE, Body(30000));
             link(UPDATE_DOWNLOADED_PACKAGE, "/tmp/second");
         },
         "is not a file that only this user can have written"},
        {"a link to another file",
         [] {
             WriteFile("/tmp/target", "not to be touched");
             symlink("/tmp/target", UPDATE_DOWNLOADED_PACKAGE);
         },
         "is not a file"},
    };
    for (const auto& c : cases) {
        EXPECT_IN_SANDBOX([&] {
            c.setup();
            DownloadEnv env;
            const std::string pkg = Body(30000);
            ScriptedTransfer transfer({Attempt{pkg}});
            EXPECT_EQ(env.Download(&transfer, kUrl), 0) << c.name;
            EXPECT_EQ(transfer.froms, std::vector<int64_t>{0}) << c.name;
            EXPECT_EQ(transfer.ifRanges, std::vector<std::string>{""}) << c.name;
            EXPECT_EQ(ReadFile(UPDATE_DOWNLOADED_PACKAGE), pkg) << c.name;
            EXPECT_TRUE(env.Logged(std::string("/tmp/Program.bin ") + c.logged + ": it is removed and downloaded anew"))
                << c.name << "\n" << env.Log();
            if (Exists("/tmp/target")) {
                EXPECT_EQ(ReadFile("/tmp/target"), "not to be touched") << c.name;
            }
        });
    }
}

// Software that puts the package in "/tmp/Program.bin" and then starts a
// cloud update gets that package installed: a file of this user with one
// name and no record at all is taken as it is, whatever the URL.
TEST(CloudDownload, APackageWithoutAnyRecordIsUsedAsItIs)
{
    EXPECT_IN_SANDBOX([] {
        const std::string pkg = Body(30000);
        WriteFile(UPDATE_DOWNLOADED_PACKAGE, pkg);
        chmod(UPDATE_DOWNLOADED_PACKAGE, 0644);
        DownloadEnv env;
        unlink(UPDATE_DOWNLOAD_STAT_FILE);
        ScriptedTransfer transfer({});
        EXPECT_EQ(env.Download(&transfer, kUrl), 0);
        EXPECT_TRUE(transfer.froms.empty());
        EXPECT_EQ(ReadFile(UPDATE_DOWNLOADED_PACKAGE), pkg);
        EXPECT_EQ(env.console, "/tmp/Program.bin has no record of where it came from: it is used as it is\n");
        EXPECT_FALSE(Exists(UPDATE_DOWNLOAD_STAT_FILE));
        EXPECT_TRUE(UPDATE_GetDownloadStat().szUrl.empty()) << "no download, no blending";
    });
}

TEST(CloudDownload, NoTransferMeansMinusOne)
{
    EXPECT_IN_SANDBOX([] {
        DownloadEnv env;
        ScriptedTransfer transfer({});
        // Open still records the URL before it fails, so the check below shows that the download
        // got as far as asking for the connection. The result is -1 here, not the state 1 that
        // remains in the stat file.
        transfer.openFails = true;
        EXPECT_EQ(env.Download(&transfer), -1);
        EXPECT_EQ(env.console, "NULL pointer\n");
        EXPECT_EQ(transfer.url, "http://10.0.0.1/fw/Program.bin");
        EXPECT_EQ(ReadFile(UPDATE_DOWNLOAD_STAT_FILE), "Stat:1,DownladRate:0");
        EXPECT_EQ(UPDATE_GetDownloadStat().szPath, "/tmp/Program.bin");
    });
}

// ---- The attempt loop ----------------------------------------------------------------

TEST(HttpDownload, AttemptLoopDecisions)
{
    const std::string pkg = Body(30000);
    // Half-open range: part(0, 12000) and part(12000, 30000) join without a gap or overlap.
    const auto part = [&](size_t from, size_t to) { return pkg.substr(from, to - from); };
    // Announced by first attempts whose body is shorter, so that the download knows more was to
    // come. Left at its default, the announced length would equal the bytes delivered.
    const int64_t whole = static_cast<int64_t>(pkg.size());
    // Each row is a complete download. A first attempt that brings no byte ends it at once,
    // without a pause, whereas a break after some bytes leads to a resumed request. Going back to
    // byte 0 because the server did not honour the range happens once: in the row that stalls
    // again, the second 33 is final.
    const struct {
        const char* name;
        std::vector<Attempt> attempts;
        // 0 for success, 2 for a package judged too small, 4 for a failed transfer. The limit is
        // 10240 bytes: that size passes and 10239 gives 2. An answer without a length also gives
        // 2, although all 30000 bytes arrived.
        int result;
        // Each offset is the number of bytes held so far: after parts of 1000 and 1000 bytes the
        // third request starts at 2000. An attempt that brings nothing repeats the offset, and a
        // restart sets it back to 0.
        std::vector<int64_t> froms;
        std::string package; // "" when none may be left
        std::vector<std::string> logged;
        // A break that brought bytes is resumed without a wait. After that, attempts that bring
        // nothing are followed by 1, 2, 4, 8 and 16 seconds, and the sixth of them in the row that
        // stays away ends the download, so 7 attempts have 5 pauses.
        std::vector<unsigned> pauses = {}; // seconds slept between attempts
    } cases[] = {
        {"complete at once", {{pkg}}, 0, {0}, pkg, {}},
        {"a stall resumes from the bytes received",
         {{part(0, 12000), 28, 200, whole}, {part(12000, 30000), 0, 206}},
         0, {0, 12000}, pkg,
         {"Http breakpoint transmission fails. err is 28/200\n", "Http breakpoint transmission fails. err is 0/206\n"}},
        // The size rule judges the package, not the last part of it.
        {"a last part under the minimum", {{part(0, 25000), 28, 200, whole}, {part(25000, 30000), 0, 206}},
         0, {0, 25000}, pkg, {}},
        {"two stalls", {{part(0, 1000), 28, 200, whole}, {part(1000, 2000), 28, 206, 29000}, {part(2000, 30000), 0, 206}},
         0, {0, 1000, 2000}, pkg, {}},
        // A server that ignores the range answers the resumed request with
        // the whole package, which libcurl refuses unwritten: asked again
        // for all of it, the package lands from byte 0.
        {"a server that ignores ranges", {{part(0, 12000), 28, 200, whole}, {"", 33, 200, whole}, {pkg}},
         0, {0, 12000, 0}, pkg,
         {"the server did not send the part from byte 12000 (answer 200): downloading from the start"}},
        {"a server that ignores ranges and stalls again",
         {{part(0, 12000), 28, 200, whole}, {"", 33, 200, whole}, {part(0, 5000), 28, 200, whole}, {"", 33, 200, whole}},
         4, {0, 12000, 0, 5000}, "", {"Fail to call curl_easy_perform, err:33"}},
        // The network breaks the transfer off: resumed where it stopped, at
        // once; attempts that bring nothing wait growing pauses and end
        // the download when they are used up.
        {"a reset after part of the package", {{part(0, 12000), 56, 200, whole}, {part(12000, 30000), 0, 206}},
         0, {0, 12000}, pkg, {"download broken off (err 56, 12000 bytes in): resuming from byte 12000"}},
        {"a server restart: closed early, refused while away, then back",
         {{part(0, 9000), 18, 200, whole}, {"", 7, 0, -1}, {"", 7, 0, -1}, {part(9000, 30000), 0, 206}},
         0, {0, 9000, 9000, 9000}, pkg, {"Http breakpoint transmission fails. err is 7/0\n"}, {1, 2}},
        {"a server that stays away",
         {{part(0, 9000), 52, 200, whole}, {"", 7, 0, -1}, {"", 7, 0, -1}, {"", 28, 0, -1}, {"", 7, 0, -1},
          {"", 35, 0, -1}, {"", 7, 0, -1}},
         4, {0, 9000, 9000, 9000, 9000, 9000, 9000}, "", {"Fail to call curl_easy_perform, err:7"}, {1, 2, 4, 8, 16}},
        {"a stall in a resumed attempt that brings nothing",
         {{part(0, 1000), 28, 200, whole}, {"", 28, 206, 29000}, {part(1000, 30000), 0, 206}},
         0, {0, 1000, 1000}, pkg, {}, {1}},
        {"a break that is not the network's", {{part(0, 12000), 23, 200, whole}}, 4, {0}, "",
         {"Fail to call curl_easy_perform, err:23"}},
        // A resumed request answered with the whole resource, written: the
        // package is started over, never joined to it.
        {"a resumed request answered whole", {{part(0, 12000), 56, 200, whole}, {pkg, 0, 200, whole}, {pkg}},
         0, {0, 12000, 0}, pkg, {"the server did not send the part from byte 12000 (answer 200): downloading from the start"}},
        {"a stall before any byte", {{"", 28, 200, whole}}, 4, {0}, "",
         {"Download failed err is[4]\n", "Fail to call curl_easy_perform, err:28"}},
        {"a stall with every announced byte in", {{pkg, 28, 200, whole}}, 4, {0}, "", {}},
        {"a refused connection", {{"", 7, 0, -1}}, 4, {0}, "",
         {"Http breakpoint transmission fails. err is 7/0\n", "Fail to call curl_easy_perform, err:7",
          "curl: Failed to connect\\n\\x1b[31m"}},
        {"a 2000-byte page", {{Body(2000)}}, 2, {0}, "",
         {"Download failed err is[2]\n", "File too small, maybe no file on website."}},
        {"exactly the minimum", {{Body(10240)}}, 0, {0}, Body(10240), {}},
        {"one byte under it", {{Body(10239)}}, 2, {0}, "", {}},
        {"no announced length", {{pkg, 0, 200, -1}}, 2, {0}, "", {"File too small, maybe no file on website."}},
    };
    for (const auto& c : cases) {
        EXPECT_IN_SANDBOX([&] {
            DownloadEnv env;
            ScriptedTransfer transfer(c.attempts);
            // Contains a newline and an escape byte. The refused connection row expects them in
            // the log as visible \n and \x1b sequences, so text from outside cannot break a log
            // line or control a terminal.
            transfer.errorText = "Failed to connect\n\x1b[31m";
            transfer.validator = "\"5f-7530\"";
            EXPECT_EQ(env.Download(&transfer), c.result) << c.name;
            EXPECT_EQ(transfer.froms, c.froms) << c.name;
            EXPECT_EQ(env.clock.sleeps, c.pauses) << c.name;
            // Every resumed request names the part's resource, by the
            // validator of the answer its first byte came in.
            for (size_t i = 0; i < transfer.froms.size(); ++i)
                EXPECT_EQ(transfer.ifRanges[i], transfer.froms[i] > 0 ? "\"5f-7530\"" : "") << c.name << " " << i;
            for (const std::string& text : c.logged)
                EXPECT_TRUE(env.Logged(text)) << c.name << ": " << text << "\n" << env.Log();
            if (c.result == 0) {
                EXPECT_EQ(ReadFile(UPDATE_DOWNLOADED_PACKAGE), c.package) << c.name;
                // Success leaves the state at running, not at a separate finished value; the same
                // 0 stands in the stat file beside a rate of 100.
                EXPECT_EQ(UPDATE_GetDownloadStat().ulState, DOWNLOAD_STATE_RUNNING) << c.name;
                EXPECT_EQ(UPDATE_GetStatus().iErrCode, 0) << c.name;
                EXPECT_TRUE(env.runner.shells.empty()) << c.name;
            } else {
                // On failure the files are removed, but the in-memory record keeps the state,
                // which equals the value returned. The 101 in the progress file is what remains on
                // disk to tell of the failure.
                EXPECT_FALSE(Exists(UPDATE_DOWNLOADED_PACKAGE)) << c.name;
                EXPECT_FALSE(Exists(UPDATE_DOWNLOAD_STAT_FILE)) << c.name;
                EXPECT_EQ(ReadFile(UPDATE_RATE_FILE), "101") << c.name;
                EXPECT_EQ(UPDATE_GetStatus().iErrCode, -1) << c.name;
                EXPECT_EQ(UPDATE_GetDownloadStat().ulState, static_cast<uint32_t>(c.result)) << c.name;
            }
        });
    }
}

TEST(HttpDownload, EveryChunkIsWrittenThroughAndFollowedBy1ms)
{
    EXPECT_IN_SANDBOX([] {
        DownloadEnv env;
        ScriptedTransfer transfer({Attempt{Body(40960)}}); // ten chunks
        ASSERT_EQ(env.Download(&transfer), 0);
        // Ten chunks of 4096 bytes at 1000 microseconds each. These short pauses are counted in
        // micros, while the list of sleeps holds the waits between attempts in seconds and so
        // stays empty.
        EXPECT_EQ(env.clock.micros, 10u * 1000u);
        EXPECT_TRUE(env.clock.sleeps.empty());
        EXPECT_TRUE(env.Logged("download: 40960 bytes in 10 chunks, 1 attempts, 10 ms (10 ms pausing)\n")) << env.Log();
    });
}

TEST(DownloadPace, PausesComeTo1msPerChunk)
{
    // The time a sleep takes beyond what was asked is credited to later chunks. A 4 ms sleep for 1
    // ms leaves 3000 microseconds, which covers three chunks. With 1.5 ms, 500 are left, so the
    // next chunk owes 500; that sleep overruns by 1000 and the third chunk owes nothing.
    const struct {
        const char* name;
        int64_t took; // what each sleep takes: 0 as asked, else this many microseconds
        std::vector<uint32_t> due;
    } cases[] = {
        {"sleeps as long as asked", 0, {1000, 1000, 1000, 1000}},
        {"each sleep takes 4 ms", 4000, {1000, 0, 0, 0, 1000, 0, 0, 0, 1000}},
        {"each sleep takes 1.5 ms, however short it is asked to be", 1500, {1000, 500, 0, 1000, 500, 0, 1000}},
    };
    for (const auto& c : cases) {
        DOWNLOAD_PACE_S pace{};
        std::vector<uint32_t> due;
        for (size_t i = 0; i < c.due.size(); ++i) {
            due.push_back(UPDATE_PauseDue(&pace));
            // A chunk that owes nothing does not sleep, so there is no pause to report for it.
            if (due.back() > 0)
                UPDATE_PauseTaken(&pace, due.back(), c.took == 0 ? due.back() : c.took);
        }
        EXPECT_EQ(due, c.due) << c.name;
    }
    // A hold-up of a second lets 20 chunks through unpaused, not a thousand.
    DOWNLOAD_PACE_S pace{};
    ASSERT_EQ(UPDATE_PauseDue(&pace), 1000u);
    UPDATE_PauseTaken(&pace, 1000, 1000000);
    unsigned free = 0;
    // The hold-up overran by 999000 microseconds, enough for 999 chunks, but the credit is capped
    // at 20 chunks' worth, 20000. The loop stops at the 21st call, the first that asks for a pause
    // again.
    while (UPDATE_PauseDue(&pace) == 0)
        ++free;
    EXPECT_EQ(free, 20u);
}

} // namespace
