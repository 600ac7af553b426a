// fwpkg as its users run it: exit status, messages and the files it makes.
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

struct ToolRun {
    int status = -1; // exit status; -1 when the tool did not exit normally (a crash)
    std::string out;
    std::string err;
};

// Each test gets a directory of its own and runs the real tool in it through the shell.
// WriteSample puts a manifest and its images there, Fwpkg runs one command and returns its status
// and both output streams, and the members keep the image bytes so that a test can compare what
// comes back out of a package.
class FwpkgTest : public ::testing::Test {
protected:
    // Runs the tool once and waits for it. The two streams go to files that the next run
    // overwrites, so they are read into the result before returning, and an earlier ToolRun stays
    // valid after later runs.
    ToolRun Fwpkg(const std::vector<std::string>& args)
    {
        // Every argument is quoted, so that an empty one, a blank or a quote reaches the tool as
        // one unchanged word. The empty key argument in a later test depends on this.
        std::string cmd = UPDATE_ShellQuote(FWPKG_PATH).c_str();
        for (const std::string& arg : args)
            cmd += std::string(" ") + UPDATE_ShellQuote(arg.c_str()).c_str();
        const std::string out = dir_ / "stdout", err = dir_ / "stderr";
        cmd += " >" + out + " 2>" + err;
        const int raw = std::system(cmd.c_str());
        ToolRun run;
        // std::system returns a wait status and not the exit code itself, so it has to be taken
        // apart before it is compared with 0, 1 or 2.
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.out = ReadFile(out);
        run.err = ReadFile(err);
        return run;
    }

    // Images beside the manifest; the manifest names them relative to itself.
    std::string WriteSample()
    {
        WriteFile(dir_ / "uImage", kernel_);
        WriteFile(dir_ / "app.cramfs", program_);
        WriteFile(dir_ / "config.tar", config_);
        const std::string manifest = dir_ / "Program.manifest";
        // The manifest mixes the forms the parser must take: a comment, an empty line, runs of
        // blanks, a value with a blank in it, a flash offset in hexadecimal and one in decimal
        // (6291456 is 0x00600000), an image without a name or an offset, and a last line that ends
        // in CR LF. Indexes 2 and 3 are left out, so the table has absent entries between present
        // ones.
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

    static std::string Hex(uint32_t v)
    {
        // Ten characters and the terminator fit in the buffer. 9096 gives 0x00002388, the form in
        // which the tool prints checksums and offsets.
        char text[16];
        std::snprintf(text, sizeof(text), "0x%08" PRIx32, v);
        return text;
    }

    // Must stay the first member: members are initialised in the order of their declaration, and
    // package_ is built from this directory's path.
    TempDir dir_;
    std::string package_ = dir_ / "Program.bin";
    // The image sizes are uneven on purpose for the offsets expected in the listing: they show
    // that one image starts right where the one before it ends.
    const std::string kernel_ = RandomBytes(5000, 1);
    const std::string program_ = RandomBytes(600001, 2);
    const std::string config_ = RandomBytes(7, 3);
};

// Takes one package through all the commands that read it. The expected texts are built from the
// bytes of the file and a checksum calculated by the test's own helper, so the tool's output is
// never compared with itself.
TEST_F(FwpkgTest, CreatedPackageListsVerifiesAndExtractsByteIdentical)
{
    const ToolRun create = Fwpkg({"create", WriteSample(), package_});
    ASSERT_EQ(create.status, 0) << create.err;
    const std::string file = ReadFile(package_);
    // Calculated from the finished file, which already holds the checksum in its version head. The
    // same value must then appear in the create, list and verify messages.
    const uint32_t crc = update_test::OracleFileCrc(file);
    const std::string crcText = std::to_string(crc) + " (" + Hex(crc) + ")";
    EXPECT_EQ(create.out, package_ + ": 12 entries, " + std::to_string(file.size()) + " bytes, checksum " + crcText + "\n");
    EXPECT_EQ(create.err, "");

    const ToolRun list = Fwpkg({"list", package_});
    EXPECT_EQ(list.status, 0) << list.err;
    // The file offsets follow from the sizes. The table starts at 2052 and 12 entries of 144 bytes
    // end at 3780, so the data starts at 4096 (0x1000). 5000 bytes on is 9096 (0x2388), and 600001
    // bytes after that is 609097 (0x94b49). The literals are wrapped in std::string because the
    // elements of the list must all have one type.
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

    const ToolRun verify = Fwpkg({"verify", package_});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out, package_ + ": OK, checksum " + crcText + "\n");

    const std::pair<const char*, const std::string*> images[] = {{"0", &kernel_}, {"1", &program_}, {"4", &config_}};
    // All three images go to the same output name, so from the second round on extract also has to
    // replace a file that exists. The seven-byte image would show leftovers of the larger one
    // before it.
    for (const auto& [index, data] : images) {
        const std::string out = dir_ / "extracted";
        const ToolRun extract = Fwpkg({"extract", package_, index, out});
        EXPECT_EQ(extract.status, 0) << extract.err;
        EXPECT_TRUE(ReadFile(out) == *data) << "index " << index;
    }
}

TEST_F(FwpkgTest, CorruptedByteFailsVerification)
{
    ASSERT_EQ(Fwpkg({"create", WriteSample(), package_}).status, 0);
    std::string file = ReadFile(package_);
    // The data starts at 4096 and the first image is 5000 bytes long, so byte 5000 lies inside the
    // kernel image. No length or offset changes, which leaves the checksum as the only thing to
    // notice it.
    file[5000] ^= 0x01;
    WriteFile(package_, file);

    const ToolRun verify = Fwpkg({"verify", package_});
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.out, "");
    EXPECT_NE(verify.err.find("fwpkg: " + package_ + ": the stored checksum"), std::string::npos) << verify.err;
    // Unlike verify, list still prints the package's contents, and reports the mismatch both there
    // and in its exit status.
    const ToolRun list = Fwpkg({"list", package_});
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.out.find(": DIFFER\n"), std::string::npos) << list.out;
}

TEST_F(FwpkgTest, WrongManifestsGetAMessageAndNoPackage)
{
    // Only the image files matter here, since the manifests below name uImage and config.tar.
    // Without them many cases would stop at a missing file and not at the mistake they are about.
    WriteSample();
    const std::string head = "inner V1\npublic V2\nboard NVR\n";
    struct Case {
        const char* what;
        std::string manifest;
        // Two of the expected lengths are sums. The head is 128 + 128 characters, three \"$\"
        // separators around an empty second field, and ten digits kept for the checksum: 269. The
        // board list is 1000 + 800 and one separator: 1801. The flash offset 0x10000000000 needs
        // more than 32 bits, and a count of 4 allows the indexes 0 to 3.
        std::string message;
    } const cases[] = {
        {"missing image file", head + "image 0 nothere.img\n", "cannot read " + (dir_ / "nothere.img") + ": No such file or directory"},
        {"index past the table", head + "count 4\nimage 4 uImage\n", "sub-image 4 (uImage) is past the end of the table of 4 entries"},
        {"duplicate index", head + "image 1 uImage\nimage 1 config.tar\n", "sub-image index 1 is given twice"},
        {"head without fields", "board NVR\nimage 0 uImage\n", "the version head needs an inner version"},
        {"head field without value", "inner\n", "line 1: \"inner\" needs a value"},
        {"head over 255", "inner " + std::string(128, 'i') + "\npublic " + std::string(128, 'p') + "\nboard NVR\nimage 0 uImage\n",
         "the version head would be 269 characters; it holds at most 255"},
        {"board list over 1791", "inner V1\npublic V2\nboard " + std::string(1000, 'a') + "\nboard " + std::string(800, 'b') + "\nimage 0 uImage\n",
         "the board list is 1801 characters; it holds at most 1791"},
        {"no board", "inner V1\npublic V2\nimage 0 uImage\n", "no \"board\" line"},
        {"unknown key", head + "flash 0\n", "line 4: unknown key \"flash\""},
        {"bad index", head + "image one uImage\n", "line 4: bad sub-image index \"one\""},
        {"bad flash offset", head + "image 0 uImage kernel 0x10000000000\n", "line 4: bad flash offset"},
        {"zero count", head + "count 0\n", "line 4: \"count\" needs a number of table entries above 0"},
        {"key twice", head + "public V3\n", "line 4: \"public\" is given twice"},
        {"no image", head, "the sub-image table needs at least one entry"},
    };
    const std::string manifest = dir_ / "bad.manifest";
    for (const Case& c : cases) {
        WriteFile(manifest, c.manifest);
        const ToolRun run = Fwpkg({"create", manifest, package_});
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
        // No case may leave a package behind. This also keeps the cases apart, because they all
        // use the same output path.
        EXPECT_NE(access(package_.c_str(), F_OK), 0) << c.what;
    }
    const ToolRun missing = Fwpkg({"create", dir_ / "none.manifest", package_});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "fwpkg: cannot read manifest " + (dir_ / "none.manifest") + ": No such file or directory\n");
}

// Broken packages: a clear message and status 1 from every command.
TEST_F(FwpkgTest, BrokenPackagesAreRefusedByEveryCommand)
{
    package::Manifest m = update_test::SampleManifest();
    // The manifest's claim replaces the real length in the table entry, while the data written
    // stays as it is. As this image is placed last, nothing follows it that could make up the
    // missing bytes.
    m.images[2].fileLength = 1000; // index 4, placed last: claims more than the file holds
    ASSERT_EQ(package::Build(m, package_), "");
    const std::string tooLong = dir_ / "too-long.bin";
    // Moved out of the way because package_ is the fixture's usual output name and this file is
    // used again below, both as a case and as the base of the next one.
    ASSERT_EQ(rename(package_.c_str(), tooLong.c_str()), 0);

    std::string file = ReadFile(tooLong);
    // The count is a little-endian number at 2048, so these bytes read 0x00010000. The length 4 is
    // given because the literal holds zero bytes. 65536 entries of 144 bytes from 2052 on end at
    // 9439236, the number in the expected message.
    file.replace(2048, 4, "\x00\x00\x01\x00", 4); // 65536 entries: 9 MiB of table in a small file
    const std::string tablePastEnd = dir_ / "table-past-end.bin";
    WriteFile(tablePastEnd, file);

    m = update_test::SampleManifest();
    // 0xFFFFFF00 is 4294967040, and 5000 bytes more make 4294972040, past 4294967296. In 32 bits
    // the sum would wrap to a small offset inside the file, so the expected number also shows that
    // the tool adds in a wider type.
    m.images[0].fileOffset = 0xFFFFFF00u; // index 0
    // The table covers 2052 to 3780, so this image would overlap its own table. Both entries are
    // wrong in one package, and the cases expect both to be reported.
    m.images[1].fileOffset = 2100;        // index 1, inside the table
    const std::string hostile = dir_ / "hostile.bin";
    ASSERT_EQ(package::Build(m, hostile), "");

    m = update_test::SampleManifest();
    // Setting the head directly gives it three fields, which leaves no place for the checksum that
    // is expected in the fourth.
    m.versionHead = "V1$x$V2";
    const std::string noCrc = dir_ / "no-crc.bin";
    ASSERT_EQ(package::Build(m, noCrc), "");
    const std::string empty = dir_ / "empty.bin";
    WriteFile(empty, "");
    const std::string missing = dir_ / "missing.bin";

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
            // Both commands must name the same problem on standard error, whatever list still
            // manages to print on standard output.
            const ToolRun run = Fwpkg({command, c.package});
            EXPECT_EQ(run.status, 1) << command << " " << c.package;
            EXPECT_NE(run.err.find(c.problem), std::string::npos) << command << " " << c.package << ": " << run.err;
        }
    // A head without a checksum field does not stop the calculation: list shows the computed value
    // and says that none is stored.
    EXPECT_NE(Fwpkg({"list", noCrc}).out.find("checksum: stored none, computed "), std::string::npos);

    const std::string out = dir_ / "out";
    struct ExtractCase {
        std::string package;
        const char* index;
        // extract looks only at the entry it is asked for, so its messages speak of that
        // sub-image. Index 12 is the first one past a table of 12, index 3 is inside it but has no
        // image, and -1 must be refused as text and not wrap to a large unsigned index.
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
    // Index 1 lies whole inside the file although index 4 of the same package does not.
    EXPECT_TRUE(ReadFile(out) == update_test::SampleManifest().images[1].data);
}

// Output goes to a new file beside the target that is renamed over it: a
// symlink planted at the target or beside it is replaced or left alone, never
// written through, and extract does not write over the package it reads.
TEST_F(FwpkgTest, OutputNeverWritesThroughASymlinkOrOverItsInput)
{
    const std::string manifest = WriteSample();
    const std::string victim = dir_ / "victim";
    WriteFile(victim, "precious");
    // Planted at the obvious name for a temporary file. If create opened it for writing, the bytes
    // would land in the victim.
    ASSERT_EQ(symlink(victim.c_str(), (package_ + ".partial").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), package_.c_str()), 0);
    const ToolRun create = Fwpkg({"create", manifest, package_});
    EXPECT_EQ(create.status, 0) << create.err;
    EXPECT_EQ(ReadFile(victim), "precious");
    // The victim is unchanged and yet this path now reads as a package, so the link itself was
    // replaced by the rename.
    EXPECT_EQ(Fwpkg({"verify", package_}).status, 0) << "the symlink was replaced by the package";

    const std::string link = dir_ / "kernel.img";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    const ToolRun extract = Fwpkg({"extract", package_, "0", link});
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(ReadFile(victim), "precious");
    // Read together with the check before it: had link still pointed to the victim, this would
    // return \"precious\".
    EXPECT_TRUE(ReadFile(link) == kernel_);

    const std::string before = ReadFile(package_);
    const std::string alias = dir_ / "alias.bin";
    ASSERT_EQ(symlink(package_.c_str(), alias.c_str()), 0);
    // The alias has another name but is the same file, so comparing the two path strings would not
    // be enough. The message repeats the path as it was given.
    for (const std::string& out : {package_, alias}) {
        const ToolRun self = Fwpkg({"extract", package_, "0", out});
        EXPECT_EQ(self.status, 1);
        EXPECT_EQ(self.err, "fwpkg: " + out + " is the package " + package_ + " itself; extract to another file\n");
        EXPECT_TRUE(ReadFile(package_) == before);
    }
    // access follows links, so this holds only while the link and the victim behind it both exist.
    EXPECT_EQ(access((package_ + ".partial").c_str(), F_OK), 0) << "the planted link is left alone";
}

TEST_F(FwpkgTest, HelpIsAnAnswerNotAnError)
{
    // The last two lines would be wrong without --help, one lacking its package and one naming a
    // file that does not exist. Help wins over both, wherever it stands.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"verify", "--help"}, {"list", "x", "--help"}}) {
        const ToolRun help = Fwpkg(args);
        EXPECT_EQ(help.status, 0);
        // rfind with position 0 can match only at the start, so this asks whether the text begins
        // with the usage.
        EXPECT_EQ(help.out.rfind("usage: fwpkg create <manifest> <package>\n", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
    }
}

// Exit status 2, the reason first and then the usage on standard error,
// nothing on standard output.
TEST_F(FwpkgTest, WrongCommandLinesShowTheReasonAndTheUsage)
{
    // A real package stands behind the cases that name one, so that their refusal can only come
    // from the command line.
    ASSERT_EQ(Fwpkg({"create", WriteSample(), package_}).status, 0);
    struct Case {
        std::vector<std::string> args;
        // An option takes the next word as its value whatever it looks like: in \"verify --key
        // k.pem\" no file argument is left, and -1 after --board is a bad number and not an
        // unknown option. Names such as \"p\" and \"m\" do not exist, yet the reason is still
        // about the command line, because that is checked before a file is opened.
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
    };
    for (const Case& c : cases) {
        const ToolRun run = Fwpkg(c.args);
        EXPECT_EQ(run.status, 2) << c.reason;
        EXPECT_EQ(run.err.rfind("fwpkg: " + c.reason + "\nusage: fwpkg create <manifest> <package>\n", 0), 0u) << run.err;
        EXPECT_EQ(run.out, "") << c.reason;
    }
    // "--" ends the options: a file of that name is a file.
    EXPECT_EQ(Fwpkg({"verify", "--", "--board"}).err, "fwpkg: cannot open --board: No such file or directory\n");
    // A key named but empty is a key that cannot be read, never a check left out.
    const ToolRun emptyKey = Fwpkg({"verify", "--key", "", package_});
    // Status 1 and not 2: the command line is well formed, and it is the file that fails.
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
    std::string versionFile;                             // the /.version shown
};

// Goes through the README once, line by line. Outside the here-document a line is matched against
// the fixed shapes of the example, and other lines are passed over. The shapes include the
// example's directory, so when the README's wording changes its lines no longer match and the test
// that uses the result fails.
ReadmeExample ReadReadmeExample()
{
    std::istringstream in(ReadFile(FWPKG_README));
    ReadmeExample ex;
    // True between the line that opens the here-document and its EOF. Those lines are taken as
    // manifest text and are not tried against the other patterns.
    bool inManifest = false;
    const std::string indent = "    ";
    for (std::string line; std::getline(in, line);) {
        if (inManifest) {
            if (line == indent + "EOF")
                inManifest = false;
            else
                ex.manifest += line.substr(line.compare(0, indent.size(), indent) == 0 ? indent.size() : 0) + "\n";
            continue;
        }
        size_t size = 0;
        char name[128] = {};
        // Both values must convert for the line to count. The width 127 leaves room for the
        // terminator in name, and a name ends at the first blank.
        if (std::sscanf(line.c_str(), "    head -c %zu /dev/urandom >build-release/example/%127s", &size, name) == 2)
            ex.images.emplace_back(name, size);
        else if (line == indent + "cat >build-release/example/Program.manifest <<'EOF'")
            inManifest = true;
        else if (line.rfind(indent + "  sub-image ", 0) == 0)
            ex.shownPlacements.push_back(line.substr(indent.size() + 2));
        else if (line.rfind(indent + "PUB:", 0) == 0 || line.rfind(indent + "INN:", 0) == 0 ||
                 line.rfind(indent + "BUILD:", 0) == 0)
            ex.versionFile += line.substr(indent.size()) + "\n";
    }
    return ex;
}

// The value of a manifest or version file key: the rest of its line.
std::string Field(const std::string& text, const std::string& key)
{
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
    const ReadmeExample ex = ReadReadmeExample();
    // The README parser reports nothing itself when it finds nothing. These two checks stop the
    // test before it could pass on an empty example.
    ASSERT_FALSE(ex.images.empty());
    ASSERT_NE(ex.manifest.find("\nimage "), std::string::npos) << ex.manifest;
    for (const auto& [name, size] : ex.images)
        WriteFile(dir_ / name, RandomBytes(size, static_cast<uint32_t>(size)));
    WriteFile(dir_ / "Program.manifest", ex.manifest);

    const ToolRun create = Fwpkg({"create", dir_ / "Program.manifest", package_});
    ASSERT_EQ(create.status, 0) << create.err;
    const ToolRun verify = Fwpkg({"verify", "--board", "7", package_});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.err, "");
    EXPECT_NE(verify.out.find(", fits board 7\n"), std::string::npos) << verify.out;
    // Equal counts first, because the loop below looks only at the placements that are shown. An
    // image missing from the README's output would otherwise go unnoticed.
    ASSERT_EQ(ex.shownPlacements.size(), ex.images.size());
    for (const std::string& shown : ex.shownPlacements)
        EXPECT_NE(verify.out.find("\n  " + shown + "\n"), std::string::npos) << "README shows: " << shown << "\nfwpkg says:\n"
                                                                            << verify.out;
    // Board 7 writes the kernel through its kernel partition.
    EXPECT_NE(verify.out.find("(uImage, 1500000 bytes): kernel, /dev/mtd4 \"kernel\""), std::string::npos) << verify.out;

    const std::string pub = Field(ex.manifest, "public");
    const std::string installed = Field(ex.versionFile, "PUB:");
    // Without this a README that lost its PUB: line would be compared as an empty version.
    ASSERT_FALSE(installed.empty()) << ex.versionFile;
    // The order of the arguments matters: the package's public version comes first, the installed
    // one second, and the expected result is 1.
    EXPECT_EQ(UPDATE_CompareVersion(pub.c_str(), installed.c_str()), 1) << pub << " against " << installed;
}

// Built packages against boards of each kind: board 7 (NAND, slaves), board 0
// (NAND, no slaves), board 3 (NOR: flash ranges).
TEST_F(FwpkgTest, BoardCheckShowsEachPartitionAndRefusesWhatTheBoardCannotTake)
{
    auto image = [](uint32_t index, size_t size, uint32_t flash = 0) {
        // The fields are given by position, so they must follow the order of package::SubImage.
        // The name comes from the index, which is how \"img13\" in a message leads back to entry
        // 13.
        return package::SubImage{index, "img" + std::to_string(index), RandomBytes(size, index), "", flash, 0, {}, {}};
    };
    // Writes a package of its own under name and returns the path. The check inside is an EXPECT
    // because an ASSERT returns without a value, which a function that returns a path cannot do.
    auto build = [&](const std::string& name, uint32_t count, std::vector<package::SubImage> images) {
        package::Manifest m;
        m.innerVersion = "QMTKX600Q001C02_240301";
        m.pubVersion = "R3120P06";
        m.boards = {"REC-K500-M16@64-B"};
        m.count = count;
        m.images = std::move(images);
        const std::string path = dir_ / name;
        EXPECT_EQ(package::Build(m, path), "") << name;
        return path;
    };
    // Everything board 7 can take in one package. Image 0 has exactly the 786432 bytes of its
    // partition, so a full partition must be accepted. Index 1 is left out, since the cases below
    // expect it to be refused on this board.
    const std::string full = build("full.bin", 14,
                                   {image(0, 786432), image(3, 5000), image(4, 6000), image(5, 7000), image(7, 100),
                                    image(8, 200), image(10, 300), image(11, 400), image(12, 500), image(13, 600)});
    const ToolRun ok = Fwpkg({"verify", "--board", "7", full});
    EXPECT_EQ(ok.status, 0) << ok.err;
    for (const char* line : {
             "board 7, NAND flash:\n",
             "  sub-image 0 (img0, 786432 bytes): boot loader, /dev/mtd1 \"uboot\" (786432 bytes)\n",
             "  sub-image 7 (img7, 100 bytes): boot logo, written by flash_tool, /dev/mtd2 \"bootlogo_non.gz\" (524288 bytes)\n",
             "  sub-image 8 (img8, 200 bytes): the package's own updater \"Update.bin\", run from /tmp/busybox\n",
             "  sub-image 10 (img10, 300 bytes): the customisation archive, unpacked into /tmp/oem\n",
             "  sub-image 13 (img13, 600 bytes): slave program, /dev/mtd11 \"program_slave\" (8650752 bytes)\n",
         })
        EXPECT_NE(ok.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << ok.out;

    // The packages are built while the array is filled, before the first one is verified, so each
    // needs a file name of its own. The sizes sit just past a limit: 786433 is one byte over the
    // boot loader partition, and 0x840001 is 8650753, one byte over the slave program's. At
    // 0x510000 an image of 0x10001 bytes ends at 0x520001, one byte outside the kernel's range.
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
        EXPECT_NE(run.err.find("fwpkg: " + c.package + ": " + c.problem), std::string::npos) << c.what << ":\n" << run.err;
        // A package that does not fit must not be called OK on standard output, even though its
        // checksum is right.
        EXPECT_EQ(run.out.find(": OK"), std::string::npos) << c.what;
        // Without a board, the same package is sound.
        EXPECT_EQ(Fwpkg({"verify", c.package}).status, 0) << c.what;
    }
    // A NOR board's boot logo is placed by flash_tool, not at the entry's flash address.
    const ToolRun nor =
        Fwpkg({"verify", "--board", "3", build("nor.bin", 14, {image(3, 0x300000, 0x220000), image(7, 0x40000)})});
    // Both images fill their place exactly: 0x220000 + 0x300000 is 0x520000, the end of the
    // kernel's range, and 0x40000 is 262144 bytes, the size of this board's logo partition. The
    // logo's flash address stays 0, which for the kernel is an error in the cases above.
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
    const std::string script = "import json,sys\nd=json.load(open(sys.argv[1]))\nfor e in sys.argv[2:]: print(eval(e))\n";
    TempDir dir;
    WriteFile(dir / "d.json", json);
    WriteFile(dir / "p.py", script);
    // Python's error output goes to the same file, so JSON that does not parse shows up as a
    // traceback in the comparison that fails.
    const std::string cmd = "python3 " + (dir / "p.py") + " " + (dir / "d.json") + " " + expressions + " >" + (dir / "out") + " 2>&1";
    std::system(cmd.c_str());
    return ReadFile(dir / "out");
}

TEST_F(FwpkgTest, ListJsonIsJsonThatKeepsEveryByte)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs python3 to read the JSON";
    package::Manifest m = update_test::SampleManifest();
    // One character of each difficult kind: a quote, a backslash, a line feed, a control byte and
    // a byte that is not valid UTF-8 here. \"end\" is joined on separately because its \"e\" is a
    // hexadecimal digit and would be read as part of the escape before it.
    m.images[0].name = std::string("k\"\\\n\x1b\xe9") + "end";
    ASSERT_EQ(package::Build(m, package_), "");
    const ToolRun list = Fwpkg({"list", "--json", package_});
    EXPECT_EQ(list.status, 0) << list.err;
    const uint32_t crc = update_test::OracleFileCrc(ReadFile(package_));
    // The name is turned back into bytes through latin-1, where character and byte have the same
    // number, so byte e9 has to arrive as U+00E9. The expected 6b225c0a1be9656e64 is the name byte
    // by byte.
    EXPECT_EQ(JsonValues(list.out, "'d[\"sub_images\"][0][\"name\"].encode(\"latin-1\").hex()' 'd[\"count\"]' "
                                   "'d[\"public_version\"]' 'd[\"boards\"]' 'd[\"sub_images\"][4][\"length\"]' "
                                   "'d[\"sub_images\"][2][\"present\"]' 'd[\"checksum\"][\"computed\"]' "
                                   "'d[\"checksum\"][\"stored\"]' 'd[\"sound\"]' 'd[\"sub_images\"][1][\"flash_offset\"]'"),
              "6b225c0a1be9656e64\n12\nV7.1.0.3\n['NVR7-8CH', 'NVR7-16CH']\n7\nFalse\n" + std::to_string(crc) + "\n" +
                  std::to_string(crc) + "\nTrue\n6291456\n");

    // A broken package is still listed as JSON, with its problems.
    std::string file = ReadFile(package_);
    file[5000] ^= 0x01;
    WriteFile(package_, file);
    const ToolRun broken = Fwpkg({"list", "--json", package_});
    // The status tells a script about the broken package, and the output is still one whole JSON
    // document.
    EXPECT_EQ(broken.status, 1);
    // Only the first 19 characters are compared, the length of \"the stored checksum\", which
    // leaves the numbers after it out.
    EXPECT_EQ(JsonValues(broken.out, "'d[\"sound\"]' 'len(d[\"problems\"])' 'd[\"problems\"][0][:19]'"),
              "False\n1\nthe stored checksum\n");
    m.versionHead = "only one field";
    ASSERT_EQ(package::Build(m, package_), "");
    // With a single field the whole head is the inner version. The fields that do not exist are
    // null in the JSON, not empty strings, so a reader can tell the two apart.
    EXPECT_EQ(JsonValues(Fwpkg({"list", "--json", package_}).out, "'d[\"inner_version\"]' 'd[\"public_version\"]' "
                                                                    "'d[\"checksum\"][\"stored\"]'"),
              "only one field\nNone\nNone\n");
}

} // namespace

// Keys are made here with the openssl program, which also checks what fwpkg signs.
TEST_F(FwpkgTest, SignedPackagesVerifyOnlyWithTheirKeyAndUnchanged)
{
    if (std::system("command -v openssl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs the openssl program";
    // Three pairs with separate duties: \"key\" signs, \"other\" has the same curve but is a
    // different key, and \"p384\" is a sound key of a curve that fwpkg refuses. The first element
    // names its type so that the list's type can be deduced.
    for (const auto& [name, curve] : {std::pair{"key", "P-256"}, {"other", "P-256"}, {"p384", "P-384"}}) {
        const std::string priv = dir_ / (std::string(name) + ".pem");
        const std::string cmd = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:" + std::string(curve) +
                                " -out '" + priv +
                                "' 2>/dev/null && openssl pkey -in '" + priv + "' -pubout -out '" +
                                (dir_ / (std::string(name) + ".pub")) + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    ASSERT_EQ(Fwpkg({"create", WriteSample(), package_}).status, 0);
    const ToolRun sign = Fwpkg({"sign", "--key", dir_ / "key.pem", package_});
    EXPECT_EQ(sign.status, 0) << sign.err;
    // The signature is expected beside the package, under its name with \".sig\" added, and covers
    // the whole file with SHA-256. A second program checks it, so a mistake that fwpkg made alike
    // in signing and verifying would still show.
    const std::string check = "openssl dgst -sha256 -verify '" + (dir_ / "key.pub") + "' -signature '" + package_ +
                              ".sig' '" + package_ + "' >/dev/null";
    EXPECT_EQ(std::system(check.c_str()), 0) << "the signature is the standard DER form";

    const ToolRun good = Fwpkg({"verify", "--key", dir_ / "key.pub", package_});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_NE(good.out.find("signature good"), std::string::npos) << good.out;
    const ToolRun other = Fwpkg({"verify", "--key", dir_ / "other.pub", package_});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("Program.bin.sig: signature does not match this package and key"), std::string::npos)
        << other.err;

    // The table lies before the checksummed region: a changed entry name
    // passes every other check, and only the signature sees it.
    std::string bytes = ReadFile(package_);
    // 2052 + 576 + 1 is 2629, the second byte of entry 4 in the table. Lengths and offsets stay as
    // they were.
    bytes[2052 + 144 * 4 + 1] ^= 0x01;
    WriteFile(package_, bytes);
    // The two calls differ only in the key: without it the changed package passes, with it the
    // signature made before the change no longer matches.
    EXPECT_EQ(Fwpkg({"verify", package_}).status, 0);
    EXPECT_EQ(Fwpkg({"verify", "--key", dir_ / "key.pub", package_}).status, 1);
    EXPECT_NE(Fwpkg({"sign", "--key", dir_ / "key.pub", package_}).status, 0) << "a public key cannot sign";
    const ToolRun p384 = Fwpkg({"sign", "--key", dir_ / "p384.pem", package_});
    // The key is well formed and private, so the refusal here is about its curve alone.
    EXPECT_EQ(p384.status, 1);
    EXPECT_NE(p384.err.find("is not a P-256 private key in PEM form"), std::string::npos) << p384.err;
}
