/*
 * Checks the board layout table and the flash unlock that depends on it. The table tests select a
 * board by id, then compare its flash type, component mask, partition slots and MTD descriptors
 * with literal expected values. The unlock tests select a board first, because UPDATE_UnlockFlash
 * takes no argument and acts on the current selection, and they replace the device layer with a
 * fake chip that records calls. Selection is state shared by the whole process, so the fixture
 * reselects the build's own board after every test.
 */
#include "flash/layout.h"

#include "support/fakes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <vector>

namespace {

using update_test::StdoutCapture;

// Changes the process-wide selection as a side effect, which the unlock tests rely on. A refused
// id is reported with EXPECT because ASSERT cannot be used in a function that returns a value, so
// callers may still receive null.
const BOARD_LAYOUT_S* Select(uint32_t board)
{
    const BOARD_LAYOUT_S* layout = nullptr;
    EXPECT_EQ(UPDATE_SelectBoardLayoutFor(board, &layout), 0);
    return layout;
}

class LayoutTest : public ::testing::Test {
protected:
    // Without this, a test that ends on board 4 would leave that board selected for whatever test
    // runs next in the same process.
    void TearDown() override
    {
        const BOARD_LAYOUT_S* layout = nullptr;
        UPDATE_SelectBoardLayout(&layout);
    }
};

TEST_F(LayoutTest, BuildBoardIsSelectedWithItsDescriptorSet)
{
    const BOARD_LAYOUT_S* layout = nullptr;
    ASSERT_EQ(UPDATE_SelectBoardLayout(&layout), 0);
    ASSERT_EQ(layout, UPDATE_CurrentLayout());
    EXPECT_EQ(layout->ulFlashType, FLASH_TYPE_NAND);
    EXPECT_EQ(layout->ulCompMask, 0x7ffu);
    EXPECT_EQ(layout->pstMtdTable, UPDATE_FindMtdTable(7)->pstTable);

    // A null device means the slot must have no device path at all. Slots may share a device: the
    // three logo slots all expect /dev/mtd2, though their sub-image indexes are 1, 1 and 7.
    const struct {
        uint32_t slot, index;
        const char* device;
    } parts[] = {
        {PART_PARTTABLE, 0, nullptr}, {PART_UBOOT, 0, "/dev/mtd1"}, {PART_LOGO_ZH, 1, "/dev/mtd2"},
        {PART_CONFIG, 2, "/dev/mtd3"}, {PART_KERNEL, 3, "/dev/mtd4"}, {PART_PROGRAM, 4, "/dev/mtd5"},
        {PART_WEB, 5, "/dev/mtd6"}, {PART_CUSTOM, 9, "/dev/mtd8"}, {PART_LOGO_EN, 1, "/dev/mtd2"},
        {PART_LOGO_NON, 7, "/dev/mtd2"}, {PART_UBOOT_SLAVE, 11, "/dev/mtd9"},
        {PART_KERNEL_SLAVE, 12, "/dev/mtd10"}, {PART_PROGRAM_SLAVE, 13, "/dev/mtd11"}, {PART_TVCONFIG, 0, nullptr},
    };
    for (const auto& p : parts) {
        EXPECT_EQ(layout->astPart[p.slot].ulSubImgIndex, p.index) << p.slot;
        if (p.device == nullptr) {
            EXPECT_EQ(layout->astPart[p.slot].pszDevice, nullptr) << p.slot;
        } else {
            EXPECT_STREQ(layout->astPart[p.slot].pszDevice, p.device) << p.slot;
        }
    }
}

TEST_F(LayoutTest, Board7FlashMap)
{
    // Sorted by offset, the partitions after the whole-chip entry tile the flash without gaps: env
    // ends at 0xc0000 + 0x80000 = 0x140000, where bootlogo_zh.gz starts, and program_slave ends at
    // 0x77c0000 + 0x840000 = 0x8000000, the chip size. Changing one size therefore means moving
    // its neighbours too.
    const struct {
        uint32_t slot;
        const char* name;
        uint32_t offset, size, flag;
    } map[] = {
        {0, "chip", 0x0, 0x8000000, 1}, {1, "uboot", 0x0, 0xc0000, 1}, {2, "env", 0xc0000, 0x80000, 1},
        {3, "config", 0x2c0000, 0xa00000, 1}, {4, "kernel", 0xcc0000, 0x800000, 1},
        {5, "program", 0x14c0000, 0x55e0000, 1}, {6, "ActiveX", 0x6ac0000, 0x800000, 1},
        {7, "backenv", 0x72c0000, 0x80000, 1}, {8, "custom", 0x7340000, 0x100000, 1},
        {9, "uboot_slave", 0x7440000, 0x80000, 1}, {10, "kernel_slave", 0x74c0000, 0x300000, 1},
        {11, "program_slave", 0x77c0000, 0x840000, 1}, {12, "bootlogo_zh.gz", 0x140000, 0x80000, 0},
        {13, "bootlogo_en.gz", 0x1c0000, 0x80000, 0}, {14, "bootlogo_non.gz", 0x240000, 0x80000, 0},
        {17, "erasecnt", 0x6aa0000, 0x20000, 1},
    };
    const MTD_PART_DESC_S* set = UPDATE_FindMtdTable(7)->pstTable;
    std::vector<bool> used(MTD_DESC_COUNT, false);
    for (const auto& d : map) {
        used[d.slot] = true;
        EXPECT_STREQ(set[d.slot].szName, d.name);
        EXPECT_EQ(set[d.slot].ulOffset, d.offset) << d.name;
        EXPECT_EQ(set[d.slot].ulSize, d.size) << d.name;
        EXPECT_EQ(set[d.slot].ulEraseSize, 0x20000u) << d.name;
        EXPECT_EQ(set[d.slot].ulFlag, d.flag) << d.name;
    }
    // Slots left out of the map, such as 15 and 16, must be zero in every byte, so a stray size or
    // flag in a nameless slot also fails.
    const MTD_PART_DESC_S empty{};
    for (uint32_t slot = 0; slot < MTD_DESC_COUNT; ++slot) {
        if (!used[slot]) {
            EXPECT_EQ(std::memcmp(&set[slot], &empty, sizeof(empty)), 0) << slot;
        }
    }
}

// Slots in use per set; a slave partition's size is non-zero exactly where its set fills that slot.
TEST_F(LayoutTest, EveryBoardHasALayoutAndASetOfItsShape)
{
    const struct {
        uint32_t board;
        uint32_t flashType, compMask, reserved;
        uint32_t wholeSize, eraseSize;
        // The character's position is the slot number: board 4's string marks slots 0 to 5 and 12
        // to 14 as used. Each string must cover MTD_DESC_COUNT slots, since the loop below indexes
        // it that far.
        const char* slotsInUse; // one character per slot: x used
    } boards[] = {
        {0, 2, 0xff, 1, 0x8000000, 0x20000, "xxxxxxxxx...xxx..x"},
        {1, 2, 0x1f, 1, 0x8000000, 0x20000, "xxxxxxxxx...xxx..x"},
        {2, 2, 0x1f, 1, 0x1000000, 0x10000, "xxxxxxxxx...xxx..."},
        {3, 1, 0x7ff, 0, 0x2000000, 0x10000, "xxxxxxxxxxxxxxx..."},
        {4, 1, 0xff, 1, 0x800000, 0x10000, "xxxxxx......xxx..."},
        {5, 1, 0x107f, 1, 0x0, 0x20000, "xxxxxxxxx.x.xxx..."},
        {6, 2, 0x8ff, 1, 0x7e40000, 0x20000, "xxxxxxxxx...xxxxxx"},
        {7, 2, 0x7ff, 1, 0x8000000, 0x20000, "xxxxxxxxxxxxxxx..x"},
        {8, 2, 0xff, 1, 0x8000000, 0x20000, "xxxxxxxxx...xxxx.x"},
    };
    for (const auto& b : boards) {
        const BOARD_LAYOUT_S* layout = Select(b.board);
        // ASSERT ends the whole test here, because the lines below dereference the pointer.
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->ulFlashType, b.flashType) << b.board;
        EXPECT_EQ(layout->ulCompMask, b.compMask) << b.board;
        EXPECT_EQ(layout->ulReserved, b.reserved) << b.board;
        const MTD_PART_DESC_S* set = layout->pstMtdTable;
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set[0].ulSize, b.wholeSize) << b.board;
        EXPECT_EQ(set[0].ulEraseSize, b.eraseSize) << b.board;
        for (uint32_t slot = 0; slot < MTD_DESC_COUNT; ++slot) {
            const bool inUse = b.slotsInUse[slot] == 'x';
            // A slot counts as used when its name is not empty.
            EXPECT_EQ(set[slot].szName[0] != '\0', inUse) << "board " << b.board << " slot " << slot;
            // The size rule is limited to the slave slots because it does not hold everywhere:
            // board 5 names slot 0 yet gives it size 0.
            if (slot >= MTD_DESC_UBOOT_SLAVE && slot <= MTD_DESC_PROGRAM_SLAVE) {
                EXPECT_EQ(set[slot].ulSize != 0, inUse) << "board " << b.board << " slot " << slot;
            }
        }
    }
    EXPECT_STREQ(Select(5)->pstMtdTable[0].szName, "ssd_or_emmc");
    EXPECT_STREQ(Select(6)->pstMtdTable[2].szName, "fenv");
    EXPECT_STREQ(Select(6)->pstMtdTable[16].szName, "tvconfig");
    // Board 6's first entry does not start at zero: 0x1c0000 + 0x7e40000 = 0x8000000, so it covers
    // the rest of a 128 MiB range.
    EXPECT_EQ(Select(6)->pstMtdTable[0].ulOffset, 0x1c0000u);
}

TEST_F(LayoutTest, UnknownBoardIdsAreRefused)
{
    // Ids run from 0 to 8, so 9 is the first one past the end and 8 the last that must still be
    // found. A refused selection must leave the caller's pointer null.
    const BOARD_LAYOUT_S* layout = nullptr;
    EXPECT_EQ(UPDATE_FindBoardLayout(9), nullptr);
    EXPECT_EQ(UPDATE_FindMtdTable(9), nullptr);
    EXPECT_EQ(UPDATE_SelectBoardLayoutFor(9, &layout), -1);
    EXPECT_EQ(layout, nullptr);
    EXPECT_EQ(UPDATE_FindBoardLayout(8)->ulBoardId, 8u);
}

// A chip device that answers the two requests the unlock needs.
class FakeChip : public sys::DeviceIo {
public:
    std::vector<std::string> opened;
    std::vector<unsigned long> requests;
    erase_info_user unlocked{};
    bool failOpen = false, failInfo = false, failUnlock = false;

    int Open(const char* path, int, mode_t) override
    {
        // Recorded before the failure check, so refused opens are listed too.
        opened.push_back(path);
        if (failOpen) {
            errno = ENOENT;
            return -1;
        }
        // Any non-negative value would do, since the other calls ignore the descriptor.
        return 100;
    }
    int Close(int) override { return 0; }
    ssize_t Read(int, void*, size_t) override { return -1; }
    ssize_t Write(int, const void*, size_t) override { return -1; }
    off_t Seek(int, off_t, int) override { return -1; }
    int Fstat(int, struct stat*) override { return -1; }
    int Ioctl(int, unsigned long request, void* arg) override
    {
        requests.push_back(request);
        if (request == MEMGETINFO) {
            if (failInfo)
                return errno = EINVAL, -1;
            // Only the size is filled in; the rest of the caller's structure stays as it was.
            static_cast<mtd_info_user*>(arg)->size = 0x2000000;
            return 0;
        }
        if (request == MEMUNLOCK) {
            if (failUnlock)
                return errno = EIO, -1;
            // Copied because the argument belongs to the caller and may be gone by the time the
            // test looks at the range.
            unlocked = *static_cast<erase_info_user*>(arg);
            return 0;
        }
        return errno = ENOTTY, -1;
    }
};

TEST_F(LayoutTest, UnlockTouchesOnlyTheNorChip)
{
    FakeChip chip;
    update_test::ScopedDeviceIo io(chip);
    Select(7);
    UPDATE_UnlockFlash();
    // Board 7 has flash type 2, so not even an open may happen. This also shows the list is empty
    // before the second half, which makes the single entry expected below the work of the second
    // call alone.
    EXPECT_TRUE(chip.opened.empty());

    Select(3);
    StdoutCapture out;
    UPDATE_UnlockFlash();
    EXPECT_EQ(out.Take(), "unlock flash success!\n");
    EXPECT_EQ(chip.opened, std::vector<std::string>{"/dev/mtd0"});
    // Compares order as well as values: the info query has to come before the unlock.
    EXPECT_EQ(chip.requests, (std::vector<unsigned long>{0x80204D01, 0x40084D06}));
    EXPECT_EQ(chip.unlocked.start, 0u);
    // The unlock must span the full chip from 0; 0x2000000 is both the size the fake reports and
    // board 3's chip size.
    EXPECT_EQ(chip.unlocked.length, 0x2000000u);
}

TEST_F(LayoutTest, UnlockReportsEachFailureAndGoesOn)
{
    FakeChip chip;
    update_test::ScopedDeviceIo io(chip);
    // Board 4 has flash type 1 like board 3, so the unlock does reach the device.
    Select(4);
    const struct {
        bool open, info, unlock;
        const char* message;
    } cases[] = {
        {true, false, false, "failed to open /dev/mtd0, error No such file or directory!\n"},
        {false, true, false, "failed to get mtd info, error Invalid argument\n"},
        {false, false, true, "failed to unlock flash, error Input/output error\n"},
    };
    for (const auto& c : cases) {
        // All three flags are set in every round, so the previous case's failure cannot leak into
        // the next and each message has exactly one cause.
        chip.failOpen = c.open;
        chip.failInfo = c.info;
        chip.failUnlock = c.unlock;
        StdoutCapture out;
        UPDATE_UnlockFlash();
        EXPECT_EQ(out.Take(), c.message);
    }
}

} // namespace
