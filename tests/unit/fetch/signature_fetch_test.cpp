// The package signature in the fetch: asked for only when the updater has a
// key, fetched by the package's own way, and checked before anything reads
// the package.
#include "base/log.h"
#include "base/package_key.h"
#include "base/paths.h"
#include "base/rundir.h"
#include "fetch/fetch.h"
#include "package/builder.h"
#include "package/signature.h"
#include "package/signer.h"
#include "support/fakes.h"
#include "support/sandbox.h"
#include "support/test_key.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A local package and its key in the sandbox: with a key the fetch makes
// the run's own copy in "/tmp".
struct KeyedFetch {
    TempDir dir;
    TestKey key = MakeTestKey(dir, "key");
    std::string package = "/var/usb/Program.bin";
    RecordingRunner runner;
    FakeClock clock;
    ScopedRunner scopedRunner{runner};
    ScopedClock scopedClock{clock};

    KeyedFetch()
    {
        UPDATE_SetPackageKey(key.publicPem.c_str());
        mkdir("/var/usb", 0755);
        EXPECT_EQ(package::Build(SmallManifest(), package), "");
    }
    ~KeyedFetch()
    {
        UPDATE_RemoveRunDir();
        UPDATE_SetPackageKey("");
    }
    void Sign(const TestKey& with) { EXPECT_EQ(package::SignPackage(package, with.privatePath, package + ".sig"), ""); }
    int FetchLocal(std::string* console)
    {
        char head[UPDATE_VERSION_HEAD_SIZE] = {};
        char compat[UPDATE_COMPAT_LIST_SIZE] = {};
        StdoutCapture out;
        const int ret = UPDATE_FetchPackage(UPDATE_TRANS_LOCAL, "", "", "", package.c_str(), "", head, compat);
        *console = out.Take();
        return ret;
    }
};

TEST(KeyedFetch, ALocalPackageNeedsItsSignatureBesideIt)
{
    EXPECT_IN_SANDBOX([] {
        KeyedFetch fx;
        std::string console;
        EXPECT_EQ(fx.FetchLocal(&console), UPDATE_SIGNATURE_REFUSED);
        EXPECT_EQ(console, "package signature " + fx.package + ".sig refused: missing\nGet remote bin file failed.\n");
        EXPECT_EQ(ReadFile(fx.package).size(), 4096u + 2000u) << "a local package is never removed";

        fx.Sign(fx.key);
        EXPECT_EQ(fx.FetchLocal(&console), 0);
        EXPECT_EQ(console, "package signature " + fx.package + ".sig good\n");

        fx.Sign(MakeTestKey(fx.dir, "other"));
        EXPECT_EQ(fx.FetchLocal(&console), UPDATE_SIGNATURE_REFUSED);
        EXPECT_NE(console.find("refused: does not match this package and key"), std::string::npos);
        EXPECT_EQ(UPDATE_PackageInUse(fx.package.c_str()), fx.package) << "no copy of a refused package";
    });
}

// A recorder without libcrypto cannot check: the package is refused, and
// checked once the library is there.
TEST(KeyedFetch, WithoutLibcryptoASignedPackageIsRefused)
{
    EXPECT_IN_SANDBOX([] {
        KeyedFetch fx;
        fx.Sign(fx.key);
        std::string console;
        {
            MissingLibraries missing({"libcrypto.so.3"});
            ScopedLoader scoped(missing);
            EXPECT_EQ(fx.FetchLocal(&console), UPDATE_SIGNATURE_REFUSED);
            EXPECT_EQ(console, "cannot load libcrypto.so.3, needed for signature checks: libcrypto.so.3: cannot open "
                               "shared object file: No such file or directory\npackage signature " +
                                   fx.package + ".sig refused: cannot be checked without libcrypto.so.3\n"
                                                "Get remote bin file failed.\n");
            EXPECT_EQ(UPDATE_PackageInUse(fx.package.c_str()), fx.package) << "no copy of an unchecked package";
        }
        EXPECT_EQ(fx.FetchLocal(&console), 0);
        EXPECT_EQ(console, "package signature " + fx.package + ".sig good\n");
    });
}

// The run reads the copy it made while the signature was checked: a package
// swapped or changed where it was fetched from afterwards is never used.
TEST(KeyedFetch, WhatTheRunReadsIsTheCopyThatWasVerified)
{
    EXPECT_IN_SANDBOX([] {
        KeyedFetch fx;
        fx.Sign(fx.key);
        const std::string signedBytes = ReadFile(fx.package);
        std::string console;
        ASSERT_EQ(fx.FetchLocal(&console), 0) << console;
        const std::string used = UPDATE_PackageInUse(fx.package.c_str());
        EXPECT_EQ(used.rfind("/tmp/update-run.", 0), 0u) << used;
        EXPECT_EQ(used.substr(used.size() - 12), "/Program.bin");
        // the swap, by a rename over the name as another process would
        WriteFile("/var/usb/other.bin", std::string(6096, 'U'));
        ASSERT_EQ(rename("/var/usb/other.bin", fx.package.c_str()), 0);
        EXPECT_EQ(ReadFile(used), signedBytes);
        EXPECT_EQ(ReadFile(used + ".sig"), ReadFile(fx.package + ".sig")) << "its signature beside it";
        struct stat st {};
        ASSERT_EQ(stat(used.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(stat(used.substr(0, used.size() - 12).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "a directory of the run alone";
        UPDATE_RemoveRunDir();
        EXPECT_NE(access(used.c_str(), F_OK), 0);
    });
}

// A package or a signature that is not a regular file (a FIFO would hold the
// run, a device feed it endless bytes) is refused at once; a copy that does
// not fit "/tmp" is refused before anything is used.
TEST(KeyedFetch, WhatIsNoFileOrDoesNotFitIsRefused)
{
    EXPECT_IN_SANDBOX([] {
        KeyedFetch fx;
        fx.Sign(fx.key);
        std::string console;
        ASSERT_EQ(rename((fx.package + ".sig").c_str(), "/var/usb/good.sig"), 0);
        ASSERT_EQ(mkfifo((fx.package + ".sig").c_str(), 0600), 0);
        EXPECT_EQ(fx.FetchLocal(&console), UPDATE_SIGNATURE_REFUSED);
        EXPECT_NE(console.find(".sig refused: not a regular file\n"), std::string::npos) << console;
        ASSERT_EQ(rename("/var/usb/good.sig", (fx.package + ".sig").c_str()), 0);

        ASSERT_EQ(rename(fx.package.c_str(), "/var/usb/good.bin"), 0);
        ASSERT_EQ(symlink("/dev/zero", fx.package.c_str()), 0);
        EXPECT_EQ(fx.FetchLocal(&console), UPDATE_SIGNATURE_REFUSED);
        EXPECT_NE(console.find(".sig refused: not a regular file\n"), std::string::npos) << console;
        ASSERT_EQ(unlink(fx.package.c_str()), 0);
        ASSERT_EQ(rename("/var/usb/good.bin", fx.package.c_str()), 0);

        ASSERT_EQ(mount("tmpfs", "/tmp", "tmpfs", 0, "size=512k"), 0);
        EXPECT_EQ(fx.FetchLocal(&console), -1);
        EXPECT_NE(console.find("Refuse to use " + fx.package + ": the verified copy of its 6096 bytes does not fit "
                               "the "),
                  std::string::npos)
            << console;
        EXPECT_EQ(UPDATE_PackageInUse(fx.package.c_str()), fx.package);
    });
}

// The tftp client, as far as the package and its signature go: it writes
// them, made beforehand in /var, where the run asks for them, and keeps the
// inode of the package it wrote.
class SignatureClient : public RecordingRunner {
public:
    int Shell(const char* cmd) override
    {
        const std::string line(cmd);
        if (line.find("/tmp/Program.bin.sig") != std::string::npos) {
            WriteFile("/tmp/Program.bin.sig", ReadFile("/var/signature"));
        } else if (line.find("/tmp/Program.bin") != std::string::npos && access("/var/package", F_OK) == 0) {
            WriteFile("/tmp/Program.bin", ReadFile("/var/package"));
            struct stat st {};
            if (stat("/tmp/Program.bin", &st) == 0)
                written = st.st_ino;
        }
        return RecordingRunner::Shell(cmd);
    }
    ino_t written = 0;
};

// A package the run fetched itself, which no one else can have written, is
// moved into the run's directory, not copied: in RAM once.
TEST(KeyedFetch, AFetchedPackageIsMovedNotCopied)
{
    EXPECT_IN_SANDBOX([] {
        KeyedFetch fx;
        SignatureClient client;
        ScopedRunner scoped(client);
        // what the tftp client will leave in /tmp
        ASSERT_EQ(package::Build(SmallManifest(), "/var/package"), "");
        ASSERT_EQ(package::SignPackage("/var/package", fx.key.privatePath, "/var/signature"), "");
        char head[UPDATE_VERSION_HEAD_SIZE] = {};
        char compat[UPDATE_COMPAT_LIST_SIZE] = {};
        StdoutCapture out;
        EXPECT_EQ(UPDATE_FetchPackage(UPDATE_TRANS_TFTP, "192.168.1.2", "", "", "Program.bin", "", head, compat), 0);
        out.Take();
        const std::string used = UPDATE_PackageInUse(UPDATE_DOWNLOADED_PACKAGE);
        struct stat now {};
        ASSERT_EQ(stat(used.c_str(), &now), 0) << used;
        EXPECT_NE(client.written, 0u);
        EXPECT_EQ(now.st_ino, client.written);
        EXPECT_NE(access("/tmp/Program.bin", F_OK), 0);
        EXPECT_EQ(std::string(head).rfind("I$$B3120P05$", 0), 0u) << "the head read from what was verified";
    });
}

TEST(KeyedFetch, WithoutAKeyNoSignatureIsAskedForAndThePackageIsReadWhereItLies)
{
    EXPECT_IN_SANDBOX([] {
        KeyedFetch fx;
        UPDATE_SetPackageKey("");
        std::string console;
        EXPECT_EQ(fx.FetchLocal(&console), 0);
        EXPECT_EQ(console, "");
        EXPECT_TRUE(fx.runner.commands.empty());
        EXPECT_EQ(UPDATE_PackageInUse(fx.package.c_str()), fx.package);
    });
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
