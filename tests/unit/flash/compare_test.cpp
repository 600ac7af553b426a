#include "flash/compare.h"

#include "flash/memflash.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using update_test::FlashDevice;
using update_test::kNever;
using Verdict = UPDATE_FLASH_VERDICT_E;

constexpr uint32_t kBlock = 0x20000;
constexpr uint32_t kPage = 2048;
constexpr uint32_t kChunk = 4096;
constexpr uint64_t kNoDiff = UINT64_MAX;

// FNV-1a: any digest serves, as long as the compare uses the one the digests were made with.
uint32_t Fnv(const void* pData, size_t ulLength, uint32_t ulState)
{
    const auto* p = static_cast<const uint8_t*>(pData);
    for (size_t i = 0; i < ulLength; ++i)
        ulState = (ulState ^ p[i]) * 16777619u;
    return ulState;
}
constexpr uint32_t kFnvInit = 2166136261u;

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(gen());
    return v;
}

// Lays the image on the device from start on as the writer's tools do: on
// NAND a bad block is stepped over; the rest stays as it is. What does not
// fit is left out.
void Place(FlashDevice& dev, const std::vector<uint8_t>& image, uint64_t start)
{
    uint64_t pos = start;
    for (size_t done = 0; done < image.size() && pos < dev.size;) {
        if (dev.kind == update_test::FlashKind::kNand && dev.badBlocks.count(static_cast<uint32_t>(pos / kBlock)) != 0) {
            pos = (pos / kBlock + 1) * kBlock;
            continue;
        }
        const size_t n = std::min<size_t>(image.size() - done, kBlock - pos % kBlock);
        std::copy_n(image.begin() + static_cast<long>(done), n, dev.data.begin() + static_cast<long>(pos));
        done += n;
        pos += n;
    }
}

enum class Source { kBytes, kFile, kDigests };

class CompareTest : public testing::Test {
protected:
    update_test::MemFlash flash_;
    update_test::ScopedDeviceIo scoped_{flash_};
    update_test::TempDir dir_;

    // The image as each source gives it: the file holds it after a head of
    // 100 bytes, the digests are of its chunks.
    struct Sources {
        std::vector<uint8_t> image;
        int fd = -1;
        std::vector<uint32_t> digests;
        ~Sources()
        {
            if (fd >= 0)
                ::close(fd);
        }
    };
    void Prepare(Sources* s, const std::string& name)
    {
        const std::string path = dir_ / name;
        update_test::WriteFile(path, std::string(100, 'Z') + std::string(s->image.begin(), s->image.end()));
        s->fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(s->fd, 0);
        for (size_t at = 0; at < s->image.size(); at += kChunk)
            s->digests.push_back(Fnv(s->image.data() + at, std::min<size_t>(kChunk, s->image.size() - at), kFnvInit));
    }
    static UPDATE_FLASH_IMAGE_S Image(const Sources& s, Source source)
    {
        UPDATE_FLASH_IMAGE_S image;
        image.ulLength = static_cast<uint32_t>(s.image.size());
        switch (source) {
        case Source::kBytes:
            image.pucBytes = s.image.data();
            break;
        case Source::kFile:
            image.iFd = s.fd;
            image.ullFileOffset = 100;
            break;
        case Source::kDigests:
            image.pulDigests = s.digests.data();
            image.ulChunk = kChunk;
            image.pfnDigest = Fnv;
            image.ulDigestInit = kFnvInit;
            break;
        }
        return image;
    }
};

// NAND written by nandwrite (bad blocks stepped over, the rest of the
// partition erased) and NOR written by flashcp (its erase blocks from the
// flash address), against one change of a byte each.
TEST_F(CompareTest, FindsTheFirstDifferenceOfImageAndErasedTail)
{
    struct Case {
        const char* name;
        bool nand;
        std::vector<uint32_t> bad; // blocks
        uint32_t imageLen;
        uint64_t start, end;       // of the expectation
        uint64_t changed;          // device offset of the byte changed after the write; kNoDiff: none
        Verdict verdict;
        uint64_t at;               // where the difference is found (the bytes' own offset)
        bool inImage = false;      // it is a byte of the image (digests find its chunk)
    };
    const uint32_t len = 3 * kBlock + 5000; // four blocks, the last one partly
    const std::vector<Case> cases = {
        {"NAND as written", true, {}, len, 0, UPDATE_FLASH_TO_END, kNoDiff, Verdict::kEqual, 0},
        {"NAND first byte", true, {}, len, 0, UPDATE_FLASH_TO_END, 0, Verdict::kDiffers, 0, true},
        {"NAND last page of the image", true, {}, len, 0, UPDATE_FLASH_TO_END, len - 1, Verdict::kDiffers, len - 1, true},
        {"NAND first byte of the tail", true, {}, len, 0, UPDATE_FLASH_TO_END, len, Verdict::kDiffers, len},
        {"NAND last byte of the partition", true, {}, len, 0, UPDATE_FLASH_TO_END, 16 * kBlock - 1,
         Verdict::kDiffers, 16 * kBlock - 1},
        {"NAND with bad blocks, as written", true, {1, 3, 9}, len, 0, UPDATE_FLASH_TO_END, kNoDiff, Verdict::kEqual, 0},
        {"NAND bad block inside the image is not compared", true, {1, 3, 9}, len, 0, UPDATE_FLASH_TO_END,
         kBlock + 10, Verdict::kEqual, 0},
        {"NAND bad block in the tail is not compared", true, {1, 3, 9}, len, 0, UPDATE_FLASH_TO_END, 9 * kBlock + 7,
         Verdict::kEqual, 0},
        {"NAND last page after the bad blocks", true, {1, 3, 9}, len, 0, UPDATE_FLASH_TO_END, 5 * kBlock + 4999,
         Verdict::kDiffers, 5 * kBlock + 4999, true},
        {"NAND tail after the bad blocks", true, {1, 3, 9}, len, 0, UPDATE_FLASH_TO_END, 5 * kBlock + 5000,
         Verdict::kDiffers, 5 * kBlock + 5000},
        {"NAND image longer than the good blocks", true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, len, 0,
         UPDATE_FLASH_TO_END, kNoDiff, Verdict::kDiffers, 16 * kBlock},
        {"NAND without a tail: a stray byte after the image is not looked at", true, {}, len, 0, len, len + 1,
         Verdict::kEqual, 0},
        {"NOR at a flash address, tail to its last erase block", false, {}, 100000, 0x30000, 0x30000 + 2 * 0x10000,
         kNoDiff, Verdict::kEqual, 0},
        {"NOR last byte of the image", false, {}, 100000, 0x30000, 0x30000 + 2 * 0x10000, 0x30000 + 99999,
         Verdict::kDiffers, 0x30000 + 99999, true},
        {"NOR tail of the last erase block", false, {}, 100000, 0x30000, 0x30000 + 2 * 0x10000, 0x30000 + 0x1ffff,
         Verdict::kDiffers, 0x30000 + 0x1ffff},
        {"NOR: the block after the tail is not looked at", false, {}, 100000, 0x30000, 0x30000 + 2 * 0x10000,
         0x50000, Verdict::kEqual, 0},
        {"NOR: a block before the image is not looked at", false, {}, 100000, 0x30000, 0x30000 + 2 * 0x10000,
         0x2ffff, Verdict::kEqual, 0},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        for (const Source source : {Source::kBytes, Source::kFile, Source::kDigests}) {
            SCOPED_TRACE(std::string(c.name) + ", source " + std::to_string(static_cast<int>(source)));
            const std::string path = "/dev/mtd" + std::to_string(seed);
            FlashDevice& dev = c.nand ? flash_.AddNand(path, 16 * kBlock, kBlock, kPage)
                                      : flash_.AddNor(path, 0x100000, 0x10000);
            dev.badBlocks.insert(c.bad.begin(), c.bad.end());
            Sources s;
            s.image = RandomBytes(c.imageLen, seed++);
            Prepare(&s, "image" + std::to_string(seed));
            Place(dev, s.image, c.start);
            if (c.changed != kNoDiff)
                dev.data[c.changed] ^= 0x10;

            UPDATE_FLASH_EXPECT_S expect;
            expect.pszDevice = path.c_str();
            expect.ullStart = c.start;
            expect.ullEnd = c.end;
            expect.bSkipBad = c.nand;
            expect.stImage = Image(s, source);
            UPDATE_FLASH_DIFF_S diff;
            const Verdict verdict = UPDATE_CompareFlash(&expect, &diff);

            EXPECT_EQ(verdict, c.verdict);
            EXPECT_EQ(diff.eVerdict, c.verdict);
            if (c.verdict != Verdict::kDiffers)
                continue;
            // The image's bytes give the byte; its digests the chunk that holds
            // it. A tail is compared byte by byte whatever the source.
            if (source == Source::kDigests && c.inImage) {
                EXPECT_LE(diff.ullAt, c.at);
                EXPECT_GT(diff.ullAt + diff.ulSpan, c.at);
                EXPECT_LE(diff.ulSpan, kChunk);
            } else {
                EXPECT_EQ(diff.ullAt, c.at);
            }
            EXPECT_EQ(flash_.OpenCount(), 0u);
        }
    }
}

// What cannot be read is no proof: the device or the image's file failing a
// read, a failing bad-block query, a device that is not there.
TEST_F(CompareTest, WhatCannotBeReadIsUnreadable)
{
    struct Case {
        const char* name;
        uint64_t readFailAt = kNever;
        int badBlockErrno = 0;
        bool missing = false;
        bool fileShort = false; // the image's file ends before the image
        uint64_t at;
        bool file = false;
    };
    const std::vector<Case> cases = {
        {"a read of the device fails", 2 * kBlock + kPage, 0, false, false, 2 * kBlock},
        {"the bad-block query fails", kNever, EIO, false, false, 0},
        {"no such device", kNever, 0, true, false, 0},
        {"the image's file ends first", kNever, 0, false, true, 100, true},
    };
    unsigned n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/dev/mtd" + std::to_string(++n);
        FlashDevice& dev = flash_.AddNand(path, 8 * kBlock, kBlock, kPage);
        Sources s;
        s.image = RandomBytes(3 * kBlock, n);
        Prepare(&s, "image" + std::to_string(n));
        Place(dev, s.image, 0);
        dev.faults.readFailAt = c.readFailAt;
        dev.faults.badBlockErrno = c.badBlockErrno;
        if (c.missing)
            flash_.AddMissing("/dev/mtd-none");

        UPDATE_FLASH_EXPECT_S expect;
        expect.pszDevice = c.missing ? "/dev/mtd-none" : path.c_str();
        expect.ullEnd = UPDATE_FLASH_TO_END;
        expect.bSkipBad = true;
        expect.stImage = Image(s, Source::kFile);
        if (c.fileShort)
            ++expect.stImage.ulLength;
        UPDATE_FLASH_DIFF_S diff;
        EXPECT_EQ(UPDATE_CompareFlash(&expect, &diff), Verdict::kUnreadable);
        EXPECT_EQ(diff.bFile, c.file);
        EXPECT_NE(diff.iErrno, 0);
        if (!c.file) {
            EXPECT_EQ(diff.ullAt, c.at);
        }
        EXPECT_EQ(flash_.OpenCount(), 0u);
    }
}

// NOR has no bad blocks to step over: a driver without the query is read
// straight on, as flash_eraseall erases it.
TEST_F(CompareTest, ADriverWithoutTheBadBlockQueryIsReadStraightOn)
{
    FlashDevice& dev = flash_.AddNor("/dev/mtd1", 0x40000, 0x10000);
    Sources s;
    s.image = RandomBytes(0x18000, 7);
    Prepare(&s, "image");
    Place(dev, s.image, 0);

    UPDATE_FLASH_EXPECT_S expect;
    expect.pszDevice = "/dev/mtd1";
    expect.ullEnd = UPDATE_FLASH_TO_END;
    expect.bSkipBad = true;
    expect.stImage = Image(s, Source::kBytes);
    UPDATE_FLASH_DIFF_S diff;
    EXPECT_EQ(UPDATE_CompareFlash(&expect, &diff), Verdict::kEqual);
    dev.data[0x3ffff] = 0;
    EXPECT_EQ(UPDATE_CompareFlash(&expect, &diff), Verdict::kDiffers);
    EXPECT_EQ(diff.ullAt, 0x3ffffu);
}

} // namespace
