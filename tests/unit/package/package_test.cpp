/*
 * Builds sample update packages in a temporary directory, sometimes damages them, and checks what
 * the UPDATE_ functions return, print and log when they open, extract from, checksum or locate
 * them. A package here holds a 32-bit count at byte 2048, 144-byte table entries from 2052 and
 * sub-image data from 4096 or, if later, the end of the table. Most fixture tests call Build,
 * which leaves the expected table and checksum in built_, then run the code inside Watch, which
 * returns the console and log text. Tests that replace files directly in "/tmp" or mount a file
 * system run in a sandbox.
 */
#include "package/package.h"

#include "base/log.h"
#include "package_fixture.h"
#include "support/fakes.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <fcntl.h>
#include <regex>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using update_test::ReadFile;
using update_test::StdoutCapture;
using update_test::TempDir;
using update_test::WriteFile;

// Console and log are kept apart because some messages go to one of them only, and the tests check
// which.
struct Seen {
    std::string console;
    std::string log; // entries without their date, time, source and line
};

class PackageTest : public ::testing::Test {
protected:
    // Closes the log even when the watched body throws, since Watch then never reaches its own
    // close.
    void TearDown() override { UPDATE_CloseLog(); }

    // What the code under test says on the console and in the update log.
    template <class F>
    Seen Watch(F&& body)
    {
        // The log lies in the test's own directory and is removed first, so entries of an earlier
        // Watch in the same test cannot show up in this one.
        const std::string logPath = dir_ / "update.log";
        unlink(logPath.c_str());
        EXPECT_EQ(UPDATE_OpenLog(logPath.c_str()), 0);
        Seen seen;
        {
            // Capturing starts after the log is opened and ends with Take, so the console text
            // holds only what body printed.
            StdoutCapture out;
            body();
            seen.console = out.Take();
        }
        // The log is closed before it is read back, so the file is complete by then.
        UPDATE_CloseLog();
        // Removes each entry's time stamp and its "[package N]" mark, whatever the line number N
        // is, so that tests can compare whole messages. The regex is static and so compiled once.
        static const std::regex prefix(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\[package \d+\])");
        seen.log = std::regex_replace(ReadFile(logPath), prefix, "");
        return seen;
    }

    // Writes the package to the same path each time and leaves its table, size and checksum in
    // built_, which therefore describes the last package built. A later change to the file does
    // not change built_, so tests can compare a damaged file with what was there before.
    std::string Build(const package::Manifest& m = update_test::SampleManifest())
    {
        const std::string path = dir_ / "Program.bin";
        const std::string err = package::Build(m, path, &built_);
        EXPECT_EQ(err, "");
        return path;
    }

    // Looks an image up by its table index, not by its position in the manifest. The result refers
    // into m, so m must outlive it.
    const package::SubImage& Image(const package::Manifest& m, uint32_t index)
    {
        for (const package::SubImage& image : m.images)
            if (image.index == index)
                return image;
        // There is no image to refer to, so a wrong index in a test ends it here instead of
        // comparing with made-up data.
        throw std::logic_error("no such index in the manifest");
    }

    TempDir dir_;
    package::Built built_;
};

// ---- UPDATE_OpenPackage ----------------------------------------------------

TEST_F(PackageTest, OpenReadsTheWholeTableAndRefusesIndexesAtTheCount)
{
    const std::string path = Build();
    UPDATE_SUBIMG_TABLE_S table;
    const Seen seen = Watch([&] { table = UPDATE_OpenPackage(path.c_str()); });
    EXPECT_EQ(seen.console, "sub image count 12\n");
    EXPECT_EQ(seen.log, "sub image count 12\n");

    ASSERT_EQ(table.Count(), 12u);
    // Comparing whole entries byte for byte also covers the fields that are not named below.
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(std::memcmp(table.At(i), &built_.table[i], sizeof(UPDATE_SUBIMG_S)), 0) << "entry " << i;
    EXPECT_STREQ(table.At(1)->FileName, "app.cramfs");
    EXPECT_EQ(table.At(1)->FileLength, 600001u);
    EXPECT_EQ(table.At(4)->Reserved, 0x5A5A5A5Au);
    // A zero length marks an absent sub-image, yet its entry can still be reached: At returns null
    // only for an index at or past the count.
    EXPECT_EQ(table.At(3)->FileLength, 0u);
    EXPECT_EQ(table.At(12), nullptr);
    EXPECT_EQ(table.At(UINT32_MAX), nullptr);
}

TEST_F(PackageTest, OpenRefusesMissingShortAndZeroCountPackages)
{
    // The cuts fall around the count's four bytes at 2048 to 2051: 2048 bytes hold none of them
    // and 2051 hold three. A count that is read in part must be refused like one that is missing.
    const std::string full = ReadFile(Build());
    std::string zeroCount = full;
    zeroCount.replace(2048, 4, std::string(4, '\0'));
    struct Case {
        const char* what;
        std::string bytes;
    } const cases[] = {
        {"empty file", ""},
        {"ends at the count", full.substr(0, 2048)},
        {"ends within the count", full.substr(0, 2051)},
        {"count 0", zeroCount},
    };
    // One path serves all the cases, since WriteFile truncates what the case before it left.
    const std::string path = dir_ / "broken.bin";
    for (const Case& c : cases) {
        WriteFile(path, c.bytes);
        UPDATE_SUBIMG_TABLE_S table;
        const Seen seen = Watch([&] { table = UPDATE_OpenPackage(path.c_str()); });
        EXPECT_TRUE(table.Empty()) << c.what;
        EXPECT_EQ(seen.console, "Read image file failed. BinFile:" + path + "\n") << c.what;
        EXPECT_EQ(seen.log, seen.console) << c.what;
    }

    // A file that cannot be opened gets a message other than that of one that opens but holds no
    // usable count.
    const std::string missing = dir_ / "missing.bin";
    UPDATE_SUBIMG_TABLE_S table;
    const Seen seen = Watch([&] { table = UPDATE_OpenPackage(missing.c_str()); });
    EXPECT_TRUE(table.Empty());
    EXPECT_EQ(seen.console, "Get patifition failed. BinFile:" + missing + "\n");
}

// A table that runs past the end of the file: the entries the file does not
// hold are zero, that is absent; a cut entry keeps what it has.
TEST_F(PackageTest, OpenLeavesEntriesPastTheEndOfTheFileZero)
{
    const std::string path = Build();
    // Entry 0 takes 2052 to 2195, and entry 1 keeps its first 132 bytes, 2196 to 2327. Its name
    // and length survive while its offset is cut away, which is why the offset reads 0 below.
    const size_t cut = 2052 + 144 + 132; // entry 1 ends after its length
    WriteFile(path, ReadFile(path).substr(0, cut));

    const UPDATE_SUBIMG_TABLE_S table = UPDATE_OpenPackage(path.c_str());
    ASSERT_EQ(table.Count(), 12u);
    EXPECT_EQ(std::memcmp(table.At(0), &built_.table[0], sizeof(UPDATE_SUBIMG_S)), 0);
    EXPECT_STREQ(table.At(1)->FileName, "app.cramfs");
    EXPECT_EQ(table.At(1)->FileLength, 600001u);
    EXPECT_EQ(table.At(1)->FileOffset, 0u);
    const UPDATE_SUBIMG_S zero{};
    // Entries 2 to 11 start past the cut, so not one of their bytes comes from the file.
    for (uint32_t i = 2; i < 12; ++i)
        EXPECT_EQ(std::memcmp(table.At(i), &zero, sizeof(zero)), 0) << "entry " << i;
}

// A count the file cannot hold costs no memory beyond the file: the entries
// past its end read as absent, up to the count and no further.
TEST_F(PackageTest, OpenTakesAnyCountWithoutAllocatingPastTheFile)
{
    const std::string path = Build();
    std::string bytes = ReadFile(path);
    // The counts are chosen to upset size arithmetic: 0x10000000 entries of 144 bytes make 36
    // times 2^32, which is 0 in 32 bits. 100000 does not overflow, but is still far more than the
    // file holds.
    for (const uint32_t count : {0xFFFFFFFFu, 0x10000000u, 100000u}) {
        SCOPED_TRACE(count);
        // Only the four bytes of the count change, so the real entries behind it must still read
        // as they were built.
        UPDATE_PutLe32(reinterpret_cast<uint8_t*>(&bytes[2048]), count);
        WriteFile(path, bytes);
        UPDATE_SUBIMG_TABLE_S table;
        const Seen seen = Watch([&] { table = UPDATE_OpenPackage(path.c_str()); });
        EXPECT_EQ(seen.console, "sub image count " + std::to_string(count) + "\n");
        ASSERT_EQ(table.Count(), count);
        // Rounds up, because an entry that the file holds only in part counts as held: 145 bytes
        // after 2052 give (145 + 143) / 144 = 2.
        EXPECT_EQ(table.Held(), (bytes.size() - 2052 + 143) / 144);
        EXPECT_EQ(std::memcmp(table.At(1), &built_.table[1], sizeof(UPDATE_SUBIMG_S)), 0);
        const UPDATE_SUBIMG_S zero{};
        EXPECT_EQ(std::memcmp(table.At(count - 1), &zero, sizeof(zero)), 0);
        // Held() is the index of the first entry wholly past the file, the border between stored
        // entries and those made up as zero.
        EXPECT_EQ(std::memcmp(table.At(table.Held()), &zero, sizeof(zero)), 0);
        EXPECT_EQ(table.At(count), nullptr);
    }
}

// Checks the range rules on plain numbers, without a file. Data may start at 4096 or at the end of
// the table, whichever is later: 14 entries end at 2052 + 14 * 144 = 4068, so 4096 holds, while 15
// end at 4212. Length 0 means absent even at offset 0, and an end equal to the file size is still
// inside. The last case needs 64-bit arithmetic: in 32 bits its table would seem to end at 1908,
// and offset 4096 would pass.
TEST(SubImageEntry, EveryByteItNamesIsSubImageData)
{
    using E = UPDATE_ENTRY_ERR_E;
    const struct {
        uint32_t offset, length, count;
        uint64_t size;
        E expected;
    } cases[] = {
        {4096, 100, 14, 4196, E::kNone},
        {4096, 101, 14, 4196, E::kPastEnd},
        {4096, 0, 14, 4196, E::kAbsent},
        {0, 0, 14, 4196, E::kAbsent},
        {0, 100, 14, 4196, E::kInHead},
        {2052, 100, 14, 4196, E::kInHead},     // the table itself
        {4095, 100, 14, 8192, E::kInHead},
        {4096, 100, 15, 8192, E::kInHead},     // a table of 15 entries ends at 4212
        {4211, 100, 15, 8192, E::kInHead},
        {4212, 100, 15, 8192, E::kNone},
        {0xFFFFFF00u, 0x100, 14, 0x100000000ull, E::kNone}, // up to the last byte a 32-bit offset reaches
        {0xFFFFFF00u, 0x101, 14, 0x200000000ull, E::kWraps},
        {0x1000, 0xFFFFFFFFu, 14, 0x200000000ull, E::kWraps},
        {0xFFFFFF00u, 0x100, 14, 0xFFFFFFFFull, E::kPastEnd},
        {4096, 100, 0xFFFFFFFFu, 0x200000000ull, E::kInHead}, // data would have to follow a huge table
    };
    for (const auto& c : cases) {
        UPDATE_SUBIMG_S entry{};
        entry.FileOffset = c.offset;
        entry.FileLength = c.length;
        EXPECT_EQ(UPDATE_CheckSubImageEntry(&entry, c.count, c.size), c.expected)
            << c.offset << "+" << c.length << " table " << c.count << " file " << c.size;
    }
    EXPECT_EQ(UPDATE_SubImageDataStart(14), 4096u);
    EXPECT_EQ(UPDATE_SubImageDataStart(15), 4212u);
}

// ---- UPDATE_ExtractSubImage ------------------------------------------------

TEST_F(PackageTest, ExtractCopiesEachSubImageByteForByte)
{
    // The output must lie directly in "/tmp" to be replaceable, and the sandbox keeps that away
    // from the host's own "/tmp".
    EXPECT_IN_SANDBOX([&] {
        mkdir(dir_.path().c_str(), 0700); // the sandbox's "/tmp" is a new one
        const package::Manifest m = update_test::SampleManifest();
        const std::string path = Build(m);
        const std::string out = "/tmp/sub.img";
        // Sets a known mask, so the mode check below does not depend on the environment: 0777
        // without 022 is 0755.
        const mode_t oldMask = umask(022);
        for (const uint32_t index : {0u, 1u, 4u}) {
            // 700000 bytes is more than the 600001 of entry 1, so output that is not truncated
            // would keep a tail of 'x' and fail the comparison.
            WriteFile(out, std::string(700000, 'x')); // an older, longer file is replaced
            const UPDATE_SUBIMG_S& e = built_.table[index];
            EXPECT_EQ(UPDATE_ExtractSubImage(path.c_str(), e.FileOffset, e.FileLength, out.c_str()), 0);
            // Compared through EXPECT_TRUE because a failing EXPECT_EQ would print both images.
            EXPECT_TRUE(ReadFile(out) == Image(m, index).data) << "index " << index;
        }
        // A creation mode applies only to a file that is newly made, so the old output has to go
        // before the mode is checked.
        unlink(out.c_str());
        UPDATE_ExtractSubImage(path.c_str(), built_.table[0].FileOffset, 1, out.c_str());
        umask(oldMask);
        struct stat st {};
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u) << "0777 before the process mask";
    });
}

TEST_F(PackageTest, ExtractPastTheEndCopiesUpToTheEnd)
{
    EXPECT_IN_SANDBOX([&] {
        mkdir(dir_.path().c_str(), 0700); // the sandbox's "/tmp" is a new one
        const package::Manifest m = update_test::SampleManifest();
        const std::string path = Build(m);
        const std::string out = "/tmp/sub.img";
        const UPDATE_SUBIMG_S& last = built_.table[4]; // placed last in the file
        // The first case below depends on this: only if entry 4 ends exactly at the end of the
        // file does a longer length run past it. The sum is taken in 64 bits so that it cannot
        // wrap.
        ASSERT_EQ(uint64_t{last.FileOffset} + last.FileLength, built_.size);

        // Running out of input is no error for the extraction: it returns 0 and leaves whatever
        // bytes there were, possibly an empty file.
        struct Case {
            const char* what;
            uint32_t offset;
            uint32_t length;
            std::string expected;
        } const cases[] = {
            {"length past the end", last.FileOffset, last.FileLength + 100000, Image(m, 4).data},
            {"offset past the end", static_cast<uint32_t>(built_.size + 10), 50, ""},
            {"length 0", built_.table[0].FileOffset, 0, ""},
        };
        for (const Case& c : cases) {
            // With older content in place, an empty result shows that the output was truncated and
            // not just left alone.
            WriteFile(out, "older");
            EXPECT_EQ(UPDATE_ExtractSubImage(path.c_str(), c.offset, c.length, out.c_str()), 0) << c.what;
            EXPECT_EQ(ReadFile(out), c.expected) << c.what;
        }
    });
}

// Outside "/tmp" and the run's own directory an output that is there already
// (a file of the system, a device node) is never replaced.
TEST_F(PackageTest, ExtractReplacesNothingOutsideTheRunsDirectories)
{
    const std::string path = Build();
    // This directory is itself below "/tmp", so the refusal also shows that a subdirectory of
    // "/tmp" does not count as "/tmp".
    const std::string out = dir_ / "system.file";
    WriteFile(out, "KEEP");
    const Seen seen = Watch([&] { EXPECT_EQ(UPDATE_ExtractSubImage(path.c_str(), 4096, 100, out.c_str()), -1); });
    // Two messages are expected in this order: the reason for the refusal, then the general
    // failure to open the output.
    const std::string message = "refusing to replace " + out + ": the run replaces files only in /tmp and in its own "
                                "directory\nopen pszUnpackFileName file:" + out + ". fail\n";
    EXPECT_EQ(seen.console, message);
    EXPECT_EQ(ReadFile(out), "KEEP");
}

TEST_F(PackageTest, ExtractFailuresAreReported)
{
    const std::string path = Build();
    const std::string missing = dir_ / "missing.bin";
    const std::string badOut = dir_ / "no/such/dir/out";
    // The cases fail at different steps: opening the package, making the output, and writing to
    // it. The message tells which step it was.
    struct Case {
        const char* what;
        std::string package;
        std::string output;
        std::string message;
    } const cases[] = {
        {"missing package", missing, dir_ / "out", "Get Binfile: " + missing + " failed\n"},
        {"output cannot be made", path, badOut, "open pszUnpackFileName file:" + badOut + ". fail\n"},
        {"package not a regular file", dir_.path(), dir_ / "out",
         dir_.path() + " is not a regular file\nGet Binfile: " + dir_.path() + " failed\n"},
        {"output cannot be written", path, dir_ / "limited", "write new file fail\n"},
    };
    for (const Case& c : cases) {
        int result = 0;
        // A file may grow to 2 KiB only: the write of 4 KiB fails half-way.
        const bool limited = c.output == dir_ / "limited";
        struct rlimit saved {};
        getrlimit(RLIMIT_FSIZE, &saved);
        // Lowers only the soft limit. The hard limit stays, because a process without privileges
        // could not raise it again afterwards.
        const struct rlimit small {2048, saved.rlim_max};
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with an error that the code under test can report.
        const sighandler_t xfsz = signal(SIGXFSZ, SIG_IGN);
        if (limited) {
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        const uint32_t length = limited ? 4096 : 100;
        // The log and the capture file are written under the same limit, which their short
        // messages stay well below.
        const Seen seen =
            Watch([&] { result = UPDATE_ExtractSubImage(c.package.c_str(), 0, length, c.output.c_str()); });
        // Both settings belong to the whole process, so they are put back before the next case
        // writes its files.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, xfsz);
        EXPECT_EQ(result, -1) << c.what;
        EXPECT_EQ(seen.console, c.message) << c.what;
        EXPECT_EQ(seen.log, c.message) << c.what;
    }
}

// Sub-image offsets are 32-bit and reach up to 4 GiB. On the recorder long,
// size_t and a plain off_t are 32 bits wide: an offset at or past 0x80000000
// that passes through one of them turns negative or wraps, and the read
// fails or lands elsewhere. The package here is sparse: its table points
// far out, where the sub-images are written into a hole of the file.
TEST_F(PackageTest, SubImagesPast2GiBAreReadAndExtracted)
{
    struct Far {
        uint32_t index;
        uint32_t offset;
        std::string data;
    } const far[] = {
        {1, 0x80000000u, update_test::RandomBytes(300001, 11)}, // the first offset of the upper half
        {4, 0xFFFF0000u, update_test::RandomBytes(0x10000, 12)}, // ends at the last byte 32 bits reach
    };
    package::Manifest m = update_test::SampleManifest();
    // Moves the two images in the manifest, so the table that Build writes carries the far offsets
    // and the new lengths.
    for (package::SubImage& image : m.images) {
        for (const Far& f : far) {
            if (image.index == f.index) {
                image.fileOffset = f.offset;
                image.fileLength = static_cast<uint32_t>(f.data.size());
            }
        }
    }
    const std::string path = Build(m);
    // WriteAt keeps the existing head and table and leaves a hole before each offset, so the file
    // takes up little disk space despite its size of 4 GiB.
    for (const Far& f : far)
        ASSERT_TRUE(update_test::WriteAt(path, f.offset, f.data)) << std::strerror(errno);

    UPDATE_SUBIMG_TABLE_S table;
    Watch([&] { table = UPDATE_OpenPackage(path.c_str()); });
    const std::string out = dir_ / "sub.img";
    for (const Far& f : far) {
        const UPDATE_SUBIMG_S* e = table.At(f.index);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->FileOffset, f.offset);
        // The output lies outside the places where files may be replaced, so the second extraction
        // would be refused if the first one's file were still there.
        unlink(out.c_str());
        EXPECT_EQ(UPDATE_ExtractSubImage(path.c_str(), e->FileOffset, e->FileLength, out.c_str()), 0)
            << "offset 0x" << std::hex << f.offset;
        EXPECT_TRUE(ReadFile(out) == f.data) << "offset 0x" << std::hex << f.offset;
    }
}

// ---- Checksum --------------------------------------------------------------

TEST_F(PackageTest, CheckComparesTheChecksumAndWritesOnlyToTheLog)
{
    const std::string path = Build();
    // The expected value is computed from the bytes of the file and must agree with what Build
    // reported before it is used to judge the code under test.
    const uint32_t crc = update_test::OracleFileCrc(ReadFile(path));
    ASSERT_EQ(built_.crc, crc);
    const std::string crcText = std::to_string(crc);

    int result = -1;
    Seen seen = Watch([&] { result = UPDATE_CheckPackageCrc(crc, path.c_str()); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(seen.console, "");
    EXPECT_EQ(seen.log, "Read head crc: " + crcText + ", count file crc: " + crcText + ".\n");

    // Flipping one bit of the expected checksum makes the comparison fail while the file stays
    // intact, so the log must show two different numbers.
    seen = Watch([&] { result = UPDATE_CheckPackageCrc(crc ^ 1, path.c_str()); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(seen.log, "Read head crc: " + std::to_string(crc ^ 1) + ", count file crc: " + crcText + ".\n");

    // One changed byte anywhere from 4096 on is caught.
    std::string bytes = ReadFile(path);
    // The last byte is the one that a loop stopping too early would miss.
    bytes[bytes.size() - 1] ^= 0x20;
    WriteFile(path, bytes);
    EXPECT_EQ(UPDATE_CheckPackageCrc(crc, path.c_str()), -1);
}

TEST_F(PackageTest, CheckFailuresAreLogOnlyAndTheReasonConsoleOnly)
{
    const std::string missing = dir_ / "missing.bin";
    int result = 0;
    // A package that cannot be opened is reported in the log alone, unlike one that is not a
    // regular file, whose reason also reaches the console.
    Seen seen = Watch([&] { result = UPDATE_CheckPackageCrc(0, missing.c_str()); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(seen.console, "");
    EXPECT_EQ(seen.log, "open file " + missing + " failed!\n");

    // A directory, a FIFO or a device where the package should be is refused
    // at its opening: none can hold the run or feed it endless bytes.
    seen = Watch([&] { result = UPDATE_CheckPackageCrc(0, dir_.path().c_str()); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(seen.console, dir_.path() + " is not a regular file\n");
    EXPECT_EQ(seen.log, dir_.path() + " is not a regular file\nopen file " + dir_.path() + " failed!\n");
    // A plain blocking open of a FIFO for reading waits for a writer. None ever comes here, so
    // such an open would hang the test.
    const std::string fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    seen = Watch([&] { result = UPDATE_CheckPackageCrc(0, fifo.c_str()); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(seen.console, fifo + " is not a regular file\n");

    uint32_t crc = 0;
    // Descriptor -1 makes the seek fail before a byte is read. This message goes to the console
    // and not to the log.
    seen = Watch([&] { result = UPDATE_CalcPackageCrc(-1, &crc); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(seen.console, "lseek packet file failed!\n");
    EXPECT_EQ(seen.log, "");
}

// Only bytes from 4096 on count: a package of 4096 bytes or less has the
// checksum of the empty region.
TEST_F(PackageTest, ChecksumCoversExactlyTheBytesFrom4096)
{
    // Random head bytes make a checksum that wrongly includes some of them come out different.
    const std::string head = update_test::RandomBytes(4096, 9);
    // 100 and 4096 bytes both leave nothing to count and give the same value. The third case adds
    // nine bytes that begin exactly at 4096, so a start that is off by one would change its
    // result.
    struct Case {
        std::string bytes;
        uint32_t crc;
    } const cases[] = {
        {head.substr(0, 100), 0xFFFFFFFF},
        {head, 0xFFFFFFFF},
        {head + "123456789", 0x0376E6E7},
    };
    const std::string path = dir_ / "region.bin";
    for (const Case& c : cases) {
        WriteFile(path, c.bytes);
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        uint32_t crc = 0;
        EXPECT_EQ(UPDATE_CalcPackageCrc(fd, &crc), 0);
        close(fd);
        EXPECT_EQ(crc, c.crc) << "size " << c.bytes.size();
    }
}

// ---- Where the package lies ------------------------------------------------

TEST_F(PackageTest, FilesOffRamFileSystemsAreReported)
{
    int result = -1;
    // On Linux "/proc" has its own file system type, so the number in the message is the same on
    // each host.
    Seen seen = Watch([&] { result = UPDATE_IsFileInRamFs("/proc/version"); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(seen.console, "update file /proc/version in fs 0x9fa0 (neither 0x1021994 nor 0x858458f6).\n");
    EXPECT_EQ(seen.log, seen.console);

    // A file whose file system cannot be determined gives 0, the same answer as one that is not in
    // RAM.
    seen = Watch([&] { result = UPDATE_IsFileInRamFs("/nonexistent-dir/Program.bin"); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(seen.console, "update check fs of file /nonexistent-dir/Program.bin error No such file or directory.\n");

    // The sense is reversed here: a file that is not in RAM needs relocating, so the answer is 1.
    seen = Watch([&] { result = UPDATE_NeedRelocatePackage("/proc/version"); });
    EXPECT_EQ(result, 1);
    EXPECT_NE(seen.console.find("(neither"), std::string::npos);
}

// The downloaded package is used where it is, without asking the file system
// (the host's /tmp need not be a RAM file system, and nothing is printed).
TEST_F(PackageTest, DownloadedPackageNeedsNoRelocation)
{
    int result = -1;
    // The test never creates this file, so the answer has to come from the path alone.
    const Seen seen = Watch([&] { result = UPDATE_NeedRelocatePackage("/tmp/Program.bin"); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(seen.console, "");
    EXPECT_EQ(seen.log, "");
}

TEST(PackageRamFsTest, TmpfsAndRamfsCountAsRam)
{
    // Mounting needs privileges that an ordinary test run lacks, and the mount must not reach the
    // host.
    EXPECT_IN_SANDBOX([] {
        // In here /tmp is a fresh tmpfs.
        ASSERT_EQ(mkdir("/tmp/usb", 0755), 0);
        update_test::WriteFile("/tmp/usb/Program.bin", "x");
        ASSERT_EQ(mkdir("/tmp/ram", 0755), 0);
        ASSERT_EQ(mount("none", "/tmp/ram", "ramfs", 0, nullptr), 0);
        update_test::WriteFile("/tmp/ram/Program.bin", "x");
        StdoutCapture out;
        EXPECT_EQ(UPDATE_IsFileInRamFs("/tmp/usb/Program.bin"), 1);
        EXPECT_EQ(UPDATE_IsFileInRamFs("/tmp/ram/Program.bin"), 1);
        EXPECT_EQ(UPDATE_NeedRelocatePackage("/tmp/ram/Program.bin"), 0);
        EXPECT_EQ(out.Take(), "");
    });
}

// The directory keeps its final slash, and a bare file name gives ".". The size must leave room
// for the terminating null: "/abc/" has 5 characters, so 6 is enough and 5 fails with "max 4".
// Sizes 0 and 1 fail without a message. The search takes the first "Program.bin" in the path, even
// inside a directory name, so "/a/Program.bin.old/Program.bin" gives "/a/".
TEST(PackageDirTest, DirectoryIsThePathBeforeTheFirstPackageName)
{
    struct Case {
        const char* path;
        size_t size;
        int result;
        const char* dir;
        const char* message;
    } const cases[] = {
        {"/mnt/usb/Program.bin", 128, 0, "/mnt/usb/", ""},
        {"Program.bin", 128, 0, ".", ""},
        {"Program.bin", 2, 0, ".", ""},
        {"/a/Program.bin.old/Program.bin", 128, 0, "/a/", ""},
        {"/abc/Program.bin", 6, 0, "/abc/", ""},
        {"/abc/Program.bin", 5, -1, "", "update invalid bin file /abc/Program.bin (unexpected size 5, max 4).\n"},
        {"/mnt/usb/update.bin", 128, -1, "", "update invalid bin file /mnt/usb/update.bin (no Program.bin).\n"},
        {"/mnt/usb/Program.bin", 1, -1, "", ""},
        {"/mnt/usb/Program.bin", 0, -1, "", ""},
    };
    for (const Case& c : cases) {
        // The real buffer is always 128 bytes and only the size passed in varies. Starting empty
        // gives the failing cases a defined string to compare.
        char dir[128] = "";
        StdoutCapture out;
        EXPECT_EQ(UPDATE_GetPackageDir(c.path, dir, c.size), c.result) << c.path << " in " << c.size;
        EXPECT_STREQ(dir, c.dir) << c.path << " in " << c.size;
        EXPECT_EQ(out.Take(), c.message) << c.path << " in " << c.size;
    }
}

} // namespace
