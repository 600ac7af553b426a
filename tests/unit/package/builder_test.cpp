#include "package/builder.h"

#include "package_fixture.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace {

using update_test::OracleFileCrc;
using update_test::RandomBytes;
using update_test::SampleManifest;
using update_test::ReadFile;
using update_test::TempDir;
using update_test::WriteFile;

// Each problem as "code: text".
std::string ProblemLine(const package::Problem& p) { return p.code + ": " + p.text; }

bool HasProblem(const package::Inspection& in, const std::string& part)
{
    for (const package::Problem& p : in.problems)
        if (ProblemLine(p).find(part) != std::string::npos)
            return true;
    return false;
}

std::string Problems(const package::Inspection& in)
{
    std::string all;
    for (const package::Problem& p : in.problems)
        all += ProblemLine(p) + "\n";
    return all;
}

class BuilderTest : public ::testing::Test {
protected:
    TempDir dir_;
    // Built from dir_, which therefore has to be declared first.
    std::string path_ = dir_ / "Program.bin";
};

// A built package reads back through the updater's own code exactly as it
// was described, and its stored checksum is the oracle's.
TEST_F(BuilderTest, RoundTripThroughTheUpdatersReader)
{
    package::Manifest m = SampleManifest();
    const std::string fromFile = dir_ / "web.tar";
    WriteFile(fromFile, RandomBytes(300000, 4));
    // The content comes from the path here, so the data string stays empty; the loop below makes
    // the same choice when it looks for the expected bytes.
    m.images.push_back({2, "web", "", fromFile, 0x2000000, 0, {}, {}});
    package::Built built;
    ASSERT_EQ(package::Build(m, path_, &built), "");

    const std::string file = ReadFile(path_);
    EXPECT_EQ(built.size, file.size());
    EXPECT_EQ(built.crc, OracleFileCrc(file));
    // c_str() ends at the first zero byte, so these two checks also prove that the head and the
    // board list are terminated. The checksum stands in the head as decimal text.
    EXPECT_EQ(std::string(file.c_str()), "V7.1.0.3_B240101$build 42$V7.1.0.3$" + std::to_string(built.crc));
    EXPECT_EQ(std::string(file.c_str() + 256), "NVR7-8CH$NVR7-16CH");

    package::Inspection in;
    ASSERT_EQ(package::Inspect(path_, &in), "");
    EXPECT_EQ(Problems(in), "");
    EXPECT_EQ(in.headFields, (std::vector<std::string>{"V7.1.0.3_B240101", "build 42", "V7.1.0.3", std::to_string(built.crc)}));
    EXPECT_EQ(in.boards, (std::vector<std::string>{"NVR7-8CH", "NVR7-16CH"}));
    EXPECT_TRUE(in.hasStoredCrc && in.hasComputedCrc);
    EXPECT_EQ(in.storedCrc, built.crc);
    EXPECT_EQ(in.computedCrc, built.crc);

    ASSERT_EQ(in.table.Count(), 12u);
    // The table of 12 entries ends at 2052 + 12 x 144 = 3780, so the data begins at the fixed
    // 4096.
    uint64_t cursor = 4096;
    for (const package::SubImage& image : m.images) {
        const UPDATE_SUBIMG_S& e = *in.table.At(image.index);
        // The bytes of the whole entry are compared, which also covers fields that have no check
        // of their own below.
        EXPECT_EQ(std::memcmp(&e, &built.table[image.index], sizeof(e)), 0);
        EXPECT_STREQ(e.FileName, image.name.c_str());
        EXPECT_EQ(e.FileOffset, cursor) << "placed back to back in manifest order";
        EXPECT_EQ(e.FlashOffset, image.flashOffset);
        EXPECT_EQ(e.Reserved, image.reserved);
        const std::string expected = image.path.empty() ? image.data : ReadFile(image.path);
        // EXPECT_TRUE keeps a mismatch from printing the whole image, which can be 300000 bytes.
        EXPECT_TRUE(file.substr(e.FileOffset, e.FileLength) == expected) << image.name;
        cursor += e.FileLength;
    }
    // The last image ends the file; there is no padding or trailer.
    EXPECT_EQ(cursor, file.size());
    EXPECT_EQ(in.table.At(3)->FileLength, 0u);
}

// A table of more than 14 entries runs past 4096: the data follows the table
// and the checksum covers the table's tail.
TEST_F(BuilderTest, LongTableReachesIntoTheChecksummedRegion)
{
    package::Manifest m = SampleManifest();
    m.count = 20;
    m.images.push_back({19, "last", "tail", "", 0, 0, {}, {}});
    package::Built built;
    ASSERT_EQ(package::Build(m, path_, &built), "");
    const uint32_t tableEnd = 2052 + 20 * 144;
    EXPECT_EQ(built.table[0].FileOffset, tableEnd);
    std::string file = ReadFile(path_);
    EXPECT_EQ(built.crc, OracleFileCrc(file));

    file[2052 + 19 * 144] ^= 1; // the name of entry 19, beyond 4096
    WriteFile(path_, file);
    package::Inspection in;
    ASSERT_EQ(package::Inspect(path_, &in), "");
    EXPECT_TRUE(HasProblem(in, "checksum-mismatch: the stored checksum")) << Problems(in);
}

TEST_F(BuilderTest, ChangedByteFailsOnlyInsideTheChecksummedRegion)
{
    ASSERT_EQ(package::Build(SampleManifest(), path_), "");
    const std::string good = ReadFile(path_);
    struct Case {
        size_t at;
        bool caught;
    } const cases[] = {{4096, true}, {good.size() - 1, true}, {300000, true}, {4095, false}, {3000, false}};
    for (const Case& c : cases) {
        std::string bad = good;
        bad[c.at] ^= 0x80;
        WriteFile(path_, bad);
        package::Inspection in;
        ASSERT_EQ(package::Inspect(path_, &in), "");
        EXPECT_EQ(HasProblem(in, "checksum-mismatch: the stored checksum"), c.caught) << "byte " << c.at;
        EXPECT_EQ(UPDATE_CheckPackageCrc(in.storedCrc, path_.c_str()), c.caught ? -1 : 0) << "byte " << c.at;
    }
}

TEST_F(BuilderTest, WrongManifestsAreRefusedAndLeaveNoPackage)
{
    // Starts from a fresh sample for each case, so a manifest differs from a valid one by the
    // given change alone.
    const auto with = [](auto change) {
        package::Manifest m = SampleManifest();
        change(m);
        return m;
    };
    struct Case {
        const char* what;
        package::Manifest manifest;
        // The limits leave room for a terminating zero: 255 of 256 bytes for the head, 1791 of
        // 1792 for the boards. The long head is 120 + 8 + 120 characters, 3 separators and 10
        // checksum digits, 261 in total; the board list is 1000 + 1 + 791 = 1792.
        const char* message;
    } const cases[] = {
        {"index past the table", with([](package::Manifest& m) { m.images[1].index = 12; }),
         "sub-image 12 (app.cramfs) is past the end of the table of 12 entries"},
        {"duplicate index", with([](package::Manifest& m) { m.images[2].index = 0; }), "sub-image index 0 is given twice"},
        {"no inner version", with([](package::Manifest& m) { m.innerVersion.clear(); }), "the version head needs an inner version"},
        {"no public version", with([](package::Manifest& m) { m.pubVersion.clear(); }), "the version head needs a public version"},
        {"separator in a field", with([](package::Manifest& m) { m.secondField = "a$b"; }), "contains \"$\""},
        {"inner version too long", with([](package::Manifest& m) { m.innerVersion.assign(129, 'v'); }), "is 129 characters; at most 128"},
        {"head over 255", with([](package::Manifest& m) { m.innerVersion.assign(120, 'i'); m.pubVersion.assign(120, 'p'); }),
         "the version head would be 261 characters; it holds at most 255"},
        {"board list over 1791", with([](package::Manifest& m) { m.boards = {std::string(1000, 'a'), std::string(791, 'b')}; }),
         "the board list is 1792 characters; it holds at most 1791"},
        {"more than 64 boards", with([](package::Manifest& m) { m.boards.assign(65, "NVR"); }), "65 compatible boards"},
        {"name too long", with([](package::Manifest& m) { m.images[0].name.assign(128, 'n'); }), "the name is 128 characters; at most 127"},
        {"missing image file", with([](package::Manifest& m) { m.images[0].path = "/nonexistent/uImage"; }),
         "cannot read /nonexistent/uImage: No such file or directory"},
        {"image is a directory", with([](package::Manifest& m) { m.images[0].path = "/"; }), "/ is not a regular file"},
        {"no table", with([](package::Manifest& m) { m.count = 0; m.images.clear(); }), "needs at least one entry"},
        {"table too large", with([](package::Manifest& m) { m.count = package::kMaxCount + 1; }), "fwpkg builds at most 65536"},
    };
    for (const Case& c : cases) {
        const std::string err = package::Build(c.manifest, path_);
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        EXPECT_NE(access(path_.c_str(), F_OK), 0) << c.what;
        // A refused build must not leave a half-written file under the side name either.
        EXPECT_NE(access((path_ + ".partial").c_str(), F_OK), 0) << c.what;
    }
    // A failed build leaves an older package as it was.
    WriteFile(path_, "older");
    EXPECT_NE(package::Build(cases[0].manifest, path_), "");
    EXPECT_EQ(ReadFile(path_), "older");
}

TEST_F(BuilderTest, LimitsThemselvesAreAccepted)
{
    package::Manifest m = SampleManifest();
    m.innerVersion.assign(128, 'i');
    m.secondField.assign(32, 's');
    m.pubVersion.assign(81, 'p'); // 128 + 32 + 81 + 3 separators + 10 digits = 254
    m.boards.assign(64, std::string(26, 'b'));  // 64 x 26 + 63 = 1727
    m.images[0].name.assign(127, 'n');
    // Count and images shrink together, as an image with an index past the table would be refused.
    m.count = 1;
    m.images.resize(1);
    package::Built built;
    ASSERT_EQ(package::Build(m, path_, &built), "");
    package::Inspection in;
    ASSERT_EQ(package::Inspect(path_, &in), "");
    EXPECT_EQ(Problems(in), "");
    EXPECT_EQ(in.boards.size(), 64u);
    // 127 characters come back whole, so the terminating zero after them fits as well.
    EXPECT_EQ(std::string(in.table.At(0)->FileName), m.images[0].name);
}

// Fixtures for broken packages: the checksum field, the head text and an
// entry's claims can be set on purpose; the inspection names each fault.
TEST_F(BuilderTest, DeliberateFaultsAreBuiltAndFound)
{
    const auto inspect = [this](const package::Manifest& m) {
        EXPECT_EQ(package::Build(m, path_), "");
        package::Inspection in;
        EXPECT_EQ(package::Inspect(path_, &in), "");
        return in;
    };
    package::Manifest m = SampleManifest();
    m.crcField = "-1";
    package::Inspection in = inspect(m);
    EXPECT_EQ(in.headFields.back(), "-1");
    EXPECT_TRUE(HasProblem(in, "checksum-field-invalid: the checksum field \"-1\" is not an unsigned 32-bit decimal number")) << Problems(in);

    m = SampleManifest();
    m.versionHead = "V1$x$V2";
    in = inspect(m);
    EXPECT_FALSE(in.hasStoredCrc);
    EXPECT_TRUE(HasProblem(in, "head-fields-missing: the version head has 3 field(s)")) << Problems(in);

    m = SampleManifest();
    m.boards.clear();
    EXPECT_TRUE(HasProblem(inspect(m), "boards-empty: the board list is empty"));

    m = SampleManifest();
    m.images[2].fileLength = 1000; // placed last: claims more than the file holds
    m.images[0].fileOffset = 100;
    in = inspect(m);
    EXPECT_TRUE(HasProblem(in, "entry-past-end: entry 4 (config.tar) ends at")) << Problems(in);
    EXPECT_TRUE(HasProblem(in, "entry-in-head: entry 0 (uImage) starts at 100, inside the head or the table")) << Problems(in);
    EXPECT_FALSE(HasProblem(in, "checksum")) << "the layout is wrong, the checksum is right";
}

// Broken layouts on purpose, written by hand: what no builder makes.
TEST_F(BuilderTest, InspectionFindsBrokenLayouts)
{
    ASSERT_EQ(package::Build(SampleManifest(), path_), "");
    const std::string good = ReadFile(path_);
    std::string hugeCount = good;
    hugeCount.replace(2048, 4, "\xFF\xFF\xFF\x7F", 4);
    std::string zeroCount = good;
    zeroCount.replace(2048, 4, std::string(4, '\0'));
    std::string unterminated = good;
    unterminated.replace(0, 256, std::string(256, 'v'));
    struct Case {
        const char* what;
        std::string bytes;
        const char* problem;
    } const cases[] = {
        {"table past the end", hugeCount, "table-past-end: the table of 2147483647 entries ends at 309237647220, past the end of the file"},
        {"table cut short", good.substr(0, 2052 + 144 * 3), "table-past-end: the table of 12 entries ends at 3780, past the end of the file (2484 bytes)"},
        {"zero count", zeroCount, "count-zero: the sub-image count is 0"},
        {"ends before the count", good.substr(0, 2050), "file-too-short: the file ends before the sub-image count at 2048"},
        {"head unterminated", unterminated, "head-unterminated: the version head is not terminated"},
        {"no data region", good.substr(0, 4000), "data-missing: the file is 4000 bytes; sub-image data starts at 4096"},
    };
    for (const Case& c : cases) {
        WriteFile(path_, c.bytes);
        package::Inspection in;
        ASSERT_EQ(package::Inspect(path_, &in), "") << c.what;
        EXPECT_TRUE(HasProblem(in, c.problem)) << c.what << ":\n" << Problems(in);
    }
    package::Inspection in;
    EXPECT_EQ(package::Inspect(dir_ / "missing.bin", &in), "cannot open " + (dir_ / "missing.bin") + ": No such file or directory");
}

} // namespace
