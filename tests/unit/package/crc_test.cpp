/*
 * Checks the package checksum against a reference implementation over lengths, alignments, buffer
 * contents and splits. UPDATE_PackageCrcUpdate takes the running value and returns the next one,
 * so a result can be fed back in to continue over further bytes. The random data comes from fixed
 * seeds, which makes a failure repeatable.
 */
#include "package/package.h"

#include "package_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using update_test::OracleCrc;
using update_test::RandomBytes;

uint32_t PackageCrc(const void* data, size_t len) { return UPDATE_PackageCrcUpdate(data, len, UPDATE_PACKAGE_CRC_INIT); }

TEST(PackageCrcTest, CheckValueAndEmptyRegion)
{
    EXPECT_EQ(PackageCrc("123456789", 9), 0x0376E6E7u);
    // No bytes leave the start value as it is, with no closing step applied.
    EXPECT_EQ(PackageCrc("", 0), 0xFFFFFFFFu);
    EXPECT_EQ(update_test::BitwiseCrc("123456789", 9), 0x0376E6E7u) << "the reference itself";
}

// Every length up to 4096 and every start alignment, so that each way the
// sixteen-byte steps and the byte-wise tail can meet is covered.
TEST(PackageCrcTest, EqualsTheOracleForEveryLengthUpTo4096)
{
    // The 16 spare bytes leave room for a start of up to 15 in front of the longest length.
    const std::string data = RandomBytes(4096 + 16, 7);
    for (size_t len = 0; len <= 4096; ++len) {
        const char* start = data.data() + len % 16;
        ASSERT_EQ(PackageCrc(start, len), OracleCrc(start, len)) << "length " << len;
    }
}

TEST(PackageCrcTest, EqualsTheOracleOnLargeAndUniformBuffers)
{
    // The odd 13 bytes leave a tail after the last sixteen-byte step.
    const std::string large = RandomBytes((32u << 20) + 13, 11);
    EXPECT_EQ(PackageCrc(large.data(), large.size()), OracleCrc(large.data(), large.size()));
    for (const char fill : {'\0', '\xFF'}) {
        const std::string uniform(1u << 20, fill);
        EXPECT_EQ(PackageCrc(uniform.data(), uniform.size()), OracleCrc(uniform.data(), uniform.size()))
            << "fill " << static_cast<int>(static_cast<unsigned char>(fill));
    }
}

// The checksum is folded in 256 KiB chunks: any split gives the same result.
TEST(PackageCrcTest, RunningValueCarriesAcrossChunks)
{
    const std::string data = RandomBytes(70000, 5);
    const uint32_t whole = OracleCrc(data.data(), data.size());
    std::mt19937 gen(3);
    for (int i = 0; i < 200; ++i) {
        // The + 1 lets the split fall on the end, so either part may be empty.
        const size_t split = gen() % (data.size() + 1);
        const uint32_t first = UPDATE_PackageCrcUpdate(data.data(), split, UPDATE_PACKAGE_CRC_INIT);
        ASSERT_EQ(UPDATE_PackageCrcUpdate(data.data() + split, data.size() - split, first), whole) << "split " << split;
    }
}

} // namespace
