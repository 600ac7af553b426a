/*
 * Pins the package's binary layout and its text fields to literal bytes, so that encoder and
 * decoder cannot drift together unnoticed. Structures are encoded into buffers prefilled with
 * 0xEE, compared with fixed patterns, then decoded and compared whole with the source. The text
 * tests compose or split a version head and pass the checksum field back through its parser.
 */
#include "base/text.h"
#include "package/builder.h"
#include "package/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Clears the whole structure before filling it, because the tests compare entries with memcmp and
// stray bytes after the name would make equal entries differ.
UPDATE_SUBIMG_S Entry(const char* name, uint32_t length, uint32_t offset, uint32_t flash, uint32_t reserved)
{
    UPDATE_SUBIMG_S e;
    std::memset(&e, 0, sizeof(e));
    UPDATE_CopyText(e.FileName, sizeof(e.FileName), name);
    e.FileLength = length;
    e.FileOffset = offset;
    e.FlashOffset = flash;
    e.Reserved = reserved;
    return e;
}

// The numbers are little-endian at 128, 132, 136 and 140 whatever the host,
// and an entry decodes from any alignment (entries lie back to back).
TEST(PackageFormatTest, EntryBytesAreLittleEndianAtFixedOffsets)
{
    const UPDATE_SUBIMG_S e = Entry("kernel", 0x01020304, 0x11223344, 0xA0B0C0D0, 0xDEADBEEF);
    // The three spare bytes leave room for shifts 0 to 3, so every alignment within four bytes is
    // tried.
    std::vector<uint8_t> raw(144 + 3, 0xEE);
    for (size_t shift = 0; shift < 4; ++shift) {
        UPDATE_EncodeSubImage(&e, raw.data() + shift);
        const uint8_t* p = raw.data() + shift;
        EXPECT_EQ(std::memcmp(p, "kernel\0\0", 8), 0);
        EXPECT_EQ(std::vector<uint8_t>(p + 128, p + 144),
                  (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0x44, 0x33, 0x22, 0x11, 0xD0, 0xC0, 0xB0, 0xA0, 0xEF, 0xBE, 0xAD, 0xDE}));
        UPDATE_SUBIMG_S back;
        UPDATE_DecodeSubImage(p, &back);
        EXPECT_EQ(std::memcmp(&back, &e, sizeof(e)), 0) << "shift " << shift;
    }
}

TEST(PackageFormatTest, HeadRecordIsTheFirst2052Bytes)
{
    UPDATE_PKG_HEAD_S head{};
    UPDATE_CopyText(head.szVersionHead, sizeof(head.szVersionHead), "A$B$C$1");
    UPDATE_CopyText(head.szCompatList, sizeof(head.szCompatList), "NVR$DVR");
    // This sets two different low bytes, 0x0C and 0x01, so a swapped byte order shows.
    head.ulSubImgCount = 0x0000010C;
    std::vector<uint8_t> raw(2052, 0xEE);
    UPDATE_EncodePkgHead(&head, raw.data());
    EXPECT_EQ(std::memcmp(raw.data(), "A$B$C$1\0", 8), 0);
    EXPECT_EQ(std::memcmp(raw.data() + 256, "NVR$DVR\0", 8), 0);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 2048, raw.end()), (std::vector<uint8_t>{0x0C, 0x01, 0x00, 0x00}));
    UPDATE_PKG_HEAD_S back;
    UPDATE_DecodePkgHead(raw.data(), &back);
    EXPECT_EQ(std::memcmp(&back, &head, sizeof(head)), 0);
}

// The checksum goes into the head as unsigned decimal; values with the top
// bit set must not turn negative.
TEST(PackageFormatTest, VersionHeadCarriesTheChecksumInUnsignedDecimal)
{
    // Printed as signed, 0x80000000 would read -2147483648.
    struct Case {
        uint32_t crc;
        const char* text;
    } const cases[] = {{0, "I$S$P$0"}, {0x7FFFFFFF, "I$S$P$2147483647"}, {0x80000000, "I$S$P$2147483648"},
                       {0xFFFFFFFF, "I$S$P$4294967295"}};
    for (const Case& c : cases) {
        char head[256];
        ASSERT_EQ(UPDATE_ComposeVersionHead("I", "S", "P", c.crc, head, sizeof(head)), 0);
        EXPECT_STREQ(head, c.text);
        uint32_t back = 0;
        const std::vector<std::string> fields = package::SplitFields(head, sizeof(head));
        ASSERT_EQ(fields.size(), 4u);
        EXPECT_TRUE(package::ParseCrcField(fields[3], &back));
        EXPECT_EQ(back, c.crc);
    }
    // The full text has 16 characters and needs 17 bytes; 8 bytes keep I$S$P$4 and the terminator.
    char small[8];
    EXPECT_EQ(UPDATE_ComposeVersionHead("I", "S", "P", 0xFFFFFFFF, small, sizeof(small)), -1);
    EXPECT_EQ(std::strlen(small), 7u) << "cut and terminated";
}

TEST(PackageFormatTest, ChecksumFieldIsUnsignedDecimalOnly)
{
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    } const cases[] = {
        {"0", true, 0},
        {"4294967295", true, 0xFFFFFFFF},
        {"0000000000000012", true, 12},    // 16 characters: all the updater keeps
        {"00000000000000012", false, 0},   // 17
        {"4294967296", false, 0},
        {"-1", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
        {"12ab", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // 77 is a marker: a refused field must leave the caller's value untouched.
        uint32_t value = 77;
        EXPECT_EQ(package::ParseCrcField(c.text, &value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : 77u) << '"' << c.text << '"';
    }
}

TEST(PackageFormatTest, FieldsSplitAtEverySeparatorAndEndAtTheBlock)
{
    using V = std::vector<std::string>;
    // An empty block gives no fields at all, yet a trailing separator gives one more empty field,
    // so A$$B$ makes four.
    EXPECT_EQ(package::SplitFields("", 16), V{});
    EXPECT_EQ(package::SplitFields("A", 16), V{"A"});
    EXPECT_EQ(package::SplitFields("A$$B$", 16), (V{"A", "", "B", ""}));
    // Without a terminator the block size alone ends the last field.
    const char unterminated[4] = {'A', '$', 'B', 'C'};
    EXPECT_EQ(package::SplitFields(unterminated, sizeof(unterminated)), (V{"A", "BC"}));
}

} // namespace
