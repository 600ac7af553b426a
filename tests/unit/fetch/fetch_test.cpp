/*
 * Checks package fetching from the bottom up: first how the remote and local paths are formed,
 * then the shell line that runs the transfer client, then whole fetches with their retries,
 * console text, log and the head read from the package. Fakes stand in for the command runner and
 * the clock, so a test scripts the exit statuses and afterwards compares the recorded commands and
 * pauses. Tests of local packages work in a temporary directory, while those that go through
 * "/tmp" run inside EXPECT_IN_SANDBOX.
 */
#include "fetch/fetch.h"

#include "base/log.h"
#include "base/paths.h"
#include "fetch/download.h"
#include "support/fakes.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace update_test;

// The braces zero the fields not set here, so a case depends only on its transfer type, path flag
// and path.
UPDATE_PARA_S Request(uint16_t trans, uint16_t pathFlag, const char* path)
{
    UPDATE_PARA_S para{};
    para.usTransType = trans;
    para.usPathFlag = pathFlag;
    para.szPath.Set(path);
    return para;
}

TEST(BuildPackagePaths, ByTransferAndPathFlag)
{
    // With flag 1 the path is joined to the package name; with flag 0 it is dropped, as the row
    // with "ignored" shows. Only local and cloud transfers with flag 1 use the package where it
    // lies, so there both results are the same. The other rows have "/tmp/Program.bin" as the
    // local path.
    const struct {
        uint16_t trans, pathFlag;
        const char* path;
        const char* remote;
        const char* local;
    } cases[] = {
        {UPDATE_TRANS_TFTP, 1, "fw", "fw/Program.bin", "/tmp/Program.bin"},
        {UPDATE_TRANS_FTP, 1, "a/b", "a/b/Program.bin", "/tmp/Program.bin"},
        {UPDATE_TRANS_LOCAL, 1, "/mnt/usb", "/mnt/usb/Program.bin", "/mnt/usb/Program.bin"},
        {UPDATE_TRANS_CLOUD, 1, "/data", "/data/Program.bin", "/data/Program.bin"},
        {UPDATE_TRANS_CLOUD, 0, "", "/tmp/Program.bin", "/tmp/Program.bin"},
        {UPDATE_TRANS_TFTP, 0, "ignored", "Program.bin", "/tmp/Program.bin"},
        {UPDATE_TRANS_FTP, 0, "", "Program.bin", "/tmp/Program.bin"},
        {UPDATE_TRANS_LOCAL, 0, "", "Program.bin", "/tmp/Program.bin"},
    };
    for (const auto& c : cases) {
        const UPDATE_PARA_S para = Request(c.trans, c.pathFlag, c.path);
        char remote[UPDATE_PATH_SIZE];
        char local[UPDATE_PATH_SIZE];
        UPDATE_BuildPackagePaths(&para, remote, local);
        EXPECT_STREQ(remote, c.remote) << c.trans << " " << c.path;
        EXPECT_STREQ(local, c.local) << c.trans << " " << c.path;
    }
    // A path of 511 characters leaves no room for the name: both are cut, never overrun.
    const UPDATE_PARA_S longPath = Request(UPDATE_TRANS_LOCAL, 1, std::string(511, 'p').c_str());
    char remote[UPDATE_PATH_SIZE];
    char local[UPDATE_PATH_SIZE];
    UPDATE_BuildPackagePaths(&longPath, remote, local);
    // The full result would need 511 + 12 = 523 characters, as "/Program.bin" adds 12.
    EXPECT_EQ(std::string(remote).size(), 511u);
    EXPECT_STREQ(local, remote);
}

TEST(PrepareFetch, CommandLinesQuoteEveryOutsideValue)
{
    // Plain words stay bare, and a value with a space, quote, semicolon or dollar sign goes in
    // single quotes. A quote inside the value closes the quoting, adds an escaped quote and opens
    // it again, so the shell reads the password back as the one word p'w;reboot. In the same way
    // $(id) stays text and is not run.
    const struct {
        uint16_t trans;
        const char *remote, *user, *password, *name;
        const char* expected;
    } cases[] = {
        {UPDATE_TRANS_TFTP, "192.168.1.2", "", "", "fw/Program.bin",
         "mkdir -p /tmp;tftp -g -r fw/Program.bin -l /tmp/Program.bin 192.168.1.2 -b 8192 2>>/var/log/update.log"},
        {UPDATE_TRANS_FTP, "10.0.0.1", "admin", "pqmzw", "Program.bin",
         "mkdir -p /tmp;ftpget -u admin -p pqmzw 10.0.0.1 /tmp/Program.bin Program.bin 2>>/var/log/update.log"},
        {UPDATE_TRANS_FTP, "10.0.0.1", "us er", "p'w;reboot", "a b/$(id)/Program.bin",
         "mkdir -p /tmp;ftpget -u 'us er' -p 'p'\\''w;reboot' 10.0.0.1 /tmp/Program.bin 'a b/$(id)/Program.bin' "
         "2>>/var/log/update.log"},
    };
    for (const auto& c : cases) {
        char cmd[UPDATE_FETCH_CMD_SIZE] = {};
        EXPECT_EQ(UPDATE_PrepareFetch(c.trans, c.remote, c.user, c.password, c.name, "", cmd), 0);
        EXPECT_STREQ(cmd, c.expected);
    }
    // A local package needs no transfer, so success with an empty command is the expected answer,
    // not an error.
    char cmd[UPDATE_FETCH_CMD_SIZE] = {};
    EXPECT_EQ(UPDATE_PrepareFetch(UPDATE_TRANS_LOCAL, "", "", "", "/mnt/Program.bin", "", cmd), 0);
    EXPECT_STREQ(cmd, "");
}

TEST(PrepareFetch, RefusesALineThatWouldBeCut)
{
    // The name has 450 + 12 = 462 characters and would fit a path, but the words around it bring
    // the tftp line to 546, over the limit of 511.
    const std::string name = std::string(450, 'd') + "/Program.bin";
    char cmd[UPDATE_FETCH_CMD_SIZE] = {};
    StdoutCapture out;
    EXPECT_EQ(UPDATE_PrepareFetch(UPDATE_TRANS_TFTP, "1.2.3.4", "", "", name.c_str(), "", cmd), -1);
    EXPECT_EQ(out.Take(), "fetch command longer than 511 characters refused\n");
    // The buffer stays empty on refusal, so a caller can't run the first part of a cut line.
    EXPECT_STREQ(cmd, "");
}

class FetchTest : public ::testing::Test {
protected:
    // A failed assertion here makes gtest skip the test body, so no test goes on without its log.
    void SetUp() override { ASSERT_EQ(UPDATE_OpenLog((dir_ / "update.log").c_str()), 0); }
    void TearDown() override { UPDATE_CloseLog(); }
    std::string Log() { return ReadFile(dir_ / "update.log"); }

    TempDir dir_;
    RecordingRunner runner_;
    FakeClock clock_;
    // Declared after the runner and the clock because members are destroyed in reverse order: the
    // scoped objects go first, while what they refer to still exists.
    ScopedRunner scopedRunner_{runner_};
    ScopedClock scopedClock_{clock_};
};

// A fetch by a client writes the record of its package's source in "/tmp":
// these run in a sandbox of their own.
struct ClientFetchEnv {
    RecordingRunner runner;
    FakeClock clock;
    ScopedRunner scopedRunner{runner};
    ScopedClock scopedClock{clock};
    // EXPECT and not ASSERT, since a fatal assertion returns from the function and can't be used
    // in a constructor.
    ClientFetchEnv() { EXPECT_EQ(UPDATE_OpenLog(), 0); }
    ~ClientFetchEnv() { UPDATE_CloseLog(); }
};

TEST(ClientFetch, UnreachableServerCostsSixAttemptsWithGrowingPausesAndMasksThePassword)
{
    EXPECT_IN_SANDBOX([] {
        ClientFetchEnv env;
        env.runner.AnswerStatus("mkdir -p /tmp;ftpget", 1);
        StdoutCapture out;
        EXPECT_EQ(UPDATE_FetchPackageFile(UPDATE_TRANS_FTP, "10.0.0.9", "admin", "s3cret", "Program.bin", ""), -1);
        EXPECT_EQ(out.Take(), "loading Program.bin....\nfetching Program.bin failed 6 times, the last time: exit status 1\n"
                              "load bin file failed! please try again!\n");
        EXPECT_EQ(env.runner.shells.size(), 6u);
        // Pauses fall only between attempts: six attempts give five, doubling from 1 to 16, and
        // none follows the last failure.
        EXPECT_EQ(env.clock.sleeps, (std::vector<unsigned>{1, 2, 4, 8, 16}));
        const std::string log = ReadFile(UPDATE_LOG_FILE);
        // The password must be missing from the whole log, not just from the command line checked
        // next.
        EXPECT_EQ(log.find("s3cret"), std::string::npos);
        EXPECT_NE(log.find("loading cmd: mkdir -p /tmp;ftpget -u admin -p '***' 10.0.0.9 /tmp/Program.bin Program.bin"),
                  std::string::npos)
            << log;
        // What a failed fetch leaves is this transfer's, not a cloud download's.
        DOWNLOAD_SOURCE_S source{};
        // Fatal, because the checks below would otherwise look at a record that was never filled.
        ASSERT_TRUE(UPDATE_ReadDownloadSource(&source));
        // The recorded address carries neither the user nor the password.
        EXPECT_EQ(source.szUrl, "ftp://10.0.0.9/Program.bin");
        EXPECT_FALSE(source.bComplete);
    });
}

TEST(ClientFetch, SecondAttemptSucceeds)
{
    EXPECT_IN_SANDBOX([] {
        ClientFetchEnv env;
        // The replies are used in order: the first attempt exits with 1, the second with 0.
        env.runner.Answer("mkdir -p /tmp;tftp", {Reply{{ExitedWith(1)}, "", true}, Reply{{ExitedWith(0)}, "", true}});
        StdoutCapture out;
        EXPECT_EQ(UPDATE_FetchPackageFile(UPDATE_TRANS_TFTP, "1.2.3.4", "", "", "Program.bin", ""), 0);
        // The failed first attempt leaves no trace on the console; only the final outcome is
        // printed.
        EXPECT_EQ(out.Take(), "loading Program.bin....\ndone!\n");
        EXPECT_EQ(env.runner.shells.size(), 2u);
        EXPECT_EQ(env.clock.sleeps, std::vector<unsigned>{1});
    });
}

TEST_F(FetchTest, LocalPackageIsReadInPlace)
{
    // The package opens with a head of 256 bytes and a list of 1792, both padded with zeros. Each
    // replace swaps as many characters as it puts in, 22 and 17, so the sizes hold and the list
    // starts at byte 256.
    std::string head(256, '\0'), list(1792, '\0');
    head.replace(0, 22, "INN1$x$B3120P05$123456");
    list.replace(0, 17, "REC-A$REC-B$REC-C");
    mkdir((dir_ / "usb").c_str(), 0755);
    // The 3000 bytes after the first 2048 must show up in neither buffer.
    WriteFile(dir_ / "usb/Program.bin", head + list + std::string(3000, 'z'));

    char vhead[UPDATE_VERSION_HEAD_SIZE] = {};
    char compat[UPDATE_COMPAT_LIST_SIZE] = {};
    const std::string name = dir_ / "usb/Program.bin";
    StdoutCapture out;
    EXPECT_EQ(UPDATE_FetchPackage(UPDATE_TRANS_LOCAL, "", "", "", name.c_str(), "", vhead, compat), 0);
    EXPECT_EQ(out.Take(), "");
    EXPECT_TRUE(runner_.commands.empty());
    // Compared by length, not as a C string, so the zero padding is checked too.
    EXPECT_EQ(std::string(vhead, 256), head);
    EXPECT_EQ(std::string(compat, 1792), list);
    EXPECT_NE(Log().find("read head:INN1$x$B3120P05$123456, compatlist: REC-A$REC-B$REC-C\n"), std::string::npos);
}

TEST_F(FetchTest, ShortAndMissingLocalPackages)
{
    WriteFile(dir_ / "Program.bin", "HEAD-ONLY");
    char vhead[UPDATE_VERSION_HEAD_SIZE] = {};
    char compat[UPDATE_COMPAT_LIST_SIZE] = {};
    std::string name = dir_ / "Program.bin";
    // Nine bytes are less than a head, yet the fetch succeeds: what is there is read and the rest
    // stays zero.
    EXPECT_EQ(UPDATE_FetchPackage(UPDATE_TRANS_LOCAL, "", "", "", name.c_str(), "", vhead, compat), 0);
    EXPECT_STREQ(vhead, "HEAD-ONLY");
    EXPECT_EQ(std::string(compat, sizeof(compat)), std::string(sizeof(compat), '\0'));

    // The directory "none" doesn't exist, so opening fails and the console shows the system's
    // error text.
    name = dir_ / "none/Program.bin";
    StdoutCapture out;
    EXPECT_EQ(UPDATE_FetchPackage(UPDATE_TRANS_LOCAL, "", "", "", name.c_str(), "", vhead, compat), -1);
    EXPECT_EQ(out.Take(), "Get version failed (error No such file or directory)\n");
    EXPECT_TRUE(runner_.commands.empty());
}

TEST(Fetch, TftpPackageLandsInTmpAfreshAndItsHeadIsRead)
{
    EXPECT_IN_SANDBOX([] {
        RecordingRunner runner;
        ScopedRunner scoped(runner);
        // a link planted where the client writes: the client must not write through it
        WriteFile("/var/victim", "kept");
        ASSERT_EQ(symlink("/var/victim", "/tmp/Program.bin"), 0);
        runner.Serve("/tmp/Program.bin", std::string("V$2$B3120$99") + std::string(300, '\0') + "BOARD");
        char vhead[UPDATE_VERSION_HEAD_SIZE] = {};
        char compat[UPDATE_COMPAT_LIST_SIZE] = {};
        StdoutCapture out;
        EXPECT_EQ(UPDATE_FetchPackage(UPDATE_TRANS_TFTP, "192.168.1.2", "", "", "fw/Program.bin", "", vhead, compat), 0);
        EXPECT_EQ(out.Take(), "loading Program.bin....\ndone!\n");
        // One successful attempt means exactly one command, with no retry.
        EXPECT_EQ(runner.shells, std::vector<std::string>{"mkdir -p /tmp;tftp -g -r fw/Program.bin -l "
                                                          "/tmp/Program.bin 192.168.1.2 -b 8192 2>>/var/log/update.log"});
        EXPECT_STREQ(vhead, "V$2$B3120$99");
        EXPECT_STREQ(compat + 56, "BOARD"); // 12 + 300 bytes in, 256 of them the head
        // The link itself was replaced by the new package, so its target keeps its content.
        EXPECT_EQ(ReadFile("/var/victim"), "kept");
    });
}

} // namespace
