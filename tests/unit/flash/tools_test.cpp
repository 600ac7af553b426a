/*
 * Runs the flashcp and flash_eraseall entry points inside the test process and judges them by
 * return value, captured output and the bytes left on a simulated flash chip. The fixture
 * redirects device I/O to an in-memory flash, so a test adds a device, fills it with old contents
 * or sets a fault, and then calls a tool through RunTool with a command line. The simulated chip
 * is checked first, because the data comparisons mean something only if a missing erase spoils the
 * result. The flashcp tests then cover offsets, block rounding, progress text, failures and usage,
 * and the flash_eraseall tests cover NOR, bad NAND blocks and refusals. Tests that loop over a
 * table mostly add the device again for each row, so that erase lists and faults belong to that
 * row.
 */
#include "flash/tools.h"

#include "base/fd.h"
#include "flash/memflash.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using update_test::BadBlockQuery;
using update_test::FlashDevice;
using update_test::MemFlash;
using update_test::TempDir;

constexpr uint32_t k64K = 0x10000;
constexpr uint32_t k128K = 0x20000;

struct ToolRun {
    int result;
    std::string out;
    std::string err;
};

// Both streams are captured around the single call and collected before returning, so the checks
// made afterwards print normally. The words are moved into argv, which stays alive until the tool
// has returned, since the tool receives raw pointers into it.
ToolRun RunTool(int (*tool)(int, char**), std::vector<std::string> words)
{
    update_test::Argv argv(std::move(words));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = tool(argv.Count(), argv.Data());
    ToolRun run{result, "", ""};
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

std::vector<uint8_t> RandomBytes(size_t size, unsigned seed)
{
    // The generator's sequence is fixed by its seed, so the same size and seed give the same bytes
    // on every run and a failure can be repeated. Each byte is the low 8 bits of one generator
    // output.
    std::mt19937 gen(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(gen());
    return bytes;
}

class FlashToolTest : public testing::Test {
protected:
    MemFlash flash_;
    // Declared after flash_ because it is built from it. Members are destroyed in reverse order,
    // so the redirection ends while the flash it points to still exists.
    update_test::ScopedDeviceIo scoped_{flash_};
    TempDir dir_;

    // A source file of random bytes.
    std::string Source(size_t size, std::vector<uint8_t>* bytes = nullptr)
    {
        // The size doubles as the seed: two calls with the same size give identical files. The
        // file name is fixed too, so a second call in one test replaces the first file, and a test
        // that needs two sources at once must name the other one itself.
        const std::vector<uint8_t> data = RandomBytes(size, static_cast<unsigned>(size));
        const std::string path = dir_ / "image.bin";
        update_test::WriteFile(path, std::string(data.begin(), data.end()));
        if (bytes != nullptr)
            *bytes = data;
        return path;
    }

    // The tool gets a full argv, so the program name is put in front here and the tests list just
    // the options and operands.
    ToolRun Flashcp(std::vector<std::string> words)
    {
        words.insert(words.begin(), "flashcp");
        return RunTool(UPDATE_FlashcpMain, words);
    }
    ToolRun Eraseall(std::vector<std::string> words)
    {
        words.insert(words.begin(), "flash_eraseall");
        return RunTool(UPDATE_FlashEraseallMain, words);
    }
};

// The double the tool tests stand on: a forgotten erase must show in the data.
TEST_F(FlashToolTest, InMemoryFlashClearsBitsOnlyAndTakesWholeNandPages)
{
    FlashDevice& nor = flash_.AddNor("/dev/mtd0", 4 * k64K, k64K);
    FlashDevice& nand = flash_.AddNand("/dev/mtd1", 4 * k128K, k128K, 2048);
    const base::UniqueFd norFd = base::OpenDevice("/dev/mtd0", O_RDWR);
    const base::UniqueFd nandFd = base::OpenDevice("/dev/mtd1", O_RDWR);
    // The two patterns share no set bit: 0xF0 & 0x0F is 0x00. Writing one over the other without
    // an erase must therefore leave zeros, whereas a plain memory copy would leave 0x0F.
    const std::vector<uint8_t> f0(2048, 0xF0);
    const std::vector<uint8_t> x0f(2048, 0x0F);

    ASSERT_EQ(sys::Dev().Write(norFd.Get(), f0.data(), 10), 10);
    ASSERT_EQ(sys::Dev().Seek(norFd.Get(), 0, SEEK_SET), 0);
    ASSERT_EQ(sys::Dev().Write(norFd.Get(), x0f.data(), 10), 10);
    EXPECT_EQ(nor.Bytes(0, 10), std::vector<uint8_t>(10, 0x00));
    // The bytes after the ten written ones must still read as erased, which shows that a write
    // touches nothing beyond its own length.
    EXPECT_TRUE(nor.IsErased(10, 4 * k64K - 10));

    // NAND is written in units of its 2048-byte page, so here the whole pattern goes out, where
    // NOR accepted ten bytes.
    ASSERT_EQ(sys::Dev().Write(nandFd.Get(), f0.data(), 2048), 2048);
    ASSERT_EQ(sys::Dev().Seek(nandFd.Get(), 0, SEEK_SET), 0);
    ASSERT_EQ(sys::Dev().Write(nandFd.Get(), x0f.data(), 2048), 2048);
    EXPECT_EQ(nand.Bytes(0, 2048), std::vector<uint8_t>(2048, 0x00));
    // The first write programs a fresh page and does not count. The second one hits the same page
    // without an erase between them, which gives the count of 1.
    EXPECT_EQ(nand.pageRewrites, 1u);
    // 100 bytes are not a whole 2048-byte page, so the write is refused. errno is read directly
    // afterwards, before another call can change it.
    EXPECT_EQ(sys::Dev().Write(nandFd.Get(), f0.data(), 100), -1);
    EXPECT_EQ(errno, EINVAL);
}

// ---- flashcp ---------------------------------------------------------------

TEST_F(FlashToolTest, FlashcpWritesAndVerifiesTheRegionAtTheFlashOffset)
{
    FlashDevice& dev = flash_.AddNor("/dev/mtd0", 16 * k64K, k64K);
    dev.Fill(0x5A); // old contents: what the erase must clear first
    std::vector<uint8_t> src;
    const std::string path = Source(200000, &src);

    // Octal and hexadecimal values; a repeated option counts with its last
    // value; words after the two operands are ignored, options or not.
    const ToolRun run = Flashcp({"-l", "10", "-g", "01750", "-o", "0x20000", "-l", "150000", path, "/dev/mtd0",
                                 "-o", "0", "-l", "5", "extra"});

    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.err, "");
    // The octal value 01750 is 512 + 448 + 40 = 1000, so the region starts at source byte 1000
    // and, with the later length of 150000, ends before byte 151000. Had the first \"-l 10\" or
    // the trailing \"-l 5\" counted, this comparison would fail.
    EXPECT_EQ(dev.Bytes(0x20000, 150000), std::vector<uint8_t>(src.begin() + 1000, src.begin() + 151000));
    // The region ends at 131072 + 150000 = 281072, inside the block that ends at 0x50000 (327680).
    // The remaining 46608 bytes of that block lose their old contents to the erase and are not
    // written again.
    EXPECT_TRUE(dev.IsErased(0x20000 + 150000, 0x50000 - 0x20000 - 150000));
    // The blocks on both sides of the region must keep the old 0x5A, so an erase that starts too
    // early or runs too far is noticed.
    EXPECT_EQ(dev.Bytes(0, 0x20000), std::vector<uint8_t>(0x20000, 0x5A));
    EXPECT_EQ(dev.Bytes(0x50000, 16 * k64K - 0x50000), std::vector<uint8_t>(16 * k64K - 0x50000, 0x5A));
    EXPECT_EQ(dev.erasedBlocks, (std::vector<uint32_t>{0x20000, 0x30000, 0x40000}));
    EXPECT_EQ(dev.lastOpenFlags, O_RDWR | O_SYNC);
    EXPECT_EQ(flash_.OpenCount(), 0u);
}

// The writer hands flashcp sub-image offsets of the package, which reach up to
// 4 GiB. On the 32-bit recorder an offset at or past 0x80000000 that passes
// through a long (or a plain 32-bit off_t) turns negative and the seek fails.
// The source is sparse: only the two regions take room.
TEST_F(FlashToolTest, FlashcpReadsItsSourcePast2GiB)
{
    FlashDevice& dev = flash_.AddNor("/dev/mtd0", 4 * k64K, k64K);
    const std::string path = dir_ / "package.bin";
    // 0x80000000 is the first offset that no longer fits a signed 32-bit value. 0xFFFF0000 plus
    // the 0x10000 bytes read ends exactly at 4 GiB, the top of the 32-bit range.
    for (const uint64_t offset : {uint64_t{0x80000000}, uint64_t{0xFFFF0000}}) {
        // The seeds are 0x8000 and 0xFFFF, so the two regions hold different bytes and a read from
        // the wrong one cannot match.
        const std::vector<uint8_t> bytes = RandomBytes(0x10000, static_cast<unsigned>(offset >> 16));
        ASSERT_TRUE(update_test::WriteAt(path, offset, std::string(bytes.begin(), bytes.end())));
        const ToolRun run = Flashcp({"-g", std::to_string(offset), "-l", "65536", "-o", "0x10000", path, "/dev/mtd0"});
        EXPECT_EQ(run.result, 0) << std::hex << offset;
        EXPECT_EQ(run.err, "") << std::hex << offset;
        // The device is not added again between the passes, so the second pass lands on the data
        // of the first. It can match only if the block was erased in between, because writes clear
        // bits and never set them.
        EXPECT_TRUE(dev.Bytes(0x10000, k64K) == bytes) << std::hex << offset;
    }
}

TEST_F(FlashToolTest, FlashcpErasesWholeBlocksRoundedUp)
{
    struct Case {
        const char* length; // nullptr: no "-l", the whole file
        size_t fileSize;
        std::vector<uint32_t> blocks;
        const char* eraseLine;
    };
    // 65536 bytes fill one block exactly and 65537 need a second one. A length of \"0\" has the
    // same effect as no \"-l\": the whole file is copied, which is why that row also expects two
    // blocks from its 65537-byte file.
    const Case cases[] = {
        {"1", 100, {0}, "\rErasing block: 1/1 (100%) \n"},
        {"65536", 65536, {0}, "\rErasing block: 1/1 (100%) \n"},
        {"65537", 65537, {0, k64K}, "\rErasing block: 1/2 (50%) \rErasing block: 2/2 (100%) \n"},
        {"0", 65537, {0, k64K}, "\rErasing block: 1/2 (50%) \rErasing block: 2/2 (100%) \n"},
        {nullptr, 3 * k64K, {0, k64K, 2 * k64K}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("length ") + (c.length != nullptr ? c.length : "(none)"));
        FlashDevice& dev = flash_.AddNor("/dev/mtd0", 8 * k64K, k64K);
        // With every bit cleared beforehand, a block that was not erased could hold neither the
        // source data nor 0xFF.
        dev.Fill(0x00);
        std::vector<uint8_t> src;
        const std::string path = Source(c.fileSize, &src);
        std::vector<std::string> words = {path, "/dev/mtd0"};
        // The option goes in front of the two operands, since words after them are ignored.
        if (c.length != nullptr)
            words.insert(words.begin(), {"-l", c.length});

        const ToolRun run = Flashcp(words);

        EXPECT_EQ(run.result, 0) << run.err;
        EXPECT_EQ(dev.erasedBlocks, c.blocks);
        // Works out the number of bytes that should have been copied: the given length, or the
        // file size when \"-l\" is absent or \"0\". The first row thus copies 1 byte of its
        // 100-byte file.
        const uint32_t length = c.length != nullptr && std::string(c.length) != "0"
                                    ? static_cast<uint32_t>(std::stoul(c.length))
                                    : static_cast<uint32_t>(c.fileSize);
        EXPECT_EQ(dev.Bytes(0, length), std::vector<uint8_t>(src.begin(), src.begin() + length));
        // The rest of the last block must be erased but not written. For 65537 bytes in two blocks
        // that is 131072 - 65537 = 65535 bytes; for a length that fills its blocks the range is
        // empty.
        EXPECT_TRUE(dev.IsErased(length, static_cast<uint32_t>(c.blocks.size()) * k64K - length));
        if (c.eraseLine != nullptr) {
            // Just the start of the output is compared, because the write and verify progress
            // follows on the same stream.
            EXPECT_EQ(run.out.substr(0, std::string(c.eraseLine).size()), c.eraseLine);
        }
    }
}

TEST_F(FlashToolTest, FlashcpWalksTheRegionInChunksOf8KiBWithProgress)
{
    FlashDevice& dev = flash_.AddNor("/dev/mtd0", 4 * k64K, k64K);
    const std::string path = Source(20000);

    const ToolRun run = Flashcp({"-l", "20000", path, "/dev/mtd0"});

    EXPECT_EQ(run.result, 0) << run.err;
    // 20000 bytes are two full chunks of 8192 and a last one of 3616.
    EXPECT_EQ(dev.writeLengths, (std::vector<size_t>{8192, 8192, 3616}));
    // Each figure is shown before its chunk is handled, so the last one stays at 84% and not 100%.
    // The percentage comes from the whole kilobytes: 20000 / 1024 gives 19, and 8 * 100 / 19 gives
    // 42, where the byte counts would give 40.
    EXPECT_EQ(run.out, "\rErasing block: 1/1 (100%) \n"
                       "\rWriting kb: 0/19 (0%) \rWriting kb: 8/19 (42%) \rWriting kb: 16/19 (84%) \n"
                       "\rVerifying kb: 0/19 (0%) \rVerifying kb: 8/19 (42%) \rVerifying kb: 16/19 (84%) \n");
}

TEST_F(FlashToolTest, FlashcpStopsAtTheFirstFailureWithItsMessage)
{
    struct Case {
        const char* name;
        std::function<void(FlashDevice&)> fault;
        std::vector<std::string> words; // "SRC" stands for a 20000-byte source file, "BIG" for 100000 bytes
        std::string err;
        size_t erased; // blocks erased before the failure: none unless the write could follow
    };
    // Source checks come before the erase, so a short source leaves the flash alone: 19000 + 1001
    // is one byte past 20000. The device seek comes after the erase, hence one erased block there.
    // Write and verify errors name the start of the failing chunk, not the byte: a fault at 10000
    // lies in the chunk at 0x2000, one at 17000 in the chunk at 0x4000.
    const std::vector<Case> cases = {
        {"source shorter than the region", nullptr, {"-l", "30000", "SRC", "/dev/mtd0"}, "update: short read\n", 0},
        {"region from an offset runs past the source's end", nullptr, {"-g", "19000", "-l", "1001", "SRC", "/dev/mtd0"},
         "update: short read\n", 0},
        {"whole file from an offset runs past its end", nullptr, {"-g", "100", "SRC", "/dev/mtd0"},
         "update: short read\n", 0},
        {"write fails in the second chunk", [](FlashDevice& d) { d.faults.writeFailAt = 10000; },
         {"SRC", "/dev/mtd0"},
         "update: write error at 0x2000 on /dev/mtd0, write returned -1 (error Input/output error)\n", 1},
        {"read-back fails", [](FlashDevice& d) { d.faults.readFailAt = 9000; }, {"SRC", "/dev/mtd0"},
         "update: short read\n", 1},
        {"a byte reads back changed", [](FlashDevice& d) { d.faults.corruptReadAt = 17000; }, {"SRC", "/dev/mtd0"},
         "update: verification mismatch at 0x4000\n", 1},
        {"erase fails at the second block", [](FlashDevice& d) { d.faults.eraseFailAt = 0x20000; },
         {"-o", "0x10000", "-l", "100000", "BIG", "/dev/mtd0"},
         "update: erase error at 0x20000 on /dev/mtd0 (error Input/output error)\n", 1},
        {"unaligned flash offset goes to the device unchanged", nullptr, {"-o", "4096", "SRC", "/dev/mtd0"},
         "update: erase error at 0x1000 on /dev/mtd0 (error Invalid argument)\n", 0},
        {"device seek fails", [](FlashDevice& d) { d.faults.seekErrno = EINVAL; },
         {"-o", "65536", "SRC", "/dev/mtd0"}, "update: lseek(65536) (error Invalid argument)\n", 1},
        {"device cannot be opened", [](FlashDevice& d) { d.faults.openErrno = EACCES; }, {"SRC", "/dev/mtd0"},
         "update: can't open '/dev/mtd0' (error Permission denied)\n", 0},
        {"not an MTD device", [](FlashDevice& d) { d.faults.infoErrno = ENOTTY; }, {"SRC", "/dev/mtd0"},
         "update: /dev/mtd0 is not a MTD flash device\n", 0},
        {"source missing", nullptr, {"NOFILE", "/dev/mtd0"},
         "update: can't open 'NOFILE' (error No such file or directory)\n", 0},
        {"device operand missing", nullptr, {"SRC"}, "update: can't open '' (error No such file or directory)\n", 0},
    };
    const std::string src = Source(20000);
    // This second source needs a name of its own, because Source would write over the 20000-byte
    // file that the other rows share.
    const std::string big = dir_ / "big.bin";
    update_test::WriteFile(big, std::string(100000, 'b'));
    const std::string missing = dir_ / "missing.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlashDevice& dev = flash_.AddNor("/dev/mtd0", 8 * k64K, k64K);
        dev.Fill(0x5A);
        // Rows with nullptr leave the std::function empty, and calling an empty one would throw.
        if (c.fault)
            c.fault(dev);
        std::vector<std::string> words;
        std::string err = c.err;
        // The table cannot hold the real paths, which depend on the temporary directory, so its
        // placeholder words are swapped for them here. Other words pass through unchanged.
        for (const std::string& w : c.words)
            words.push_back(w == "SRC" ? src : w == "BIG" ? big : w == "NOFILE" ? missing : w);
        // The expected message quotes the path of the missing file, so the six letters of the
        // placeholder are replaced there as well.
        if (const size_t at = err.find("NOFILE"); at != std::string::npos)
            err.replace(at, 6, missing);

        const ToolRun run = Flashcp(words);

        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(dev.erasedBlocks.size(), c.erased);
        if (c.erased == 0) {
            EXPECT_EQ(dev.Bytes(0, 8 * k64K), std::vector<uint8_t>(8 * k64K, 0x5A)) << "the flash is as it was";
        }
        // Also checked after a failure: each early exit of the tool must close the descriptors it
        // had opened.
        EXPECT_EQ(flash_.OpenCount(), 0u);
    }
}

TEST_F(FlashToolTest, FlashcpShowsItsUsageForHelpUnknownOptionsAndMissingValues)
{
    const std::string path = Source(100);
    // The usage text answers \"-v\" and \"-h\" just as it answers an unknown letter. In the fourth
    // call a valid \"-l 5\" comes first and does not change that, and in the last one \"-g\" has
    // no value.
    const std::vector<std::vector<std::string>> calls = {
        {"-v", path, "/dev/mtd0"}, {"-h"}, {"-x", path, "/dev/mtd0"}, {"-l", "5", "-v", path, "/dev/mtd0"}, {"-g"},
    };
    for (const auto& words : calls) {
        SCOPED_TRACE(words[0]);
        FlashDevice& dev = flash_.AddNor("/dev/mtd0", 4 * k64K, k64K);

        const ToolRun run = Flashcp(words);

        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.err, "Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n");
        EXPECT_EQ(run.out, "");
        // Several of these calls name a valid source and device, so an empty list shows that the
        // options are judged before the flash is touched.
        EXPECT_TRUE(dev.erasedBlocks.empty());
    }
    // The tools run in the updater's process: a parse that stopped inside an
    // option cluster must not leak into the next run.
    flash_.AddNor("/dev/mtd0", 4 * k64K, k64K);
    // The letter h ends this run while v in the same word is still unread. The valid call that
    // follows would fail if parsing resumed from there.
    EXPECT_EQ(Flashcp({"-hv", path, "/dev/mtd0"}).result, 1);
    const ToolRun next = Flashcp({"-l", "100", path, "/dev/mtd0"});
    EXPECT_EQ(next.result, 0) << next.err;
}

// ---- flash_eraseall ----------------------------------------------------------

TEST_F(FlashToolTest, EraseallErasesAllOfANorDeviceWithoutBadBlockSupport)
{
    // The recorder's kernel refuses the query on NOR; newer kernels answer 0.
    for (const BadBlockQuery query : {BadBlockQuery::kUnsupported, BadBlockQuery::kAlwaysGood}) {
        SCOPED_TRACE(static_cast<int>(query));
        FlashDevice& dev = flash_.AddNor("/dev/mtd3", 8 * k64K, k64K);
        dev.badBlockQuery = query;
        dev.Fill(0x00);

        const ToolRun run = Eraseall({"/dev/mtd3"});

        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(dev.IsErased(0, 8 * k64K));
        EXPECT_EQ(dev.erasedBlocks.size(), 8u);
        // Offsets are hexadecimal and percentages are cut to whole numbers: 1 of 8 blocks is 12.5%
        // and prints as 12. Eight erases give nine progress texts, because the closing one names
        // the offset just past the last block, 0x80000.
        EXPECT_EQ(run.out, "\rErasing 64 Kibyte @ 0 -  0% complete."
                           "\rErasing 64 Kibyte @ 10000 - 12% complete."
                           "\rErasing 64 Kibyte @ 20000 - 25% complete."
                           "\rErasing 64 Kibyte @ 30000 - 37% complete."
                           "\rErasing 64 Kibyte @ 40000 - 50% complete."
                           "\rErasing 64 Kibyte @ 50000 - 62% complete."
                           "\rErasing 64 Kibyte @ 60000 - 75% complete."
                           "\rErasing 64 Kibyte @ 70000 - 87% complete."
                           "\rErasing 64 Kibyte @ 80000 - 100% complete.\n");
        EXPECT_EQ(flash_.OpenCount(), 0u);
    }
}

TEST_F(FlashToolTest, EraseallSkipsBadNandBlocks)
{
    FlashDevice& dev = flash_.AddNand("/dev/mtd5", 8 * k128K, k128K, 2048);
    dev.Fill(0x00);
    // These are block numbers, not offsets: with 128 KiB blocks they stand for 0x40000 and
    // 0xa0000, the two addresses absent from the erase list below.
    dev.badBlocks = {2, 5};

    const ToolRun run = Eraseall({"/dev/mtd5"});

    EXPECT_EQ(run.result, 0) << run.err;
    EXPECT_EQ(dev.erasedBlocks, (std::vector<uint32_t>{0, 0x20000, 0x60000, 0x80000, 0xc0000, 0xe0000}));
    // Skipped blocks must keep their old zeros; an erase would have turned them into 0xFF.
    EXPECT_EQ(dev.Bytes(2 * k128K, k128K), std::vector<uint8_t>(k128K, 0x00));
    EXPECT_EQ(dev.Bytes(5 * k128K, k128K), std::vector<uint8_t>(k128K, 0x00));
    EXPECT_TRUE(dev.IsErased(0, 2 * k128K));
    // Skipped blocks still count as progress: after bad block 2 the next figure is 3 of 8, or 37%.
    // The skip messages appear on standard output, and the run still returns 0.
    EXPECT_EQ(run.out, "\rErasing 128 Kibyte @ 0 -  0% complete."
                       "\rErasing 128 Kibyte @ 20000 - 12% complete."
                       "update: \nSkipping bad block at 0x00040000\n"
                       "\rErasing 128 Kibyte @ 60000 - 37% complete."
                       "\rErasing 128 Kibyte @ 80000 - 50% complete."
                       "update: \nSkipping bad block at 0x000a0000\n"
                       "\rErasing 128 Kibyte @ c0000 - 75% complete."
                       "\rErasing 128 Kibyte @ e0000 - 87% complete."
                       "\rErasing 128 Kibyte @ 100000 - 100% complete.\n");
}

TEST_F(FlashToolTest, EraseallRefusesNandWithoutTheBadBlockQuery)
{
    FlashDevice& dev = flash_.AddNand("/dev/mtd5", 8 * k128K, k128K, 2048);
    // The same answer that is accepted for NOR ends the run on NAND, where bad blocks could then
    // not be told from good ones. The refusal comes before the first progress text and the first
    // erase.
    dev.badBlockQuery = BadBlockQuery::kUnsupported;

    const ToolRun run = Eraseall({"/dev/mtd5"});

    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.err, "update: bad block check not available\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(dev.erasedBlocks.empty());
    EXPECT_EQ(flash_.OpenCount(), 0u);
}

TEST_F(FlashToolTest, EraseallRefusesARegularFile)
{
    const std::string path = dir_ / "plain";
    update_test::WriteFile(path, "keep me");

    const ToolRun run = Eraseall({path});

    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.err, "update: " + path + ": not a char device\n");
    // The file type is checked before any change, so the contents survive.
    EXPECT_EQ(update_test::ReadFile(path), "keep me");
}

TEST_F(FlashToolTest, EraseallStopsAtTheFirstFailureWithItsMessage)
{
    struct Case {
        const char* name;
        bool nand;
        std::function<void(FlashDevice&)> fault;
        std::vector<std::string> words;
        std::string err;
        size_t erased; // blocks erased before the failure
    };
    // The erase fault at 0x20000 is the third 64 KiB block, so two erases come before it. A query
    // that fails with EIO gets another message than one the device does not support, although both
    // end the run before the first erase.
    const std::vector<Case> cases = {
        {"open fails", false, [](FlashDevice& d) { d.faults.openErrno = EACCES; }, {"/dev/mtd3"},
         "update: can't open '/dev/mtd3' (error Permission denied)\n", 0},
        {"device word missing", false, nullptr, {}, "update: can't open '' (error No such file or directory)\n", 0},
        {"information request fails", false, [](FlashDevice& d) { d.faults.infoErrno = ENOTTY; }, {"/dev/mtd3"},
         "update: ioctl 0x80204d01 failed (error Inappropriate ioctl for device)\n", 0},
        {"erase fails at the third block", false, [](FlashDevice& d) { d.faults.eraseFailAt = 0x20000; },
         {"/dev/mtd3"}, "update: ioctl 0x40084d02 failed (error Input/output error)\n", 2},
        {"bad-block query fails", true, [](FlashDevice& d) { d.faults.badBlockErrno = EIO; }, {"/dev/mtd3"},
         "update: MEMGETBADBLOCK error (error Input/output error)\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both kinds of device use the same path, so the command words need not depend on the row.
        // The block size differs: 128 KiB for NAND, 64 KiB for NOR.
        FlashDevice& dev = c.nand ? flash_.AddNand("/dev/mtd3", 8 * k128K, k128K, 2048)
                                  : flash_.AddNor("/dev/mtd3", 8 * k64K, k64K);
        if (c.fault)
            c.fault(dev);

        const ToolRun run = Eraseall(c.words);

        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(dev.erasedBlocks.size(), c.erased);
        EXPECT_EQ(flash_.OpenCount(), 0u);
    }
}

} // namespace
