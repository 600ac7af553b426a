#include "bootenv/env_store.h"

#include "bootenv/env_pair.h"
#include "package/format.h"
#include "recorder_dev.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace update_test;

// The definition, one bit at a time: reflected 0xEDB88320, inverted before and after.
uint32_t BitwiseCrc32(uint32_t crc, const uint8_t* p, size_t n)
{
    // Inverting on entry undoes the inversion on exit, so a finished checksum can be passed back
    // in as crc to continue it. With n = 0 the two cancel out and crc is returned unchanged.
    crc = ~crc;
    while (n-- > 0) {
        // The reflected form works from the low bit up, so the byte is folded into the low end and
        // the register shifts right.
        crc ^= *p++;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// Against the definition and against zlib's crc32, whose seal U-Boot and
// mkenvimage compute.
TEST(EnvCrc32, IsTheIeeeCrcAtEveryLengthAndAlignment)
{
    // The well-known check value of this CRC: an anchor that depends neither on the loop above nor
    // on zlib.
    EXPECT_EQ(UPDATE_Crc32(0, "123456789", 9), 0xCBF43926u);
    // The longest range below ends at offset 4 + (ENV_SIZE_LARGE - 4) = ENV_SIZE_LARGE, inside the
    // buffer.
    std::vector<uint8_t> data(ENV_SIZE_LARGE + 64);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 gen(7);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(gen());
    // Eight offsets give each possible start within an 8-byte word. The lengths lie on and beside
    // multiples of 4, 16 and 32, so code that takes several bytes per step is also tried on its
    // leftovers.
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t length : {0u, 1u, 3u, 4u, 7u, 15u, 16u, 17u, 31u, 33u, 255u, 4099u, ENV_SIZE_SMALL - 4}) {
            const uint8_t* p = data.data() + offset;
            // ASSERT stops at the first mismatch; otherwise one wrong step could be reported for
            // up to 8 x 13 = 104 combinations.
            ASSERT_EQ(UPDATE_Crc32(0, p, length), BitwiseCrc32(0, p, length)) << "offset " << offset << " length " << length;
            ASSERT_EQ(UPDATE_Crc32(0, p, length), crc32_z(0, p, length)) << "offset " << offset << " length " << length;
        }
    // The range a large block's seal covers: everything after the four bytes of the seal itself.
    EXPECT_EQ(UPDATE_Crc32(0, data.data() + 4, ENV_SIZE_LARGE - 4), crc32_z(0, data.data() + 4, ENV_SIZE_LARGE - 4));
    // A running value continues the checksum, also from any value zlib left.
    EXPECT_EQ(UPDATE_Crc32(UPDATE_Crc32(0, data.data(), 1001), data.data() + 1001, 5000),
              UPDATE_Crc32(0, data.data(), 6001));
    EXPECT_EQ(UPDATE_Crc32(static_cast<uint32_t>(crc32_z(0, data.data(), 1001)), data.data() + 1001, 5000),
              crc32_z(0, data.data(), 6001));
    EXPECT_EQ(UPDATE_Crc32(0x12345678u, data.data(), 0), 0x12345678u);
}

// The switch to the small size lies between R3122P14 and R3122P15. The release number counts
// before the patch: R3123P00 is small and R3121P99 large. Versions with missing parts, such as
// R3122, R31 or the empty string, get the large size.
TEST(EnvBlockSize, FollowsTheImageGeneration)
{
    const struct {
        const char* image;
        uint32_t size;
    } cases[] = {
        {"R3122P15", ENV_SIZE_SMALL}, {"R3122P14", ENV_SIZE_LARGE}, {"R3123P00", ENV_SIZE_SMALL},
        {"R3123", ENV_SIZE_SMALL},    {"R3121P99", ENV_SIZE_LARGE}, {"R3122", ENV_SIZE_LARGE},
        {"R3122P1", ENV_SIZE_LARGE},  {"R31", ENV_SIZE_LARGE},      {"", ENV_SIZE_LARGE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UPDATE_SelectEnvSizeFor(c.image), c.size) << c.image;

    // Through the record of an admission; a head without a third field has no image version.
    BootEnvFixture fx;
    // The installed version is older than R3121P99, which the table gives the large size, so a
    // small result here must come from the image's field.
    fx.Admit("R3120P05", "INNER", "R3122P15");
    EXPECT_EQ(UPDATE_SelectEnvSize(), ENV_SIZE_SMALL);
    // Admit resets the record first, so the R3122P15 of the previous admission does not linger.
    fx.Admit("R3120P05", "INNER", nullptr);
    EXPECT_EQ(UPDATE_SelectEnvSize(), ENV_SIZE_LARGE);
}

// Board 7's pair: two 512 KiB NAND partitions of 128 KiB blocks, each holding
// its own environment sealed at sealedAt (the rest of a 128 KiB block's
// partition erased), as the boot loader's tools leave them.
struct PairFixture : BootEnvFixture {
    // Whole partitions as seeded, seal included; the tests compare against these after the run.
    std::vector<uint8_t> envOld, bakOld;
    std::string console;

    explicit PairFixture(uint32_t sealedAt = ENV_SIZE_LARGE)
    {
        // With 0x20000-byte erase blocks a small environment fills one block and a large one four,
        // which the expected erase lists rely on.
        FlashDevice& env = dev.flash.AddNand("/dev/mtd2", ENV_SIZE_LARGE, 0x20000, 2048);
        FlashDevice& bak = dev.flash.AddNand("/dev/mtd7", ENV_SIZE_LARGE, 0x20000, 2048);
        // The copies hold different variables on purpose: a re-seal that wrote one copy's contents
        // over the other would fail ExpectResealed.
        const std::vector<uint8_t> envBlock =
            EnvBlock({"bootcmd=nand read 0x82000000 0xcc0000 0x800000; bootm 0x82000000", "bootdelay=1",
                      "ethaddr=00:1a:2b:3c:4d:5e"},
                     sealedAt);
        const std::vector<uint8_t> bakBlock = EnvBlock({"bootcmd=run recover", "bootdelay=3"}, sealedAt);
        // Copied straight into the device's memory, not through device calls, so the seeding
        // leaves no trace in erasedBlocks or unsafeSteps.
        std::copy(envBlock.begin(), envBlock.end(), env.data.begin());
        std::copy(bakBlock.begin(), bakBlock.end(), bak.data.begin());
        envOld = env.data;
        bakOld = bak.data;
    }
    FlashDevice& Env() { return dev.flash.Device("/dev/mtd2"); }
    FlashDevice& Bak() { return dev.flash.Device("/dev/mtd7"); }
    // Runs the admission first, since the block size is taken from the admitted image's version.
    // The capture starts after it, so console holds just the lines of the rewrite.
    int Reseal(const char* imagePub)
    {
        Admit("R3120P05", "QMTKX500Q007C05_230101", imagePub);
        StdoutCapture out;
        const int ret = UPDATE_RewriteEnvPair();
        console = out.Take();
        return ret;
    }
};

// Sealed at size from its own old contents: the seal changed, nothing else.
void ExpectResealed(const FlashDevice& dev, const std::vector<uint8_t>& old, uint32_t size)
{
    // Checks the seal against the present contents. The next two checks tie it to the old contents
    // and compare all bytes after the seal up to the partition's end, also those beyond size.
    EXPECT_TRUE(IsSealed(dev.data, size)) << dev.path;
    EXPECT_EQ(UPDATE_GetLe32(dev.data.data()), UPDATE_Crc32(0, old.data() + 4, size - 4)) << dev.path;
    EXPECT_TRUE(std::equal(dev.data.begin() + 4, dev.data.end(), old.begin() + 4)) << dev.path;
}

TEST(EnvPair, EachCopyIsResealedFromItsOwnContents)
{
    const struct {
        const char* name;
        uint32_t sealedAt;
        const char* image;
        uint32_t size;
        std::vector<uint32_t> erased; // blocks of each copy
    } cases[] = {
        {"512 KiB to the small-block generation", ENV_SIZE_LARGE, "R3122P15", ENV_SIZE_SMALL, {0}},
        {"128 KiB to the large-block generation", ENV_SIZE_SMALL, "R3122P14", ENV_SIZE_LARGE,
         {0, 0x20000, 0x40000, 0x60000}},
        // erasing and writing it again would give the same bytes: nothing is erased
        {"already sealed at the image's size", ENV_SIZE_SMALL, "R3123P00", ENV_SIZE_SMALL, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PairFixture fx(c.sealedAt);
        EXPECT_EQ(fx.Reseal(c.image), 0);
        const std::string done = c.sealedAt == c.size ? "Env is sealed at 0x20000 already: left as it is\n"
                                                        "BakEnv is sealed at 0x20000 already: left as it is\n"
                                                      : (c.size == ENV_SIZE_SMALL
                                                             ? "Env re-sealed at 0x20000\nBakEnv re-sealed at 0x20000\n"
                                                             : "Env re-sealed at 0x80000\nBakEnv re-sealed at 0x80000\n");
        EXPECT_EQ(fx.console, done);
        ExpectResealed(fx.Env(), fx.envOld, c.size);
        ExpectResealed(fx.Bak(), fx.bakOld, c.size);
        EXPECT_EQ(fx.Env().erasedBlocks, c.erased);
        EXPECT_EQ(fx.Bak().erasedBlocks, c.erased);
        if (c.sealedAt == c.size) {
            EXPECT_EQ(fx.Env().data, fx.envOld);
            EXPECT_EQ(fx.Bak().data, fx.bakOld);
        }
        EXPECT_EQ(fx.Env().lastWriteOpenFlags & O_SYNC, O_SYNC);
        EXPECT_EQ(fx.dev.unsafeSteps, std::vector<std::string>{});
        EXPECT_EQ(fx.dev.flash.OpenCount(), 0u);
    }
}

// A copy whose seal is valid at neither size is left failing it, so that the
// boot loader falls back on its defaults instead of taking it for a good one;
// the other copy is re-sealed.
TEST(EnvPair, ADamagedCopyIsLeftAsItIs)
{
    for (const bool envDamaged : {true, false}) {
        SCOPED_TRACE(envDamaged ? "environment damaged" : "backup damaged");
        PairFixture fx;
        FlashDevice& damaged = envDamaged ? fx.Env() : fx.Bak();
        // Offset 100 lies in the range of both seals (4 to 0x1ffff and 4 to 0x7ffff), so one
        // flipped bit breaks the copy at both sizes.
        damaged.data[100] ^= 0x01; // a flipped bit in a variable's name
        const std::vector<uint8_t> damagedOld = damaged.data;
        // A damaged copy is reported on the console but does not count as a failure of the call.
        EXPECT_EQ(fx.Reseal("R3122P15"), 0);
        const char* label = envDamaged ? "Env" : "BakEnv";
        EXPECT_NE(fx.console.find(std::string(label) + " fails its seal at 0x20000 and at 0x80000: left as it is\n"),
                  std::string::npos)
            << fx.console;
        EXPECT_EQ(damaged.data, damagedOld);
        EXPECT_TRUE(damaged.erasedBlocks.empty());
        FlashDevice& good = envDamaged ? fx.Bak() : fx.Env();
        ExpectResealed(good, envDamaged ? fx.bakOld : fx.envOld, ENV_SIZE_SMALL);
    }
}

// What fn prints on the console.
std::string Said(const std::function<void()>& fn)
{
    StdoutCapture out;
    fn();
    return out.Take();
}

// A copy that fails both seals while the other holds one is rebuilt from
// the other's contents at the new size, never sealed as it is; around a
// boot loader write from 512 KiB to 128 KiB the torn copy goes first, the
// copy the old boot loader still reads after the write. At no moment is a
// copy changed while the other is not sealed.
TEST(EnvPair, ATornCopyIsRebuiltFromTheOther)
{
    for (const bool envTorn : {true, false}) {
        SCOPED_TRACE(envTorn ? "environment torn" : "backup torn");
        PairFixture fx;
        FlashDevice& torn = envTorn ? fx.Env() : fx.Bak();
        FlashDevice& good = envTorn ? fx.Bak() : fx.Env();
        const std::vector<uint8_t>& goodOld = envTorn ? fx.bakOld : fx.envOld;
        torn.data[100] ^= 0x01;
        const std::string tornLabel = envTorn ? "Env" : "BakEnv";
        const std::string goodLabel = envTorn ? "BakEnv" : "Env";

        UPDATE_ENV_PAIR_PLAN_S plan;
        int ret = -2;
        EXPECT_EQ(Said([&] { ret = UPDATE_PlanEnvPair(ENV_SIZE_LARGE, ENV_SIZE_SMALL, &plan); }),
                  tornLabel + " fails its seal at 0x20000 and at 0x80000: it is rebuilt from " + goodLabel +
                      " at 0x20000 before the boot loader is written\n" + goodLabel +
                      " is sealed at 0x80000: it is re-sealed at 0x20000 after the boot loader is written\n");
        ASSERT_EQ(ret, 0);
        EXPECT_TRUE(good.erasedBlocks.empty() && torn.erasedBlocks.empty()) << "a plan changes nothing";

        EXPECT_EQ(Said([&] { ret = UPDATE_RunEnvPairSteps(&plan, false); }),
                  tornLabel + " rebuilt from " + goodLabel + " at 0x20000\n");
        ASSERT_EQ(ret, 0);
        EXPECT_TRUE(IsSealed(torn.data, ENV_SIZE_SMALL));
        EXPECT_TRUE(std::equal(torn.data.begin() + 4, torn.data.begin() + ENV_SIZE_SMALL, goodOld.begin() + 4));
        EXPECT_EQ(good.data, goodOld) << "the old boot loader's copy waits for the write";

        EXPECT_EQ(Said([&] { ret = UPDATE_RunEnvPairSteps(&plan, true); }), goodLabel + " re-sealed at 0x20000\n");
        ASSERT_EQ(ret, 0);
        ExpectResealed(good, goodOld, ENV_SIZE_SMALL);
        EXPECT_EQ(fx.dev.unsafeSteps, std::vector<std::string>{});
        EXPECT_EQ(fx.dev.flash.OpenCount(), 0u);
    }
}

TEST(EnvPair, NothingIsBuiltFromACopyWithoutASeal)
{
    // Both torn: nothing valid to rebuild from, both left for the boot loader's defaults.
    {
        PairFixture fx;
        fx.Env().data[100] ^= 0x01;
        fx.Bak().data[100] ^= 0x01;
        UPDATE_ENV_PAIR_PLAN_S plan;
        int ret = -2;
        EXPECT_EQ(Said([&] { ret = UPDATE_PlanEnvPair(ENV_SIZE_LARGE, ENV_SIZE_SMALL, &plan); }),
                  "Env and BakEnv fail their seals at 0x20000 and at 0x80000: both are left as they are\n");
        EXPECT_EQ(ret, 0);
        EXPECT_TRUE(plan.bNoValidCopy);
        EXPECT_FALSE(UPDATE_EnvPairNeedsWork(plan));
    }
    // The source lost its seal after the plan: the torn copy is not touched.
    {
        PairFixture fx;
        fx.Env().data[100] ^= 0x01;
        UPDATE_ENV_PAIR_PLAN_S plan;
        int ret = -2;
        Said([&] { ret = UPDATE_PlanEnvPair(ENV_SIZE_SMALL, ENV_SIZE_SMALL, &plan); });
        ASSERT_EQ(ret, 0);
        fx.Bak().data[200] ^= 0x01;
        const std::vector<uint8_t> envBefore = fx.Env().data;
        EXPECT_EQ(Said([&] { ret = UPDATE_RunEnvPairSteps(&plan, false); }),
                  "BakEnv holds no valid seal: Env is not rebuilt from it\n\nfailed to update back env iRet -1.\n");
        EXPECT_EQ(ret, -1);
        EXPECT_EQ(fx.Env().data, envBefore);
        EXPECT_TRUE(fx.Env().erasedBlocks.empty());
    }
}

// What a copy holds after a failed re-seal.
enum class Copy { kAsBefore, kResealed, kAny };

TEST(EnvPair, FailuresLeaveOneSealedCopyAndReportTheirCode)
{
    const struct {
        const char* name;
        const char* image;
        std::function<void(RecorderDev&)> inject;
        int result;
        std::string console;
        Copy env, bak;
    } cases[] = {
        {"environment cannot be opened", "R3122P15",
         [](RecorderDev& d) { d.flash.Device("/dev/mtd2").faults.openErrno = EACCES; }, -1,
         "Failed to open /dev/mtd2\n", Copy::kAsBefore, Copy::kAsBefore},
        {"backup missing", "R3122P15", [](RecorderDev& d) { d.flash.Device("/dev/mtd7").faults.openErrno = ENOENT; },
         -1, "Failed to open /dev/mtd7\n", Copy::kAsBefore, Copy::kAsBefore},
        {"environment unreadable", "R3122P15", [](RecorderDev& d) { d.flash.Device("/dev/mtd2").faults.readFailAt = 0; },
         -1, "Env Failed to read flash\n", Copy::kAsBefore, Copy::kAsBefore},
        {"backup unreadable past its first page", "R3122P15",
         [](RecorderDev& d) { d.flash.Device("/dev/mtd7").faults.readFailAt = 2048; }, -1,
         "BakEnv Failed to read flash\n", Copy::kAsBefore, Copy::kAsBefore},
        {"environment seek fails", "R3122P15", [](RecorderDev& d) { d.flash.Device("/dev/mtd2").faults.seekErrno = EIO; },
         -1, "Failed to opt file postion\n", Copy::kAsBefore, Copy::kAsBefore},
        {"environment erase fails", "R3122P15",
         [](RecorderDev& d) { d.flash.Device("/dev/mtd2").faults.eraseFailAt = 0; }, -1,
         "Env Failed to erase flash stFhEraseInfo (0x0, 0x20000), lRet=-1\n", Copy::kAsBefore, Copy::kAsBefore},
        {"environment erase fails half-way", "R3122P14",
         [](RecorderDev& d) { d.flash.Device("/dev/mtd2").faults.eraseFailAt = 0x40000; }, -1,
         "Env Failed to erase flash stFhEraseInfo (0x0, 0x80000), lRet=-1\n", Copy::kAny, Copy::kAsBefore},
        {"backup erase fails", "R3122P15", [](RecorderDev& d) { d.flash.Device("/dev/mtd7").faults.eraseFailAt = 0; },
         -1, "Env re-sealed at 0x20000\nBakEnv Failed to erase flash stFhEraseInfo (0x0, 0x20000), lRet=-1\n", Copy::kResealed,
         Copy::kAsBefore},
        {"environment write fails for good", "R3122P15",
         [](RecorderDev& d) { d.flash.Device("/dev/mtd2").faults.writeFailAt = 0x800; }, -1,
         "Failed to wirte bakenv\nFailed to wirte bakenv\nEnv could not be written back as it was read\n", Copy::kAny,
         Copy::kAsBefore},
        {"environment write fails once", "R3122P15", [](RecorderDev& d) { d.failWrites["/dev/mtd2"] = 1; }, -1,
         "Failed to wirte bakenv\nEnv written back as it was read\n", Copy::kAsBefore, Copy::kAsBefore},
        {"backup write fails once", "R3122P15", [](RecorderDev& d) { d.failWrites["/dev/mtd7"] = 1; }, -1,
         "Env re-sealed at 0x20000\nFailed to wirte bakenv\nBakEnv written back as it was read\n", Copy::kResealed,
         Copy::kAsBefore},
        {"environment does not hold what was written", "R3122P15",
         [](RecorderDev& d) { d.dropByteAt["/dev/mtd2"] = 0x10; }, -1,
         "Env read back differs from what was written at 0x10\nFailed to wirte bakenv\n"
         "Env written back as it was read\n",
         Copy::kAsBefore, Copy::kAsBefore},
        {"backup does not hold what was written", "R3122P14",
         [](RecorderDev& d) { d.dropByteAt["/dev/mtd7"] = 0x10; }, -1,
         "Env re-sealed at 0x80000\nBakEnv read back differs from what was written at 0x10\n"
         "Failed to wirte bakenv\nBakEnv written back as it was read\n",
         Copy::kResealed, Copy::kAsBefore},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // sealed at the other size, so that each copy needs its new seal
        PairFixture fx(UPDATE_SelectEnvSizeFor(c.image) == ENV_SIZE_LARGE ? ENV_SIZE_SMALL : ENV_SIZE_LARGE);
        c.inject(fx.dev);
        EXPECT_EQ(fx.Reseal(c.image), c.result);
        EXPECT_EQ(fx.console, c.console);
        const uint32_t size = UPDATE_SelectEnvSizeFor(c.image);
        const auto expect = [&](const FlashDevice& copy, Copy state, const std::vector<uint8_t>& old) {
            if (state == Copy::kAsBefore)
                EXPECT_EQ(copy.data, old) << copy.path;
            else if (state == Copy::kResealed)
                ExpectResealed(copy, old, size);
        };
        expect(fx.Env(), c.env, fx.envOld);
        expect(fx.Bak(), c.bak, fx.bakOld);
        EXPECT_TRUE(IsSealedAtAnySize(fx.Env().data) || IsSealedAtAnySize(fx.Bak().data));
        EXPECT_EQ(fx.dev.unsafeSteps, std::vector<std::string>{});
        EXPECT_EQ(fx.dev.flash.OpenCount(), 0u);
    }
}

} // namespace
