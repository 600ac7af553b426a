// fwpkg as its users run it: exit status, messages and the files it makes.
#include "base/build_config.h"
#include "base/text.h"
#include "package_fixture.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "version/ver_cmp.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <vector>

namespace {

using update_test::RandomBytes;
using update_test::ReadFile;
using update_test::TempDir;
using update_test::WriteFile;

// The usage's first line, which every wrong command line is followed by.
const std::string kUsage = "usage: fwpkg create [--board <n>] <manifest> <package>\n";

// The two streams are kept apart so that a test can require one of them to be empty as well as
// check the other's text.
struct ToolRun {
    int status = -1; // exit status; -1 when the tool did not exit normally (a crash)
    std::string out;
    std::string err;
};

// Each test gets its own temporary directory with the package path and the image contents ready,
// but no files in it. Fwpkg runs the built tool in a separate process, and WriteSample puts down a
// valid manifest with its images. Tests usually create a package from those, or build one through
// the package library when fwpkg create would refuse it, and then judge exit status, streams and
// files.
class FwpkgTest : public ::testing::Test {
protected:
    ToolRun Fwpkg(const std::vector<std::string>& args)
    {
        // Every word is shell-quoted on its own, so an empty argument, a blank or a dollar sign
        // reaches the tool as the test wrote it. The command line cases with an empty board type
        // or key depend on this.
        std::string cmd = UPDATE_ShellQuote(FWPKG_PATH).c_str();
        for (const std::string& arg : args)
            cmd += std::string(" ") + UPDATE_ShellQuote(arg.c_str()).c_str();
        const std::string out = dir_ / "stdout", err = dir_ / "stderr";
        // Never a terminal to prompt on, whoever runs the tests.
        cmd += " </dev/null >" + out + " 2>" + err;
        // The shell's wait status has to be unpacked before it can be compared with the exit codes
        // the tests expect: 0 for success, 1 for a refused package or file, 2 for a wrong command
        // line.
        const int raw = std::system(cmd.c_str());
        ToolRun run;
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        // The next run overwrites both capture files, so their text is copied into the result. A
        // test can therefore hold several runs and compare them later.
        run.out = ReadFile(out);
        run.err = ReadFile(err);
        return run;
    }

    // Images beside the manifest; the manifest names them relative to itself.
    std::string WriteSample()
    {
        // The sample covers the variations a manifest allows: a comment, a blank line, a value
        // with a blank in it, two boards, a hexadecimal and a decimal flash offset, and a last
        // image line with neither name nor offset that ends in CR LF. A count of 12 with three
        // images leaves nine table entries absent.
        WriteFile(dir_ / "uImage", kernel_);
        WriteFile(dir_ / "app.cramfs", program_);
        WriteFile(dir_ / "config.tar", config_);
        const std::string manifest = dir_ / "Program.manifest";
        WriteFile(manifest,
                  "# recorder firmware, board 7\n"
                  "inner   V7.1.0.3_B240101\n"
                  "second  build 42\n"
                  "public  V7.1.0.3\n"
                  "\n"
                  "board   NVR7-8CH\n"
                  "board   NVR7-16CH\n"
                  "count   12\n"
                  "image 0  uImage     kernel  0x00100000\n"
                  "image 1  app.cramfs program 6291456\n"
                  "image 4  config.tar\r\n");
        return manifest;
    }

    // Formats a number as list and the checksum lines print it, in lower case and padded to eight
    // digits: 5000 becomes 0x00001388.
    static std::string Hex(uint32_t v)
    {
        char text[16];
        std::snprintf(text, sizeof(text), "0x%08" PRIx32, v);
        return text;
    }

    // Must stay the first member: package_ is initialised from it, and members are initialised in
    // the order they are declared.
    TempDir dir_;
    std::string package_ = dir_ / "Program.bin";
    const std::string kernel_ = RandomBytes(5000, 1);
    // The sizes are no round numbers, so the images that follow start at unaligned offsets. The
    // 600001 bytes of the program also make the package much larger than its head and table.
    const std::string program_ = RandomBytes(600001, 2);
    const std::string config_ = RandomBytes(7, 3);
};

// Follows one package through create, list, verify and extract. The offsets expected from list
// come from the layout: the table of 12 entries ends at 2052 + 12 * 144 = 3780 and data starts at
// 4096 (0x1000). The kernel's 5000 bytes put the program at 9096 (0x2388), and its 600001 bytes
// put the archive at 609097 (0x94b49).
TEST_F(FwpkgTest, CreatedPackageListsVerifiesAndExtractsByteIdentical)
{
    const ToolRun create = Fwpkg({"create", WriteSample(), package_});
    ASSERT_EQ(create.status, 0) << create.err;
    const std::string file = ReadFile(package_);
    // The expected checksum is worked out by a test helper from the finished file and not read
    // from fwpkg's output, so the three commands are held to a value that none of them supplied.
    const uint32_t crc = update_test::OracleFileCrc(file);
    const std::string crcText = std::to_string(crc) + " (" + Hex(crc) + ")";
    EXPECT_EQ(create.out, package_ + ": 12 entries, " + std::to_string(file.size()) + " bytes, checksum " + crcText + "\n");
    EXPECT_EQ(create.err, "");

    const ToolRun list = Fwpkg({"list", package_});
    EXPECT_EQ(list.status, 0) << list.err;
    // The plain literals are wrapped in std::string because every element of the braced list must
    // have one type for the loop to deduce it. Each line is searched for on its own, so a failure
    // names the missing line and then shows the whole listing.
    for (const std::string& line : {
             "version head: \"V7.1.0.3_B240101$build 42$V7.1.0.3$" + std::to_string(crc) + "\"\n",
             std::string("  inner version   V7.1.0.3_B240101\n"),
             std::string("  second field    build 42\n"),
             std::string("  public version  V7.1.0.3\n"),
             "  checksum field  " + std::to_string(crc) + "\n",
             std::string("compatible boards: 2\n   0 NVR7-8CH\n   1 NVR7-16CH\n"),
             std::string("sub-images: 12 table entries\n"),
             std::string("      0       5000 0x00001000 0x00100000 0x00000000  kernel\n"),
             std::string("      1     600001 0x00002388 0x00600000 0x00000000  program\n"),
             std::string("      3     absent\n"),
             std::string("      4          7 0x00094b49 0x00000000 0x00000000  config.tar\n"),
             "checksum: stored " + crcText + ", computed " + crcText + ": agree\n",
         })
        EXPECT_NE(list.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << list.out;

    // An unsigned package still verifies with status 0 when no key is given, but the output has to
    // say that there is no signature.
    const ToolRun verify = Fwpkg({"verify", package_});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out,
              package_ + ".sig: none, the package is not signed\n" + package_ + ": OK, checksum " + crcText + "\n");

    // Pointers avoid copying the image contents. The three indexes are the entries in use, and
    // index 4 shows that extraction goes by table index and not by the order of the images.
    const std::pair<const char*, const std::string*> images[] = {{"0", &kernel_}, {"1", &program_}, {"4", &config_}};
    for (const auto& [index, data] : images) {
        const std::string out = dir_ / "extracted";
        const ToolRun extract = Fwpkg({"extract", package_, index, out});
        EXPECT_EQ(extract.status, 0) << extract.err;
        // Compared inside EXPECT_TRUE so that a mismatch reports the index and does not print
        // hundreds of thousands of binary bytes. All three extractions use the same output path,
        // so each one also has to replace the file before it.
        EXPECT_TRUE(ReadFile(out) == *data) << "index " << index;
    }
}

// A single flipped bit in image data must be noticed by both commands that read the whole package,
// each in its own way: verify gives an error and no OK line, while list still prints its listing,
// marks the checksum as different and exits with 1.
TEST_F(FwpkgTest, CorruptedByteFailsVerification)
{
    ASSERT_EQ(Fwpkg({"create", WriteSample(), package_}).status, 0);
    std::string file = ReadFile(package_);
    // Data starts at 4096 and the kernel is 5000 bytes long, so offset 5000 is byte 904 of the
    // kernel, inside the checksummed region. The exclusive or guarantees that the byte really
    // changes.
    file[5000] ^= 0x01;
    WriteFile(package_, file);

    const ToolRun verify = Fwpkg({"verify", package_});
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.out.find(": OK"), std::string::npos) << verify.out;
    EXPECT_NE(verify.err.find("fwpkg: " + package_ + ": the stored checksum"), std::string::npos) << verify.err;
    const ToolRun list = Fwpkg({"list", package_});
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.out.find(": DIFFER\n"), std::string::npos) << list.out;
}

// Every content error names the manifest and, where one line says it, that
// line; no package is made.
TEST_F(FwpkgTest, WrongManifestsGetTheirLineAndNoPackage)
{
    // Called only for the image files it leaves beside the manifest; the cases below write their
    // own manifest and refer to uImage and config.tar.
    WriteSample();
    const std::string head = "inner V1\npublic V2\nboard NVR\n"; // lines 1 to 3
    const std::string over = std::string(1000, 'a') + "\nboard " + std::string(800, 'b');
    std::string boards65;
    for (int i = 0; i < 65; ++i)
        boards65 += "board B" + std::to_string(i) + "\n";
    // Each manifest has one error, and the expected line is the one to correct; blank lines and
    // comment lines count too. The version head case adds up as 128 for the inner version, nothing
    // for the second field, 128 for the public version, three separators and ten digits reserved
    // for the checksum: 269 characters. The checksum is counted at its longest because its value
    // is not known while the manifest is read.
    struct Case {
        const char* what;
        std::string manifest;
        unsigned line; // 0: the manifest as a whole
        std::string message;
    } const cases[] = {
        {"missing image file", head + "image 0 nothere.img\n", 4,
         "sub-image 0 (nothere.img): cannot read " + (dir_ / "nothere.img") + ": No such file or directory"},
        {"image that is a directory", head + "\nimage 0 .\n", 5, "sub-image 0 (.): " + (dir_ / ".") + " is not a regular file"},
        {"index past the table", head + "count 4\nimage 4 uImage\n", 5, "sub-image 4 (uImage) is past the end of the table of 4 entries"},
        {"duplicate index", head + "image 1 uImage\n# again\nimage 1 config.tar\n", 6, "sub-image index 1 is given twice"},
        {"name too long", head + "image 0 uImage " + std::string(128, 'n') + "\n", 4,
         "sub-image 0 (" + std::string(128, 'n') + "): the name is 128 characters; at most 127"},
        {"count too large", head + "count 65537\nimage 0 uImage\n", 4, "a table of 65537 entries; fwpkg builds at most 65536"},
        {"head without fields", "board NVR\nimage 0 uImage\n", 0, "the version head needs an inner version"},
        {"inner version too long", "inner " + std::string(129, 'i') + "\npublic V2\nboard NVR\nimage 0 uImage\n", 1,
         "an inner version \"" + std::string(129, 'i') + "\" is 129 characters; at most 128"},
        {"dollar in the public version", head.substr(0, 9) + "public V$2\nboard NVR\nimage 0 uImage\n", 2,
         "a public version \"V$2\" contains \"$\", the field separator"},
        {"head over 255", "inner " + std::string(128, 'i') + "\npublic " + std::string(128, 'p') + "\nboard NVR\nimage 0 uImage\n", 2,
         "the version head would be 269 characters; it holds at most 255"},
        {"board list over 1791", "inner V1\npublic V2\nboard " + over + "\nimage 0 uImage\n", 4,
         "the board list is 1801 characters; it holds at most 1791"},
        {"65 boards", "inner V1\npublic V2\n" + boards65 + "image 0 uImage\n", 67,
         "65 compatible boards; the updater examines only the first 64"},
        {"board with a dollar", "inner V1\npublic V2\nboard A\nboard B$C\nimage 0 uImage\n", 4,
         "board \"B$C\" contains \"$\", the separator"},
        {"no board", "inner V1\npublic V2\nimage 0 uImage\n", 0, "no \"board\" line: the package would fit no board"},
        {"head field without value", "inner\n", 1, "\"inner\" needs a value"},
        {"unknown key", head + "flash 0\n", 4, "unknown key \"flash\" (inner, second, public, board, count, image)"},
        {"bad index", head + "image one uImage\n", 4, "bad sub-image index \"one\""},
        {"bad flash offset", head + "image 0 uImage kernel 0x10000000000\n", 4, "bad flash offset \"0x10000000000\""},
        {"image without a file", head + "image 0\n", 4, "\"image\" takes <index> <file> [<name> [<flash offset>]]"},
        {"zero count", head + "count 0\n", 4, "\"count\" needs a number of table entries above 0, not \"0\""},
        {"key twice", head + "public V3\n", 4, "\"public\" is given twice (first on line 2)"},
        {"no image", head, 0, "the sub-image table needs at least one entry"},
    };
    const std::string manifest = dir_ / "bad.manifest";
    for (const Case& c : cases) {
        WriteFile(manifest, c.manifest);
        const ToolRun run = Fwpkg({"create", manifest, package_});
        EXPECT_EQ(run.status, 1) << c.what;
        const std::string place = c.line != 0 ? manifest + ":" + std::to_string(c.line) : manifest;
        // Compared whole and not searched, so a second message for the same mistake would fail the
        // case too.
        EXPECT_EQ(run.err, "fwpkg: " + place + ": " + c.message + "\n") << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        // The package path is shared by all cases and no case may create it, so a file left by one
        // would also fail those after it.
        EXPECT_NE(access(package_.c_str(), F_OK), 0) << c.what;
    }
    // A manifest that cannot be opened is reported differently from one with wrong content: the
    // message gives the system's reason and has no line prefix.
    const ToolRun missing = Fwpkg({"create", dir_ / "none.manifest", package_});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "fwpkg: cannot read manifest " + (dir_ / "none.manifest") + ": No such file or directory\n");
}

// Broken packages: a clear message and status 1 from every command.
TEST_F(FwpkgTest, BrokenPackagesAreRefusedByEveryCommand)
{
    package::Manifest m = update_test::SampleManifest();
    // The entry's real data is only 7 bytes. Being last in the file, the false length runs past
    // the end of the file and not into another image. The package is built through the library
    // because fwpkg create takes lengths from the image files.
    m.images[2].fileLength = 1000; // index 4, placed last: claims more than the file holds
    ASSERT_EQ(package::Build(m, package_), "");
    const std::string tooLong = dir_ / "too-long.bin";
    ASSERT_EQ(rename(package_.c_str(), tooLong.c_str()), 0);

    std::string file = ReadFile(tooLong);
    // The count is a little-endian number at 2048, so these bytes read as 0x00010000. The length
    // is passed because the literal contains zero bytes and would otherwise end at the first. The
    // table would run to 2052 + 65536 * 144 = 9439236, the number expected below.
    file.replace(2048, 4, "\x00\x00\x01\x00", 4); // 65536 entries: 9 MiB of table in a small file
    const std::string tablePastEnd = dir_ / "table-past-end.bin";
    WriteFile(tablePastEnd, file);

    m = update_test::SampleManifest();
    // Chosen so that offset plus length passes 32 bits: 4294967040 + 5000 = 4294972040. A sum kept
    // in 32 bits would wrap to 4744 and look like a place inside the file.
    m.images[0].fileOffset = 0xFFFFFF00u; // index 0
    m.images[1].fileOffset = 2100;        // index 1, inside the table
    const std::string hostile = dir_ / "hostile.bin";
    ASSERT_EQ(package::Build(m, hostile), "");

    m = update_test::SampleManifest();
    // Given a complete version head, the builder writes it as it stands, without adding a
    // checksum. This one has three fields, so there is none to compare with.
    m.versionHead = "V1$x$V2";
    const std::string noCrc = dir_ / "no-crc.bin";
    ASSERT_EQ(package::Build(m, noCrc), "");
    const std::string empty = dir_ / "empty.bin";
    WriteFile(empty, "");
    const std::string missing = dir_ / "missing.bin";

    // The problem is searched for within standard error because one package can have several: the
    // same file with two bad offsets appears in two rows, once for each entry.
    struct Case {
        std::string package;
        std::string problem;
    } const cases[] = {
        {tooLong, "entry 4 (config.tar) ends at"},
        {hostile, "entry 0 (uImage) ends at 4294972040, past the 4 GiB a 32-bit offset reaches"},
        {hostile, "entry 1 (app.cramfs) starts at 2100, inside the head or the table (data starts at 4096)"},
        {tablePastEnd, "the table of 65536 entries ends at 9439236, past the end of the file"},
        {noCrc, "the version head has 3 field(s); the checksum is the 4th"},
        {empty, "the file ends before the sub-image count at 2048"},
        {missing, "cannot open " + missing + ": No such file or directory"},
    };
    for (const Case& c : cases)
        for (const char* command : {"verify", "list"}) {
            const ToolRun run = Fwpkg({command, c.package});
            EXPECT_EQ(run.status, 1) << command << " " << c.package;
            EXPECT_NE(run.err.find(c.problem), std::string::npos) << command << " " << c.package << ": " << run.err;
        }
    // Without a stored checksum, list still computes one and shows it, so the listing stays useful
    // for a package that fails.
    EXPECT_NE(Fwpkg({"list", noCrc}).out.find("checksum: stored none, computed "), std::string::npos);

    const std::string out = dir_ / "out";
    // Extraction needs a readable table and one sound entry, so these cases fail on the entry
    // asked for or on its index, not on the package as a whole. The word -1 has to be refused as
    // text; turned into an unsigned number it would be a very large index.
    struct ExtractCase {
        std::string package;
        const char* index;
        std::string message;
    } const extracts[] = {
        {tooLong, "4", "sub-image 4 (config.tar) ends at"},
        {tooLong, "12", "index 12 is past the end of the table (12 entries)"},
        {tooLong, "3", "sub-image 3 is absent (length 0)"},
        {hostile, "1", "sub-image 1 (app.cramfs) starts at 2100, inside the head or the table"},
        {tooLong, "-1", "bad sub-image index \"-1\""},
        {tooLong, "x", "bad sub-image index \"x\""},
        {tablePastEnd, "0", "the sub-image table cannot be read"},
        {missing, "0", "cannot open " + missing},
    };
    for (const ExtractCase& c : extracts) {
        const ToolRun run = Fwpkg({"extract", c.package, c.index, out});
        EXPECT_EQ(run.status, 1) << c.package << " " << c.index;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.package << " " << c.index << ": " << run.err;
    }
    // What is sound in a broken package can still be taken out.
    EXPECT_EQ(Fwpkg({"extract", tooLong, "1", out}).status, 0);
    // SampleManifest is called again for the expected bytes, so it has to return the same image
    // data on every call.
    EXPECT_TRUE(ReadFile(out) == update_test::SampleManifest().images[1].data);
}

// Output goes to a new file beside the target that is renamed over it: a
// symlink planted at the target or beside it is replaced or left alone, never
// written through, and extract does not write over the package it reads.
TEST_F(FwpkgTest, OutputNeverWritesThroughASymlinkOrOverItsInput)
{
    // The manifest is written before any link is planted, so the links can only meet the tool's
    // own output.
    const std::string manifest = WriteSample();
    const std::string victim = dir_ / "victim";
    WriteFile(victim, "precious");
    // The planted links cover both ways to reach the victim: a plausible name for the temporary
    // file beside the target, and the target itself. The victim's unchanged content after create
    // shows that neither was opened for writing.
    ASSERT_EQ(symlink(victim.c_str(), (package_ + ".partial").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), package_.c_str()), 0);
    const ToolRun create = Fwpkg({"create", manifest, package_});
    EXPECT_EQ(create.status, 0) << create.err;
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_EQ(Fwpkg({"verify", package_}).status, 0) << "the symlink was replaced by the package";

    const std::string link = dir_ / "kernel.img";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    const ToolRun extract = Fwpkg({"extract", package_, "0", link});
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(ReadFile(victim), "precious");
    // Taken with the untouched victim, this shows that the link was replaced by a regular file
    // holding the image; written through the link, the kernel would have ended up in the victim.
    EXPECT_TRUE(ReadFile(link) == kernel_);

    const std::string before = ReadFile(package_);
    const std::string alias = dir_ / "alias.bin";
    ASSERT_EQ(symlink(package_.c_str(), alias.c_str()), 0);
    // The second name reaches the package through a symlink, so comparing path texts would not be
    // enough to recognise it. The message repeats the output name as the user gave it, and the
    // package must be byte for byte what it was.
    for (const std::string& out : {package_, alias}) {
        const ToolRun self = Fwpkg({"extract", package_, "0", out});
        EXPECT_EQ(self.status, 1);
        EXPECT_EQ(self.err, "fwpkg: " + out + " is the package " + package_ + " itself; extract to another file\n");
        EXPECT_TRUE(ReadFile(package_) == before);
    }
    // access follows the link, so this holds only while both the link and its victim exist. A tool
    // that used this name as its temporary file would have renamed it away.
    EXPECT_EQ(access((package_ + ".partial").c_str(), F_OK), 0) << "the planted link is left alone";
}

// A request for help wins over everything else on the command line: the second case lacks the
// package that verify needs, and the third names a file that does not exist. Help goes to standard
// output, while the same usage text after a mistake goes to standard error.
TEST_F(FwpkgTest, HelpIsAnAnswerNotAnError)
{
    // The first element spells out its type so that the loop can deduce it; the later ones may
    // then be bare braces.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"verify", "--help"}, {"list", "x", "--help"}}) {
        const ToolRun help = Fwpkg(args);
        EXPECT_EQ(help.status, 0);
        // Searching backwards from position 0 can only match at the very start, so this tests that
        // the output begins with the usage.
        EXPECT_EQ(help.out.rfind(kUsage, 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
    }
}

// Exit status 2, the reason first and then the usage on standard error,
// nothing on standard output.
TEST_F(FwpkgTest, WrongCommandLinesShowTheReasonAndTheUsage)
{
    // The real package makes the option the only thing wrong in the cases that name it. Other
    // cases use names such as k.pem or m that do not exist: the command line must be refused with
    // status 2 before any file is opened, since a missing file would give status 1.
    ASSERT_EQ(Fwpkg({"create", WriteSample(), package_}).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    } const cases[] = {
        {{}, "no command"},
        {{"pack", "a", "b"}, "unknown command \"pack\""},
        {{"list"}, "list takes 1 file or index argument(s), not 0"},
        {{"extract", "p", "0"}, "extract takes 3 file or index argument(s), not 2"},
        {{"verify", "--key"}, "--key needs a key file"},
        {{"verify", package_, "--key"}, "--key needs a key file"},
        {{"verify", "--key", "k.pem"}, "verify takes 1 file or index argument(s), not 0"},
        {{"verify", "--bogus", package_}, "unknown option --bogus"},
        {{"list", "--key", "k.pem", package_}, "list takes no --key"},
        {{"create", "--json", "m", package_}, "create takes no --json"},
        {{"verify", "--board", "7", "--board", "7", package_}, "--board is given twice"},
        {{"verify", "--board", "x7", package_}, "--board takes a board number, not \"x7\""},
        {{"verify", "--board", "-1", package_}, "--board takes a board number, not \"-1\""},
        {{"verify", "--board", "9", package_}, "the updater has no layout for board 9 (it has boards 0 to 8)"},
        {{"sign", package_}, "sign needs --key"},
        {{"create", "--board", "12", "m", package_}, "the updater has no layout for board 12 (it has boards 0 to 8)"},
        {{"verify", "--board-type", "", package_}, "--board-type needs a board type, not an empty word"},
        {{"verify", package_, "--board-type"}, "--board-type needs a board type"},
        {{"list", "--board-type", "X", package_}, "list takes no --board-type"},
        {{"verify", "--pass", "env:P", package_}, "verify takes no --pass"},
        {{"sign", "--key", "k", "--pass", "pass:secret", package_},
         "--pass pass:... would show the passphrase to every user of this machine; give it with env:VAR or file:PATH"},
        {{"sign", "--key", "k", "--pass", "stdin", package_}, "--pass takes env:VAR or file:PATH, not \"stdin\""},
        {{"sign", "--key", "k", "--pass", "env:", package_}, "--pass takes env:VAR or file:PATH, not \"env:\""},
    };
    for (const Case& c : cases) {
        const ToolRun run = Fwpkg(c.args);
        EXPECT_EQ(run.status, 2) << c.reason;
        // Only the beginning is compared, the reason followed by the usage's first line, so the
        // rest of the usage can change without touching these cases.
        EXPECT_EQ(run.err.rfind("fwpkg: " + c.reason + "\n" + kUsage, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "") << c.reason;
    }
    // "--" ends the options: a file of that name is a file.
    EXPECT_EQ(Fwpkg({"verify", "--", "--board"}).err, "fwpkg: cannot open --board: No such file or directory\n");
    // A key named but empty is a key that cannot be read, never a check left out.
    const ToolRun emptyKey = Fwpkg({"verify", "--key", "", package_});
    EXPECT_EQ(emptyKey.status, 1);
    EXPECT_EQ(emptyKey.out, "");
    EXPECT_NE(emptyKey.err.find("fwpkg: cannot read key "), std::string::npos) << emptyKey.err;
}

// ---- the board check --------------------------------------------------------

// The lines of the README that a reader runs or is shown, as they stand there.
struct ReadmeExample {
    std::vector<std::pair<std::string, size_t>> images; // from "head -c SIZE /dev/urandom >DIR/NAME"
    std::string manifest;                                // the here-document's lines
    std::vector<std::string> shownPlacements;            // the output shown under the commands
    std::vector<std::string> shownTypes;                 // its board type lines
    std::string versionFile;                             // the /.version shown
};

ReadmeExample ReadReadmeExample()
{
    // Reads the README line by line and picks lines by their exact indentation and wording. A
    // reworded line is passed over without an error, so the test that uses the result must first
    // check that the parts it needs were found.
    std::istringstream in(ReadFile(FWPKG_README));
    ReadmeExample ex;
    bool inManifest = false;
    const std::string indent = "    ";
    for (std::string line; std::getline(in, line);) {
        // Inside the here-document each line belongs to the manifest, including those that look
        // like commands, until the indented EOF. The indentation is removed as the README's reader
        // would do; a line without it, such as a blank one, is kept whole.
        if (inManifest) {
            if (line == indent + "EOF")
                inManifest = false;
            else
                ex.manifest += line.substr(line.compare(0, indent.size(), indent) == 0 ? indent.size() : 0) + "\n";
            continue;
        }
        size_t size = 0;
        char name[128] = {};
        // Both conversions must succeed for the line to count as an image. The width of 127 leaves
        // room for the terminating zero in name, whose size must change along with it.
        if (std::sscanf(line.c_str(), "    head -c %zu /dev/urandom >build-release/example/%127s", &size, name) == 2)
            ex.images.emplace_back(name, size);
        else if (line == indent + "cat >build-release/example/Program.manifest <<'EOF'")
            inManifest = true;
        else if (line.rfind(indent + "  sub-image ", 0) == 0)
            ex.shownPlacements.push_back(line.substr(indent.size() + 2));
        else if (line.rfind(indent + "  board type ", 0) == 0)
            ex.shownTypes.push_back(line.substr(indent.size() + 2));
        else if (line.rfind(indent + "PUB:", 0) == 0 || line.rfind(indent + "INN:", 0) == 0 ||
                 line.rfind(indent + "BUILD:", 0) == 0)
            ex.versionFile += line.substr(indent.size()) + "\n";
    }
    return ex;
}

// The value of a manifest or version file key: the rest of its line.
std::string Field(const std::string& text, const std::string& key)
{
    // The first line that begins with key wins, so of several board lines the first is returned.
    // The key is matched as a prefix and not as a word. A missing key and a key without a value
    // both give an empty string, which callers have to tell apart where it matters.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) {
            const size_t value = line.find_first_not_of(" \t", key.size());
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    return std::string();
}

// tools/README.md's board 7 package, built from the README's own lines: it
// fits board 7, every image lands where the README shows it, and the
// recorder with the README's /.version admits its version.
TEST_F(FwpkgTest, ReadmeExampleIsABoard7PackageTheRecorderAdmits)
{
    // These checks come first because an empty example would let the loops below pass without
    // comparing anything.
    const ReadmeExample ex = ReadReadmeExample();
    ASSERT_FALSE(ex.images.empty());
    ASSERT_NE(ex.manifest.find("\nimage "), std::string::npos) << ex.manifest;
    // Only the sizes matter, as the README fills these files from /dev/urandom. Using the size as
    // the second argument gives images of different sizes their own repeatable content.
    for (const auto& [name, size] : ex.images)
        WriteFile(dir_ / name, RandomBytes(size, static_cast<uint32_t>(size)));
    WriteFile(dir_ / "Program.manifest", ex.manifest);

    const ToolRun create = Fwpkg({"create", "--board", "7", dir_ / "Program.manifest", package_});
    ASSERT_EQ(create.status, 0) << create.err;
    // The board type is the manifest's own first board line, so the README cannot show a type that
    // its package does not list.
    const ToolRun verify = Fwpkg({"verify", "--board", "7", "--board-type", Field(ex.manifest, "board"), package_});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.err, "");
    EXPECT_NE(verify.out.find(", fits board 7, admitted by every board type given\n"), std::string::npos) << verify.out;
    // Equal counts make sure that the README shows a placement for every image; the loop below
    // would not notice one left out.
    ASSERT_EQ(ex.shownPlacements.size(), ex.images.size());
    ASSERT_FALSE(ex.shownTypes.empty());
    // The newline on each side makes this a match of a whole output line, so a README line that is
    // only part of the real one fails.
    for (const std::string& shown : ex.shownTypes)
        EXPECT_NE(verify.out.find("\n  " + shown + "\n"), std::string::npos) << "README shows: " << shown << "\nfwpkg says:\n"
                                                                            << verify.out;
    for (const std::string& shown : ex.shownPlacements)
        EXPECT_NE(verify.out.find("\n  " + shown + "\n"), std::string::npos) << "README shows: " << shown << "\nfwpkg says:\n"
                                                                            << verify.out;
    // Board 7 writes the kernel through its kernel partition.
    EXPECT_NE(verify.out.find("(uImage, 1500000 bytes): kernel, /dev/mtd4 \"kernel\""), std::string::npos) << verify.out;

    const std::string pub = Field(ex.manifest, "public");
    const std::string installed = Field(ex.versionFile, "PUB:");
    ASSERT_FALSE(installed.empty()) << ex.versionFile;
    // The result 1 is expected with the package's public version first and the installed one
    // second: the package has to be the newer of the two. Swapping the arguments would turn the
    // meaning around.
    EXPECT_EQ(UPDATE_CompareVersion(pub.c_str(), installed.c_str()), 1) << pub << " against " << installed;
}

// Built packages against boards of each kind: board 7 (NAND, slaves), board 0
// (NAND, no slaves), board 3 (NOR: flash ranges).
TEST_F(FwpkgTest, BoardCheckShowsEachPartitionAndRefusesWhatTheBoardCannotTake)
{
    // The fields are given by position, so a change to the order of the members of SubImage has to
    // be followed here. The name comes from the index, img3 for index 3, which is how the expected
    // messages tell the images apart.
    auto image = [](uint32_t index, size_t size, uint32_t flash = 0) {
        return package::SubImage{index, "img" + std::to_string(index), RandomBytes(size, index), "", flash, 0, {}, {}};
    };
    auto build = [&](const std::string& name, uint32_t count, std::vector<package::SubImage> images) {
        package::Manifest m;
        m.innerVersion = "QMTKX600Q001C02_240301";
        m.pubVersion = "R3120P06";
        m.boards = {"REC-K500-M16@64-B"};
        m.count = count;
        m.images = std::move(images);
        const std::string path = dir_ / name;
        // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot be used in a
        // lambda that returns the path.
        EXPECT_EQ(package::Build(m, path), "") << name;
        return path;
    };
    // Fills ten of the 14 entries that board 7 reads. The boot loader image is exactly as large as
    // its partition, 786432 bytes, so a limit that refuses equality would fail here; the first
    // case below is one byte larger.
    const std::string full = build("full.bin", 14,
                                   {image(0, 786432), image(3, 5000), image(4, 6000), image(5, 7000), image(7, 100),
                                    image(8, 200), image(10, 300), image(11, 400), image(12, 500), image(13, 600)});
    const ToolRun ok = Fwpkg({"verify", "--board", "7", full});
    EXPECT_EQ(ok.status, 0) << ok.err;
    // One line for each kind of destination: a partition, a partition written by flash_tool, a
    // program that is run, an archive that is unpacked, and a partition of the slave.
    for (const char* line : {
             "board 7, NAND flash:\n",
             "  sub-image 0 (img0, 786432 bytes): boot loader, /dev/mtd1 \"uboot\" (786432 bytes)\n",
             "  sub-image 7 (img7, 100 bytes): boot logo, written by flash_tool, /dev/mtd2 \"bootlogo_non.gz\" (524288 bytes)\n",
             "  sub-image 8 (img8, 200 bytes): the package's own updater \"Update.bin\", run from /tmp/busybox\n",
             "  sub-image 10 (img10, 300 bytes): the customisation archive, unpacked into /tmp/oem\n",
             "  sub-image 13 (img13, 600 bytes): slave program, /dev/mtd11 \"program_slave\" (8650752 bytes)\n",
         })
        EXPECT_NE(ok.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << ok.out;

    // Each package breaks one rule of its board, mostly at the edge. The slave program is 0x840001
    // bytes for a partition of 0x840000. The last kernel starts at 0x510000 and is 0x10001 bytes
    // long, so it ends at 0x520001, one byte beyond its range. The packages are all built while
    // this array is set up, so each needs a file name of its own.
    struct Case {
        const char* what;
        uint32_t board;
        std::string package;
        std::string problem;
    } const cases[] = {
        {"one byte over the boot loader partition", 7, build("uboot.bin", 14, {image(0, 786433)}),
         "sub-image 0 (img0, 786433 bytes) does not fit slot uboot: /dev/mtd1 \"uboot\" holds 786432 bytes"},
        {"slave program too large", 7, build("slave.bin", 14, {image(13, 0x840001)}),
         "sub-image 13 (img13, 8650753 bytes) does not fit slot program_slave: /dev/mtd11 \"program_slave\" holds 8650752 bytes"},
        {"a slot the updater never reads", 7, build("logo.bin", 14, {image(1, 10)}),
         "sub-image 1 (img1, 10 bytes) sits in slot logo_zh (/dev/mtd2), slot logo_en (/dev/mtd2), which the updater "
         "of board 7 does not write"},
        {"past every slot", 7, build("past.bin", 15, {image(14, 10)}), "sub-image 14 (img14, 10 bytes) sits in no slot of board 7"},
        {"a table the updater reads past", 7, build("short.bin", 12, {image(3, 10)}),
         "the table has 12 entries; board 7 reads up to index 13 (slot program_slave): give it 14 entries"},
        {"a slave image on a board without slaves", 0, build("noslave.bin", 14, {image(11, 10)}),
         "sub-image 11 (img11, 10 bytes) sits in no slot of board 0"},
        {"a NOR kernel at flash address 0", 3, build("nor0.bin", 14, {image(3, 10)}),
         "sub-image 3 (img3, 10 bytes) at flash address 0x0 does not lie inside slot kernel: \"kernel\" spans 0x220000 to "
         "0x520000"},
        {"a NOR kernel whose last erase block leaves its range", 3, build("norend.bin", 14, {image(3, 0x10001, 0x510000)}),
         "sub-image 3 (img3, 65537 bytes) at flash address 0x510000 does not lie inside slot kernel"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Fwpkg({"verify", "--board", std::to_string(c.board), c.package});
        EXPECT_EQ(run.status, 1) << c.what;
        // The package's name and the problem are matched together, which ties the message to this
        // file. The end is left open, since some rows give only the first part of a longer
        // message.
        EXPECT_NE(run.err.find("fwpkg: " + c.package + ": " + c.problem), std::string::npos) << c.what << ":\n" << run.err;
        EXPECT_EQ(run.out.find(": OK"), std::string::npos) << c.what;
        // Without a board, the same package is sound.
        EXPECT_EQ(Fwpkg({"verify", c.package}).status, 0) << c.what;
    }
    // A NOR board's boot logo is placed by flash_tool, not at the entry's flash address.
    const ToolRun nor =
        Fwpkg({"verify", "--board", "3", build("nor.bin", 14, {image(3, 0x300000, 0x220000), image(7, 0x40000)})});
    // The kernel fills its range exactly, 0x220000 + 0x300000 = 0x520000, and must be taken. The
    // logo's entry has flash address 0, which is refused for the kernel in the cases above but has
    // no bearing here.
    EXPECT_EQ(nor.status, 0) << nor.err;
    EXPECT_NE(nor.out.find("kernel, /dev/mtd4 \"kernel\" (flash 0x220000 to 0x520000)\n"), std::string::npos) << nor.out;
    EXPECT_NE(nor.out.find("boot logo, written by flash_tool, /dev/mtd2 \"bootlogo_non.gz\" (262144 bytes)\n"),
              std::string::npos)
        << nor.out;
}

// ---- list --json ---------------------------------------------------------------

// Python's json module reads what list --json prints; the values it finds are
// printed one a line.
std::string JsonValues(const std::string& json, const std::string& expressions)
{
    // The script evaluates each argument as a Python expression with the parsed document in d. The
    // expressions go into the command as they are, so the caller has to put each in single quotes
    // for the shell.
    const std::string script = "import json,sys\nd=json.load(open(sys.argv[1]))\nfor e in sys.argv[2:]: print(eval(e))\n";
    // A directory of its own keeps these helper files away from the package and captures of the
    // calling test.
    TempDir dir;
    WriteFile(dir / "d.json", json);
    WriteFile(dir / "p.py", script);
    // Standard error is joined to the output, so when the JSON does not parse or a key is missing,
    // Python's message appears in the failed comparison. For this reason the exit status of the
    // command is not looked at.
    const std::string cmd = "python3 " + (dir / "p.py") + " " + (dir / "d.json") + " " + expressions + " >" + (dir / "out") + " 2>&1";
    std::system(cmd.c_str());
    return ReadFile(dir / "out");
}

TEST_F(FwpkgTest, ListJsonIsJsonThatKeepsEveryByte)
{
    // Skipped and not failed where Python is missing, so the suite still runs on a machine without
    // it.
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs python3 to read the JSON";
    package::Manifest m = update_test::SampleManifest();
    // The name holds characters that JSON must escape, a quote, a backslash, a newline and an
    // escape character, and the byte 0xe9, which is not valid UTF-8 here. The end is a separate
    // string because its first letter is a hexadecimal digit and would otherwise be read as part
    // of the \xe9 escape.
    m.images[0].name = std::string("k\"\\\n\x1b\xe9") + "end";
    ASSERT_EQ(package::Build(m, package_), "");
    const ToolRun list = Fwpkg({"list", "--json", package_});
    EXPECT_EQ(list.status, 0) << list.err;
    const uint32_t crc = update_test::OracleFileCrc(ReadFile(package_));
    // Encoding the name as Latin-1 turns each code point below 256 back into one byte, so the
    // printed hex shows whether every byte of the name came through: 0xe9 must have been written
    // as U+00E9.
    EXPECT_EQ(JsonValues(list.out, "'d[\"sub_images\"][0][\"name\"].encode(\"latin-1\").hex()' 'd[\"count\"]' "
                                   "'d[\"public_version\"]' 'd[\"boards\"]' 'd[\"sub_images\"][4][\"length\"]' "
                                   "'d[\"sub_images\"][2][\"present\"]' 'd[\"checksum\"][\"computed\"]' "
                                   "'d[\"checksum\"][\"stored\"]' 'd[\"sound\"]' 'd[\"sub_images\"][1][\"flash_offset\"]'"),
              "6b225c0a1be9656e64\n12\nV7.1.0.3\n['NVR7-8CH', 'NVR7-16CH']\n7\nFalse\n" + std::to_string(crc) + "\n" +
                  std::to_string(crc) + "\nTrue\n6291456\n");

    // A broken package is still listed as JSON, with its problems.
    std::string file = ReadFile(package_);
    // The same offset as in the corruption test: it lies in the first image's data, so the stored
    // checksum no longer agrees.
    file[5000] ^= 0x01;
    WriteFile(package_, file);
    const ToolRun broken = Fwpkg({"list", "--json", package_});
    EXPECT_EQ(broken.status, 1);
    // The problem text is cut to its first 19 characters, the length of the expected phrase,
    // because what follows depends on the checksum values.
    EXPECT_EQ(JsonValues(broken.out, "'d[\"schema\"]' 'd[\"sound\"]' 'len(d[\"problems\"])' "
                                     "'d[\"problems\"][0][\"code\"]' 'd[\"problems\"][0][\"text\"][:19]'"),
              "fwpkg/2\nFalse\n1\nchecksum-mismatch\nthe stored checksum\n");
    // With a single field the public version and the checksum are missing. They have to appear as
    // null, which Python prints as None, and not as empty strings or as keys left out.
    m.versionHead = "only one field";
    ASSERT_EQ(package::Build(m, package_), "");
    EXPECT_EQ(JsonValues(Fwpkg({"list", "--json", package_}).out, "'d[\"inner_version\"]' 'd[\"public_version\"]' "
                                                                    "'d[\"checksum\"][\"stored\"]'"),
              "only one field\nNone\nNone\n");
}

} // namespace

// Keys are made here with the openssl program, which also checks what fwpkg
// signs and computes the key ids fwpkg prints.
class FwpkgKeyTest : public FwpkgTest {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests of this class can call
    // openssl without checking for it again.
    void SetUp() override
    {
        if (std::system("command -v openssl >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs the openssl program";
    }

    // NAME.pem (private, encrypted with a passphrase when given) and NAME.pub.
    void MakeKey(const std::string& name, const std::string& curve, const std::string& passphrase = std::string())
    {
        // Makes the pair with two openssl commands, the second deriving the public half from the
        // first one's file. The passphrase variable is set before each of them because such an
        // assignment holds for one command only. Without a passphrase both options are left out
        // and the private key is stored unencrypted.
        const std::string priv = dir_ / (name + ".pem");
        const std::string cipher = passphrase.empty() ? "" : " -aes-256-cbc -pass env:FWPKG_TEST_MAKE_PASS";
        const std::string cmd = "FWPKG_TEST_MAKE_PASS=" + std::string(UPDATE_ShellQuote(passphrase.c_str()).c_str()) +
                                " openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:" + curve + cipher + " -out '" +
                                priv + "' 2>/dev/null && FWPKG_TEST_MAKE_PASS=" +
                                UPDATE_ShellQuote(passphrase.c_str()).c_str() + " openssl pkey -in '" + priv + "'" +
                                (passphrase.empty() ? "" : " -passin env:FWPKG_TEST_MAKE_PASS") + " -pubout -out '" +
                                (dir_ / (name + ".pub")) + "'";
        // A failed ASSERT leaves only this function; the calling test goes on and will then fail
        // on the missing key files.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    // The key id as the README says to compute it with openssl.
    std::string OpensslKeyId(const std::string& pub)
    {
        // The id is the first 16 hexadecimal digits, 8 bytes, of the SHA-256 of the public key in
        // DER form. It does not depend on how the PEM text is laid out.
        const std::string out = dir_ / "id";
        const std::string cmd = "openssl pkey -pubin -in '" + pub + "' -outform DER | sha256sum | cut -c1-16 >'" + out + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::string id = ReadFile(out);
        // Drops the newline that cut writes, so the id can be placed inside an expected message.
        return id.substr(0, id.find('\n'));
    }
};

TEST_F(FwpkgKeyTest, SignedPackagesVerifyOnlyWithTheirKeyAndUnchanged)
{
    // Two keys on the right curve separate a wrong key from an unusable one: the second must give
    // a signature mismatch, while the P-384 key must be refused as a key, both for verifying and
    // for signing.
    MakeKey("key", "P-256");
    MakeKey("other", "P-256");
    MakeKey("p384", "P-384");
    const std::string keyId = OpensslKeyId(dir_ / "key.pub");
    ASSERT_EQ(keyId.size(), 16u);
    ASSERT_EQ(Fwpkg({"create", WriteSample(), package_}).status, 0);
    const ToolRun sign = Fwpkg({"sign", "--key", dir_ / "key.pem", package_});
    EXPECT_EQ(sign.status, 0) << sign.err;
    EXPECT_EQ(sign.out, package_ + ".sig: signature of " + package_ + ", key " + keyId + "\n");
    // openssl checks the signature file against the whole package, so fwpkg is not the only judge
    // of its own signatures.
    const std::string check = "openssl dgst -sha256 -verify '" + (dir_ / "key.pub") + "' -signature '" + package_ +
                              ".sig' '" + package_ + "' >/dev/null";
    EXPECT_EQ(std::system(check.c_str()), 0) << "the signature is the standard DER form";

    const ToolRun good = Fwpkg({"verify", "--key", dir_ / "key.pub", package_});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_NE(good.out.find(package_ + ".sig: signature good, key " + keyId + "\n"), std::string::npos) << good.out;
    // A signature that was not checked does not fail the package, but the output must not let it
    // pass for a good one.
    const ToolRun unchecked = Fwpkg({"verify", package_});
    EXPECT_EQ(unchecked.status, 0) << unchecked.err;
    EXPECT_NE(unchecked.out.find(package_ + ".sig: a signature, not checked (give --key)\n"), std::string::npos)
        << unchecked.out;
    const ToolRun other = Fwpkg({"verify", "--key", dir_ / "other.pub", package_});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("Program.bin.sig: signature does not match this package and key " +
                             OpensslKeyId(dir_ / "other.pub") + "\n"),
              std::string::npos)
        << other.err;
    const ToolRun p384Key = Fwpkg({"verify", "--key", dir_ / "p384.pub", package_});
    EXPECT_EQ(p384Key.status, 1);
    EXPECT_NE(p384Key.err.find("p384.pub is not a P-256 public key in PEM form"), std::string::npos) << p384Key.err;

    // The table lies before the checksummed region: a changed entry name
    // passes every other check, and only the signature sees it.
    std::string bytes = ReadFile(package_);
    // The table starts at 2052 with 144 bytes an entry, so this is offset 2629, the second byte of
    // entry 4. Flipping the lowest bit gives another name without touching its length or any
    // number in the entry.
    bytes[2052 + 144 * 4 + 1] ^= 0x01;
    WriteFile(package_, bytes);
    EXPECT_EQ(Fwpkg({"verify", package_}).status, 0);
    EXPECT_EQ(Fwpkg({"verify", "--key", dir_ / "key.pub", package_}).status, 1);
    // This and the P-384 attempt must leave the earlier signature file where it is, since the
    // create that follows is expected to report its removal.
    EXPECT_NE(Fwpkg({"sign", "--key", dir_ / "key.pub", package_}).status, 0) << "a public key cannot sign";
    const ToolRun p384 = Fwpkg({"sign", "--key", dir_ / "p384.pem", package_});
    EXPECT_EQ(p384.status, 1);
    EXPECT_NE(p384.err.find("is not a P-256 private key in PEM form"), std::string::npos) << p384.err;

    // A new package over the signed one takes its signature away, and says so.
    const ToolRun recreate = Fwpkg({"create", WriteSample(), package_});
    EXPECT_EQ(recreate.status, 0) << recreate.err;
    EXPECT_NE(recreate.out.find(package_ + ".sig: removed: it signed the package this one replaced"), std::string::npos)
        << recreate.out;
    // The signature file has to be gone and not merely reported, or the new package would stand
    // beside a signature of the old one. The second create then finds nothing and must stay silent
    // about it.
    EXPECT_NE(access((package_ + ".sig").c_str(), F_OK), 0);
    EXPECT_EQ(Fwpkg({"create", WriteSample(), package_}).out.find("removed"), std::string::npos)
        << "nothing to remove, nothing said";
}

// An encrypted key opens with its passphrase from the environment or a file;
// without one, fwpkg says the key is encrypted instead of waiting on a
// prompt (the runs have no terminal on standard input).
TEST_F(FwpkgKeyTest, EncryptedKeysTakeTheirPassphraseAndNeverPromptWithoutATerminal)
{
    // The passphrase contains a blank, so it also has to survive the shell quoting in MakeKey.
    MakeKey("locked", "P-256", "correct horse");
    ASSERT_EQ(Fwpkg({"create", WriteSample(), package_}).status, 0);
    const std::string locked = dir_ / "locked.pem";
    // The file ends with a newline that is not part of the passphrase; signing from it succeeds
    // only when that newline is left out.
    WriteFile(dir_ / "pass.txt", "correct horse\n");
    WriteFile(dir_ / "wrong.txt", "battery staple\n");
    // Set in the test's own process, from which the tool inherits it through the shell.
    ASSERT_EQ(setenv("FWPKG_TEST_PASS", "correct horse", 1), 0);

    for (const std::string& source : {std::string("env:FWPKG_TEST_PASS"), "file:" + (dir_ / "pass.txt")}) {
        // Removes the signature of the round before, so that the verify below can only succeed
        // with one made from the present source.
        std::remove((package_ + ".sig").c_str());
        const ToolRun sign = Fwpkg({"sign", "--key", locked, "--pass", source, package_});
        EXPECT_EQ(sign.status, 0) << source << ": " << sign.err;
        EXPECT_EQ(Fwpkg({"verify", "--key", dir_ / "locked.pub", package_}).status, 0) << source;
    }
    // Four ways to fail to open the key: no passphrase at all, a wrong one, a variable that is not
    // set and a file that is not there. Each must say which source was at fault.
    struct Case {
        std::vector<std::string> pass;
        std::string message;
    } const cases[] = {
        {{}, locked + " is encrypted: give its passphrase with --pass env:VAR or --pass file:PATH (standard input is "
                      "not a terminal to ask on)"},
        {{"--pass", "file:" + (dir_ / "wrong.txt")},
         locked + " is encrypted, and the passphrase of --pass file:" + (dir_ / "wrong.txt") + " does not open it"},
        {{"--pass", "env:FWPKG_TEST_UNSET"}, "--pass env:FWPKG_TEST_UNSET: the environment has no FWPKG_TEST_UNSET"},
        {{"--pass", "file:" + (dir_ / "none.txt")},
         "--pass file:" + (dir_ / "none.txt") + ": cannot read " + (dir_ / "none.txt") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"sign", "--key", locked};
        // The passphrase options go between the key and the package; the first case adds none,
        // which is the run that could otherwise wait for an answer.
        args.insert(args.end(), c.pass.begin(), c.pass.end());
        args.push_back(package_);
        const ToolRun run = Fwpkg(args);
        EXPECT_EQ(run.status, 1) << c.message;
        // An exact match also shows that no prompt and no message of the crypto library reached
        // standard error.
        EXPECT_EQ(run.err, "fwpkg: " + c.message + "\n");
    }
    // All tests of a run may share one process, so the variable is taken out again.
    unsetenv("FWPKG_TEST_PASS");
}

// Everything verify finds, as JSON: the schema, the board's placements, the
// board types, the signature with its key id, and problems with their codes.
TEST_F(FwpkgKeyTest, VerifyJsonCarriesEverySectionAndStableProblemCodes)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs python3 to read the JSON";
    MakeKey("key", "P-256");
    MakeKey("other", "P-256");
    ASSERT_EQ(Fwpkg({"create", WriteSample(), package_}).status, 0);
    ASSERT_EQ(Fwpkg({"sign", "--key", dir_ / "key.pem", package_}).status, 0);

    // Checks a type and a key but names no board, so the board value must be null while the type
    // reports its place in the list: NVR7-16CH is the second board line, entry 1.
    const ToolRun good = Fwpkg({"verify", "--json", "--key", dir_ / "key.pub", "--board-type", "NVR7-16CH", package_});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(JsonValues(good.out, "'d[\"schema\"]' 'd[\"sound\"]' 'd[\"board\"]' 'd[\"board_types\"]' "
                                   "'d[\"signature\"][\"good\"]' 'd[\"signature\"][\"key_id\"]' 'd[\"problems\"]'"),
              "fwpkg/2\nTrue\nNone\n[{'type': 'NVR7-16CH', 'admitted': True, 'entry': 1}]\nTrue\n" +
                  OpensslKeyId(dir_ / "key.pub") + "\n[]\n");

    // The sample's table of 12 is short for board 7, and its kernel sits in the boot loader's slot.
    const ToolRun bad = Fwpkg({"verify", "--json", "--key", dir_ / "other.pub", "--board", "7", "--board-type", "NVR9",
                               package_});
    EXPECT_EQ(bad.status, 1);
    // The codes are expected in a fixed order: the table, the images, the board types, the
    // signature. Only the problem about a sub-image has an index, 1 for the program that sits in a
    // logo slot board 7 does not write. The kernel at index 0 is no problem to the check, because
    // its 5000 bytes fit the boot loader partition.
    EXPECT_EQ(JsonValues(bad.out, "'d[\"sound\"]' 'd[\"board\"][\"id\"]' 'd[\"board\"][\"placements\"][0][\"index\"]' "
                                  "'[p[\"code\"] for p in d[\"problems\"]]' "
                                  "'[p.get(\"index\") for p in d[\"problems\"]]' 'd[\"signature\"][\"checked\"]' "
                                  "'d[\"signature\"][\"good\"]'"),
              "False\n7\n0\n['board-table-short', 'image-unused-slot', 'board-type-not-listed', 'signature-mismatch']\n"
              "[None, 1, None, None]\nTrue\nFalse\n");
    // Every problem on standard error too, as in the text form.
    EXPECT_NE(bad.err.find("fwpkg: " + package_ + ": board type \"NVR9\" is not in the board list"), std::string::npos)
        << bad.err;

    // Both commands use one schema name, but list checks no board, so its document has no such key
    // at all, unlike the null that verify gives.
    const ToolRun list = Fwpkg({"list", "--json", package_});
    EXPECT_EQ(JsonValues(list.out, "'d[\"schema\"]' '\"board\" in d'"), "fwpkg/2\nFalse\n");
}

// ---- board types and create --board -------------------------------------------

// What a recorder of each board type does with the package, by the
// recorder's own comparison: 19 characters of each of the first 64 entries.
TEST_F(FwpkgTest, BoardTypesAreComparedAsTheRecordersAdmission)
{
    const std::string long19 = "REC-K500-M16@64-B-X"; // 19 characters
    package::Manifest m = update_test::SampleManifest();
    // Entry 1 shares only its first 19 characters with the type ending in -rev9 below, which is
    // enough to be admitted. The empty last entry must not admit the types that are refused.
    m.boards = {"NVR7-8CH", long19 + "-rev2", "NVR7-16CH", ""};
    ASSERT_EQ(package::Build(m, package_), "");
    // A list the recorder does not read whole, which no builder writes: an
    // entry 65, after 64 the recorder examines.
    std::string list = "NVR7-8CH";
    // Entry 0 is already there and the loop adds entries 1 to 64, so the name appended after it is
    // entry 65.
    for (int i = 1; i < 65; ++i)
        list += "$FILL" + std::to_string(i);
    list += "$LATE-BOARD";
    const std::string late = dir_ / "late.bin";
    std::string file = ReadFile(package_);
    // Overwrites as many bytes as it inserts, so the count at 2048 and everything behind it stay
    // in place. The new list of 458 characters covers the 44 of the old one completely and ends
    // well before 2048.
    file.replace(256, list.size(), list); // the board list is not covered by the checksum
    WriteFile(late, file);

    // The two refused types show that a shorter name is not taken as a prefix of an entry, nor a
    // longer one as an extension of it: below 19 characters the names must be equal.
    struct Case {
        std::string type;
        int status;
        std::string said; // on standard output when admitted, standard error when not
    } const cases[] = {
        {"NVR7-16CH", 0, "  board type \"NVR7-16CH\": admitted by board list entry 2\n"},
        {long19 + "-rev9", 0,
         "  board type \"" + long19 + "-rev9\": admitted by board list entry 1 \"" + long19 +
             "-rev2\" (the recorder compares the first 19 characters)\n"},
        {"NVR7-16", 1, "fwpkg: " + package_ + ": board type \"NVR7-16\" is not in the board list: a recorder of that type "
                                              "refuses the package (exit status 253)\n"},
        {"NVR7-16CHX", 1, "board type \"NVR7-16CHX\" is not in the board list"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Fwpkg({"verify", "--board-type", c.type, package_});
        EXPECT_EQ(run.status, c.status) << c.type << ": " << run.err;
        EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.said), std::string::npos) << c.type << ":\n"
                                                                                      << run.out << run.err;
    }
    // The name is in the list but out of the recorder's reach, so the message has to give its
    // position and not claim that it is missing.
    const ToolRun lateRun = Fwpkg({"verify", "--board-type", "LATE-BOARD", late});
    EXPECT_EQ(lateRun.status, 1);
    EXPECT_NE(lateRun.err.find("fwpkg: " + late + ": board type \"LATE-BOARD\" is board list entry 65, past the first 64 "
                                                  "the recorder examines: a recorder of that type refuses the package "
                                                  "(exit status 253)\n"),
              std::string::npos)
        << lateRun.err;

    // Several types at once: each is answered; one refused fails the check.
    const ToolRun both = Fwpkg({"verify", "--board-type", "NVR7-8CH", "--board-type", "NVR9", package_});
    EXPECT_EQ(both.status, 1);
    EXPECT_NE(both.out.find("board type \"NVR7-8CH\": admitted by board list entry 0\n"), std::string::npos) << both.out;
    EXPECT_NE(both.err.find("board type \"NVR9\" is not in the board list"), std::string::npos) << both.err;
    const ToolRun ok = Fwpkg({"verify", "--board-type", "NVR7-8CH", "--board-type", "NVR7-16CH", package_});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find(": OK, checksum "), std::string::npos);
    EXPECT_NE(ok.out.find(", admitted by every board type given\n"), std::string::npos) << ok.out;
}

// create --board makes only what verify --board takes, and says so in the
// words of verify, at the manifest's line.
TEST_F(FwpkgTest, CreateForABoardRefusesWhatTheBoardCannotTake)
{
    WriteFile(dir_ / "u-boot.bin", RandomBytes(786433, 5)); // one byte over board 7's boot loader partition
    WriteFile(dir_ / "uImage", kernel_);
    const std::string manifest = dir_ / "Program.manifest";
    const std::string head = "inner QMTKX600Q001C02_240301\npublic R3120P06\nboard REC-K500-M16@64-B\n";
    WriteFile(manifest, head + "count 14\nimage 0 u-boot.bin\nimage 3 uImage\n");
    const ToolRun create = Fwpkg({"create", "--board", "7", manifest, package_});
    EXPECT_EQ(create.status, 1);
    const std::string words = "sub-image 0 (u-boot.bin, 786433 bytes) does not fit slot uboot: /dev/mtd1 \"uboot\" holds "
                              "786432 bytes";
    // Exactly one problem may be reported: the table has the 14 entries board 7 needs, and the
    // kernel at index 3 is in its proper slot.
    EXPECT_EQ(create.err, "fwpkg: " + manifest + ":5: " + words + "\n");
    EXPECT_NE(access(package_.c_str(), F_OK), 0) << "nothing is made";

    // The same package made without a board: verify --board says the same words.
    ASSERT_EQ(Fwpkg({"create", manifest, package_}).status, 0);
    EXPECT_NE(Fwpkg({"verify", "--board", "7", package_}).err.find("fwpkg: " + package_ + ": " + words + "\n"),
              std::string::npos);

    // A table short for the board is named at the count line; a kernel in a slot board 7 never writes at its own.
    WriteFile(manifest, head + "count 12\nimage 1 uImage\n");
    // Goes to a new path because package_ exists by now. Both problems have to come out of a
    // single run, in the order of their lines, so that a user can correct them together.
    const ToolRun wrong = Fwpkg({"create", "--board", "7", manifest, dir_ / "other.bin"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "fwpkg: " + manifest + ":4: the table has 12 entries; board 7 reads up to index 13 (slot "
                                                "program_slave): give it 14 entries\n"
                                                "fwpkg: " + manifest + ":5: sub-image 1 (uImage, 5000 bytes) sits in slot "
                                                "logo_zh (/dev/mtd2), slot logo_en (/dev/mtd2), which the updater of board 7 "
                                                "does not write\n");

    // The kernel moves to index 3 and the table gets its 14 entries, which answers both messages
    // above. The result replaces the package made earlier without a board.
    WriteFile(manifest, head + "count 14\nimage 3 uImage\n");
    const ToolRun fits = Fwpkg({"create", "--board", "7", manifest, package_});
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_NE(fits.out.find(" bytes, checksum "), std::string::npos);
    EXPECT_NE(fits.out.find(", fits board 7\n"), std::string::npos) << fits.out;
}

TEST_F(FwpkgTest, VersionIsTheUpdatersOwn)
{
    const ToolRun version = Fwpkg({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("fwpkg ") + UPDATE_VERSION + "\n");
    // Like help, the version is answered before the command's arguments are counted: verify has no
    // package here and still prints the same line.
    EXPECT_EQ(Fwpkg({"verify", "--version"}).out, version.out);
}
