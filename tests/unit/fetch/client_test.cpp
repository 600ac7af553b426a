// The busybox clients as the fetch runs them: watched for arriving bytes,
// ended when silent, tried again with growing pauses and, after a tftp
// timeout, with blocks that fit one frame. The clients are scripted: each
// look at a running one lets it write its next bytes, and a fake clock
// keeps the time.
#include "fetch/client.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/status.h"
#include "fetch/download.h"
#include "fetch/fetch.h"
#include "support/fakes.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using namespace update_test;

// One client as it behaves when started.
struct Client {
    std::vector<size_t> bytes; // what it writes at each look, in turn; then
    int exitCode = 0;          // it exits with this status,
    std::string complaint;     // after appending this line to the update log,
    bool silent = false;       // or it stays silent until it is ended,
    bool ignoresTerm = false;  // then only by SIGKILL
};

// Ends with exit status 0 and no complaint unless the caller changes that, so the other two makers
// start from it.
Client Writing(std::vector<size_t> bytes)
{
    Client client;
    client.bytes = std::move(bytes);
    return client;
}

// With empty bytes the client exits at its first look, having written nothing to the local file.
Client Failing(std::vector<size_t> bytes, int exitCode, std::string complaint)
{
    Client client = Writing(std::move(bytes));
    client.exitCode = exitCode;
    client.complaint = std::move(complaint);
    return client;
}

// Writes its bytes and then never exits by itself. Only a signal sent through ShellSignal ends it.
Client Silent(std::vector<size_t> bytes)
{
    Client client = Writing(std::move(bytes));
    client.silent = true;
    return client;
}

// Stands in for the shell: attempt n runs clients_[n - 1], and the local file grows only when the
// fetch polls. The started lines and sent signals stay readable after the fetch.
class ScriptedClients : public sys::Runner {
public:
    ScriptedClients(std::string localFile, std::vector<Client> clients)
        : localFile_(std::move(localFile)), clients_(std::move(clients))
    {
    }
    std::vector<std::string> started;
    std::vector<int> signals;

    // The line is recorded before the script is consulted, so started.size() is the attempt's
    // number counted from 1. A start beyond the script fails the test and returns -1 instead of
    // reading past clients_.
    pid_t ShellStart(const char* cmd) override
    {
        started.push_back(cmd);
        if (started.size() > clients_.size()) {
            ADD_FAILURE() << "attempt " << started.size() << " was not expected: " << cmd;
            return -1;
        }
        current_ = clients_[started.size() - 1];
        // The look count and the ended flag belong to one client. Left over, they would make the
        // next attempt skip its bytes or appear already ended.
        looks_ = 0;
        ended_ = false;
        return static_cast<pid_t>(500 + started.size());
    }
    // Returns 0 while the client runs and its pid once it has ended. The order of the checks
    // matters: an ended client writes no more, and silence or exit comes only after the last
    // scripted bytes. Writing({1432, 1432}) thus returns 0 twice and exits at the third look.
    pid_t ShellPoll(pid_t pid, int* status) override
    {
        if (ended_) {
            *status = endStatus_;
            return pid;
        }
        if (looks_ < current_.bytes.size()) {
            // Written at the current end of the file, so whatever an earlier attempt left there
            // would stay and show up in the final size.
            WriteAt(localFile_, FileSize(), std::string(current_.bytes[looks_++], 'x'));
            return 0;
        }
        if (current_.silent)
            return 0;
        // The complaint is in the log before the exit is reported, as with a real client whose
        // stderr the command line appends there, so the fetch can read it as soon as it sees the
        // exit.
        if (!current_.complaint.empty())
            WriteAt(UPDATE_LOG_FILE, LogSize(), current_.complaint + "\n");
        *status = ExitedWith(current_.exitCode);
        return pid;
    }
    // Ends the client only in the script's state; the fetch learns of it at its next poll. A
    // SIGTERM the client ignores is still recorded and leaves it running.
    int ShellSignal(pid_t, int sig) override
    {
        signals.push_back(sig);
        if (sig == SIGKILL || !current_.ignoresTerm) {
            ended_ = true;
            endStatus_ = KilledBy(sig);
        }
        return 0;
    }
    // Clients must be started and polled, since a command that is waited for could not be watched
    // for silence.
    int Shell(const char* cmd) override
    {
        ADD_FAILURE() << "no waited command expected: " << cmd;
        return -1;
    }
    int PipeReadLine(const char*, char*, size_t) override { return -1; }
    pid_t Spawn(char* const[], void (*)(int)) override { return -1; }
    pid_t Wait(pid_t, int*) override { return -1; }

private:
    uint64_t FileSize() const { return ReadFile(localFile_).size(); }
    static uint64_t LogSize() { return ReadFile(UPDATE_LOG_FILE).size(); }

    std::string localFile_;
    std::vector<Client> clients_;
    Client current_;
    size_t looks_ = 0;
    bool ended_ = false;
    int endStatus_ = 0;
};

// The runner and clock are declared before the guards that install them: members are built in this
// order and destroyed in reverse, so neither guard outlives what it points to.
struct ClientEnv {
    ScriptedClients runner;
    FakeClock clock;
    ScopedRunner scopedRunner{runner};
    ScopedClock scopedClock{clock};
    std::string console;

    explicit ClientEnv(std::vector<Client> clients, const char* localFile = UPDATE_DOWNLOADED_PACKAGE)
        : runner(localFile, std::move(clients))
    {
        UPDATE_ClearStatus();
        EXPECT_EQ(UPDATE_OpenLog(), 0);
    }
    ~ClientEnv() { UPDATE_CloseLog(); }
    // Replaces console with what this one call printed.
    int Fetch(uint16_t trans)
    {
        StdoutCapture out;
        const int ret = UPDATE_FetchPackageFile(trans, "10.0.0.1", "admin", "pw", "fw/Program.bin", "");
        console = out.Take();
        return ret;
    }
    std::string Log() const { return ReadFile(UPDATE_LOG_FILE); }
    // The bracket must stand directly before the text, so the text has to open a log message and
    // not merely occur inside one.
    bool Logged(const std::string& text) const { return Log().find("]" + text) != std::string::npos; }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ClientFetch, ASilentClientIsEndedAndTheNextAttemptAsksForOneFrameBlocks)
{
    // Both variants must end alike; they differ only in the signals it takes.
    for (const bool ignoresTerm : {false, true}) {
        EXPECT_IN_SANDBOX([&] {
            Client silent = Silent({8192, 8192});
            silent.ignoresTerm = ignoresTerm;
            ClientEnv env({silent, Writing({1432, 1432})});
            ASSERT_EQ(env.Fetch(UPDATE_TRANS_TFTP), 0) << env.console;
            EXPECT_EQ(env.console, "loading Program.bin....\ndone!\n") << "the good path's words only";
            ASSERT_EQ(env.runner.started.size(), 2u);
            EXPECT_TRUE(Has(env.runner.started[0], " -b 8192 2>>")) << env.runner.started[0];
            EXPECT_TRUE(Has(env.runner.started[1], " -b 1432 2>>")) << env.runner.started[1];
            // SIGKILL follows only when SIGTERM did not end the client.
            EXPECT_EQ(env.runner.signals, ignoresTerm ? (std::vector<int>{SIGTERM, SIGKILL}) : std::vector<int>{SIGTERM});
            // Ended a minute after its last byte, not sooner; then the first pause.
            EXPECT_GE(env.clock.micros, 60u * 1000000u);
            // The margin of four seconds has to hold for the variant that needs SIGKILL too.
            EXPECT_LT(env.clock.micros, 64u * 1000000u);
            EXPECT_EQ(env.clock.sleeps, std::vector<unsigned>{1});
            EXPECT_TRUE(env.Logged("fetch attempt 1 of 6 failed: nothing arrived for 60 s: the client was ended"))
                << env.Log();
            EXPECT_TRUE(env.Logged("loading cmd: mkdir -p /tmp;tftp -g -r fw/Program.bin -l /tmp/Program.bin 10.0.0.1 "
                                   "-b 1432 2>>/var/log/update.log"))
                << env.Log();
            // Were the first attempt's 16384 bytes kept, the size would be 19248 instead of 2864.
            EXPECT_EQ(ReadFile(UPDATE_DOWNLOADED_PACKAGE).size(), 2u * 1432)
                << "the scripted clients append: each attempt must start from no file";
        });
    }
}

TEST(ClientFetch, OnlyATftpTimeoutChangesTheLineAndTheLastCauseReachesTheConsole)
{
    // Only the first row switches to 1432: the second is a tftp error other than a timeout, and
    // the ftp rows have no block size to change. The last row's escape byte must come out as the
    // four printable characters \x1b.
    const struct {
        const char* name;
        uint16_t trans;
        Client failing;
        const char* second; // in the second attempt's line
        const char* cause;
    } cases[] = {
        {"tftp's own timeout", UPDATE_TRANS_TFTP, Failing({4096}, 1, "tftp: timeout"), " -b 1432 ",
         "tftp: timeout (exit status 1)"},
        {"a file the server does not have", UPDATE_TRANS_TFTP,
         Failing({}, 1, "tftp: server error: (1) File not found"), " -b 8192 ",
         "tftp: server error: (1) File not found (exit status 1)"},
        {"an ftp server gone silent", UPDATE_TRANS_FTP, Silent({1000}), "ftpget -u admin -p pw ",
         "nothing arrived for 60 s: the client was ended"},
        {"a refused ftp login, told with control characters", UPDATE_TRANS_FTP,
         Failing({}, 1, "ftpget: unexpected server response to PASS: 530 Login \x1b[2Jincorrect."), "ftpget -u admin ",
         "ftpget: unexpected server response to PASS: 530 Login \\x1b[2Jincorrect. (exit status 1)"},
    };
    for (const auto& c : cases) {
        EXPECT_IN_SANDBOX([&] {
            // Each attempt meets the same failure, so all the attempts are used up.
            ClientEnv env(std::vector<Client>(UPDATE_FETCH_ATTEMPTS, c.failing));
            EXPECT_EQ(env.Fetch(c.trans), -1) << c.name;
            ASSERT_EQ(env.runner.started.size(), UPDATE_FETCH_ATTEMPTS) << c.name;
            EXPECT_TRUE(Has(env.runner.started[1], c.second)) << c.name << ": " << env.runner.started[1];
            // After the second attempt the line stays as it is, whether or not it changed there.
            EXPECT_EQ(env.runner.started[UPDATE_FETCH_ATTEMPTS - 1], env.runner.started[1]) << c.name;
            // The pause doubles after each failure. Six attempts have five pauses, 31 seconds in
            // all, with none after the last.
            EXPECT_EQ(env.clock.sleeps, (std::vector<unsigned>{1, 2, 4, 8, 16})) << c.name;
            const std::string last = std::string("fetching fw/Program.bin failed 6 times, the last time: ") + c.cause;
            EXPECT_EQ(env.console, "loading Program.bin....\n" + last + "\nload bin file failed! please try again!\n")
                << c.name;
            // The console gets only the last cause, while the log keeps one line for each attempt.
            for (unsigned attempt = 1; attempt <= UPDATE_FETCH_ATTEMPTS; ++attempt)
                EXPECT_TRUE(env.Logged("fetch attempt " + std::to_string(attempt) + " of 6 failed: " + c.cause))
                    << c.name << "\n"
                    << env.Log();
        });
    }
}

TEST(ClientFetch, BytesThatKeepArrivingKeepTheClientAndCountForTheWatch)
{
    EXPECT_IN_SANDBOX([] {
        // 1000 looks with a byte each: more than three minutes by the clock.
        ClientEnv env({Writing(std::vector<size_t>(1000, 1))});
        ASSERT_EQ(env.Fetch(UPDATE_TRANS_TFTP), 0);
        // Three times the 60 seconds of silence that end a client, so the limit must run from the
        // latest byte and not from the start.
        EXPECT_GT(env.clock.micros, 180u * 1000000u);
        EXPECT_TRUE(env.runner.signals.empty());
        EXPECT_EQ(env.runner.started.size(), 1u);
        // One for each byte that arrived.
        EXPECT_EQ(UPDATE_GetStatus().ulActivity, 1000u);
        EXPECT_TRUE(env.Logged("fetch: 1000 bytes of fw/Program.bin in 1 attempts, ")) << env.Log();
    });
}

// The package a client fetched is recorded as that transfer's, in place of
// a cloud download's record: a cloud run never takes it for its URL's.
TEST(ClientFetch, AClientFetchRecordsItsPackageAsItsOwn)
{
    EXPECT_IN_SANDBOX([] {
        // An unfinished cloud record for the same file name, which the client's fetch has to
        // replace.
        WriteFile(UPDATE_DOWNLOAD_SOURCE_FILE, "url http://10.0.0.1/Program.bin\nvalidator \nfile 1 2\npartial\n");
        ClientEnv env({Writing({30000})});
        ASSERT_EQ(env.Fetch(UPDATE_TRANS_FTP), 0);
        DOWNLOAD_SOURCE_S source{};
        ASSERT_TRUE(UPDATE_ReadDownloadSource(&source));
        // The URL is put together from the transfer kind, server and path, and leaves out the user
        // and password.
        EXPECT_EQ(source.szUrl, "ftp://10.0.0.1/fw/Program.bin");
        EXPECT_TRUE(source.bComplete);
        struct stat st {};
        ASSERT_EQ(stat(UPDATE_DOWNLOADED_PACKAGE, &st), 0);
        // The inode ties the record to this very file; another file put at the same path would
        // normally not match it.
        EXPECT_EQ(source.ullInode, static_cast<uint64_t>(st.st_ino));
        EXPECT_EQ(source.llSize, 30000);
    });
}

} // namespace
