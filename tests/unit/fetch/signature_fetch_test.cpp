// The package signature in the fetch: asked for only when the updater has a
// key, fetched by the package's own way, and checked before anything reads
// the package.
#include "base/log.h"
#include "base/package_key.h"
#include "fetch/fetch.h"
#include "package/builder.h"
#include "package/signature.h"
#include "package/signer.h"
#include "support/fakes.h"
#include "support/sandbox.h"
#include "support/test_key.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using namespace update_test;

package::Manifest SmallManifest()
{
    package::Manifest m;
    m.innerVersion = "I";
    m.pubVersion = "B3120P05";
    m.boards = {"REC-7"};
    m.count = 4;
    m.images.push_back({3, "uImage", std::string(2000, 'k'), "", 0, 0, {}, {}});
    return m;
}

class KeyedFetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        key_ = MakeTestKey(dir_, "key");
        UPDATE_SetPackageKey(key_.publicPem.c_str());
        mkdir((dir_ / "usb").c_str(), 0755);
        ASSERT_EQ(package::Build(SmallManifest(), package_), "");
    }
    void TearDown() override { UPDATE_SetPackageKey(""); }
    int FetchLocal()
    {
        char head[UPDATE_VERSION_HEAD_SIZE] = {};
        char compat[UPDATE_COMPAT_LIST_SIZE] = {};
        return UPDATE_FetchPackage(UPDATE_TRANS_LOCAL, "", "", "", package_.c_str(), "", head, compat);
    }

    TempDir dir_;
    TestKey key_;
    std::string package_ = dir_ / "usb/Program.bin";
    RecordingRunner runner_;
    FakeClock clock_;
    ScopedRunner scopedRunner_{runner_};
    ScopedClock scopedClock_{clock_};
};

TEST_F(KeyedFetchTest, ALocalPackageNeedsItsSignatureBesideIt)
{
    StdoutCapture missing;
    EXPECT_EQ(FetchLocal(), UPDATE_SIGNATURE_REFUSED);
    EXPECT_EQ(missing.Take(), "package signature " + package_ + ".sig refused: missing\nGet remote bin file failed.\n");
    EXPECT_EQ(ReadFile(package_).size(), 4096u + 2000u) << "a local package is never removed";

    ASSERT_EQ(package::SignPackage(package_, key_.privatePath, package_ + ".sig"), "");
    StdoutCapture good;
    EXPECT_EQ(FetchLocal(), 0);
    EXPECT_EQ(good.Take(), "package signature " + package_ + ".sig good\n");

    ASSERT_EQ(package::SignPackage(package_, MakeTestKey(dir_, "other").privatePath, package_ + ".sig"), "");
    StdoutCapture other;
    EXPECT_EQ(FetchLocal(), UPDATE_SIGNATURE_REFUSED);
    EXPECT_NE(other.Take().find("refused: does not match this package and key"), std::string::npos);
}

TEST_F(KeyedFetchTest, WithoutAKeyNoSignatureIsAskedFor)
{
    UPDATE_SetPackageKey("");
    StdoutCapture out;
    EXPECT_EQ(FetchLocal(), 0);
    EXPECT_EQ(out.Take(), "");
    EXPECT_TRUE(runner_.commands.empty());
}

// By tftp the signature comes as the remote name with ".sig" into
// "/tmp/Program.bin.sig"; when it cannot be had, the fetched files go.
TEST(KeyedFetch, ATftpPackageWithoutSignatureIsRefusedAndRemoved)
{
    EXPECT_IN_SANDBOX([] {
        TempDir dir;
        const TestKey key = MakeTestKey(dir, "key");
        UPDATE_SetPackageKey(key.publicPem.c_str());
        RecordingRunner runner;
        FakeClock clock;
        ScopedRunner scoped(runner);
        ScopedClock scopedClock(clock);
        ASSERT_EQ(package::Build(SmallManifest(), "/tmp/Program.bin"), "");
        const std::string sigFetch = "mkdir -p /tmp;tftp -g -r fw/Program.bin.sig -l /tmp/Program.bin.sig 192.168.1.2 "
                                     "-b 8192 2>>/var/log/update.log";
        runner.AnswerStatus(sigFetch, 1); // the server has no signature
        char head[UPDATE_VERSION_HEAD_SIZE] = {};
        char compat[UPDATE_COMPAT_LIST_SIZE] = {};
        StdoutCapture out;
        EXPECT_EQ(UPDATE_FetchPackage(UPDATE_TRANS_TFTP, "192.168.1.2", "", "", "fw/Program.bin", "", head, compat),
                  UPDATE_SIGNATURE_REFUSED);
        EXPECT_EQ(out.Take(), "loading Program.bin....\ndone!\nloading Program.bin.sig....\n"
                              "fetching fw/Program.bin.sig failed 6 times, the last time: exit status 1\n"
                              "package signature /tmp/Program.bin.sig refused: missing\nGet remote bin file failed.\n");
        EXPECT_EQ(runner.shells, (std::vector<std::string>{
                                     "mkdir -p /tmp;tftp -g -r fw/Program.bin -l /tmp/Program.bin 192.168.1.2 -b 8192 "
                                     "2>>/var/log/update.log",
                                     // the attempts of the package's own fetch
                                     sigFetch, sigFetch, sigFetch, sigFetch, sigFetch, sigFetch,
                                     "rm -rf /tmp/Program.bin /tmp/psResult /tmp/Program.bin.sig",
                                     "rm -rf /tmp/update_rate.log"}));
        EXPECT_EQ(head[0], '\0') << "nothing of the package was read";
        UPDATE_SetPackageKey("");
    });
}

} // namespace
