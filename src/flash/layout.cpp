#include "flash/layout.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/paths.h"
#include "sys/sys.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

namespace {

// One partition entry of a layout: its slot, the sub-image that belongs there
// and the device it is written through.
struct SLOT_ENTRY_S {
    PART_SLOT_E eSlot;
    uint32_t ulSubImgIndex;
    // This pointer is copied into the layout as it is. The flash writer recognises the
    // configuration partition by comparing pointers, so callers must hand on this very pointer,
    // not a copy of the text.
    const char* pszDevice;
};

// A layout from the slots it fills; every other slot stays empty.
template <size_t N>
constexpr BOARD_LAYOUT_S Layout(uint32_t reserved, uint32_t flashType, uint32_t compMask, const SLOT_ENTRY_S (&parts)[N])
{
    // The empty braces zero every slot, so an unfilled one has a null device. Only the device
    // tells an absent slot: index 0 is a real sub-image, used by PART_UBOOT on most boards.
    BOARD_LAYOUT_S layout{reserved, flashType, compMask, {}, nullptr};
    // The slot is the array index and must be below PART_SLOT_COUNT. {PART_LOGO_ZH, 1,
    // "/dev/mtd2"} becomes astPart[2] = {1, "/dev/mtd2"}; if a list named a slot twice, the later
    // entry would win.
    for (const SLOT_ENTRY_S& part : parts)
        layout.astPart[part.eSlot] = PARTITION_S{part.ulSubImgIndex, part.pszDevice};
    return layout;
}

constexpr SLOT_ENTRY_S kBoard0[] = {
    {PART_UBOOT, 0, "/dev/mtd1"}, {PART_LOGO_ZH, 1, "/dev/mtd2"}, {PART_CONFIG, 2, "/dev/mtd3"},
    {PART_KERNEL, 3, "/dev/mtd4"}, {PART_PROGRAM, 4, "/dev/mtd5"}, {PART_WEB, 5, "/dev/mtd6"},
    {PART_CUSTOM, 9, "/dev/mtd7"}};
// No PART_WEB entry here, and the custom partition is therefore on /dev/mtd6, where boards 0, 2
// and 8 have the web partition. Device numbers cannot be carried over between boards.
constexpr SLOT_ENTRY_S kBoard1[] = {
    {PART_UBOOT, 0, "/dev/mtd1"}, {PART_LOGO_ZH, 1, "/dev/mtd2"}, {PART_CONFIG, 2, "/dev/mtd3"},
    {PART_KERNEL, 3, "/dev/mtd4"}, {PART_PROGRAM, 4, "/dev/mtd5"}, {PART_CUSTOM, 9, "/dev/mtd6"}};
constexpr SLOT_ENTRY_S kBoard2[] = {
    {PART_UBOOT, 0, "/dev/mtd1"}, {PART_LOGO_ZH, 1, "/dev/mtd2"}, {PART_CONFIG, 2, "/dev/mtd3"},
    {PART_KERNEL, 3, "/dev/mtd4"}, {PART_PROGRAM, 4, "/dev/mtd5"}, {PART_WEB, 5, "/dev/mtd6"},
    {PART_CUSTOM, 9, "/dev/mtd7"}};
// Three logo slots share /dev/mtd2: the Chinese and English ones also share sub-image 1, while
// PART_LOGO_NON takes sub-image 7. Writing one of them replaces what another put on that device.
constexpr SLOT_ENTRY_S kBoard3[] = {
    {PART_UBOOT, 0, "/dev/mtd1"}, {PART_LOGO_ZH, 1, "/dev/mtd2"}, {PART_CONFIG, 2, "/dev/mtd3"},
    {PART_KERNEL, 3, "/dev/mtd4"}, {PART_PROGRAM, 4, "/dev/mtd5"}, {PART_WEB, 5, "/dev/mtd6"},
    {PART_CUSTOM, 9, "/dev/mtd8"}, {PART_LOGO_EN, 1, "/dev/mtd2"}, {PART_LOGO_NON, 7, "/dev/mtd2"},
    {PART_UBOOT_SLAVE, 11, "/dev/mtd9"}, {PART_KERNEL_SLAVE, 12, "/dev/mtd10"},
    {PART_PROGRAM_SLAVE, 13, "/dev/mtd11"}};
constexpr SLOT_ENTRY_S kBoard4[] = {
    {PART_UBOOT, 0, "/dev/mtd1"}, {PART_LOGO_ZH, 1, "/dev/mtd2"}, {PART_CONFIG, 2, "/dev/mtd3"},
    {PART_KERNEL, 3, "/dev/mtd4"}, {PART_PROGRAM, 4, "/dev/mtd5"}, {PART_WEB, 5, "/dev/mtd7"},
    {PART_CUSTOM, 9, "/dev/mtd8"}, {PART_LOGO_EN, 1, "/dev/mtd2"}, {PART_LOGO_NON, 7, "/dev/mtd2"}};
// Sub-image numbers have a meaning only within one board. Here the partition table takes 0, which
// moves the boot loader to 1 and PART_LOGO_ZH to 10. Index 14 is the slave kernel, whereas on
// board 6 it is the TV configuration.
constexpr SLOT_ENTRY_S kBoard5[] = {
    {PART_PARTTABLE, 0, "/dev/parttable"}, {PART_UBOOT, 1, "/dev/sda1"}, {PART_LOGO_ZH, 10, "/dev/bootlogo_zh"},
    {PART_CONFIG, 2, "/dev/sda7"}, {PART_KERNEL, 3, "/dev/sda3"}, {PART_PROGRAM, 4, "/dev/sda8"},
    {PART_WEB, 5, "/dev/sda6"}, {PART_LOGO_EN, 6, "/dev/bootlogo_en"}, {PART_LOGO_NON, 7, "/dev/bootlogo_non"},
    {PART_KERNEL_SLAVE, 14, "/dev/sda5"}};
// No logo slot is filled, so a lookup of one yields a null device even though g_mtd6 lists logo
// areas.
constexpr SLOT_ENTRY_S kBoard6[] = {
    {PART_UBOOT, 0, "/dev/mtd1"}, {PART_CONFIG, 2, "/dev/mtd3"}, {PART_KERNEL, 3, "/dev/mtd4"},
    {PART_PROGRAM, 4, "/dev/mtd5"}, {PART_WEB, 5, "/dev/mtd6"}, {PART_CUSTOM, 9, "/dev/mtd7"},
    {PART_TVCONFIG, 14, "/dev/mtd9"}};
// Same entries as board 3, but board 7 is declared NAND and board 3 NOR, so the writer erases and
// writes these devices with different commands.
constexpr SLOT_ENTRY_S kBoard7[] = {
    {PART_UBOOT, 0, "/dev/mtd1"}, {PART_LOGO_ZH, 1, "/dev/mtd2"}, {PART_CONFIG, 2, "/dev/mtd3"},
    {PART_KERNEL, 3, "/dev/mtd4"}, {PART_PROGRAM, 4, "/dev/mtd5"}, {PART_WEB, 5, "/dev/mtd6"},
    {PART_CUSTOM, 9, "/dev/mtd8"}, {PART_LOGO_EN, 1, "/dev/mtd2"}, {PART_LOGO_NON, 7, "/dev/mtd2"},
    {PART_UBOOT_SLAVE, 11, "/dev/mtd9"}, {PART_KERNEL_SLAVE, 12, "/dev/mtd10"},
    {PART_PROGRAM_SLAVE, 13, "/dev/mtd11"}};
constexpr SLOT_ENTRY_S kBoard8[] = {
    {PART_UBOOT, 0, "/dev/mtd1"}, {PART_LOGO_ZH, 1, "/dev/mtd2"}, {PART_CONFIG, 2, "/dev/mtd3"},
    {PART_KERNEL, 3, "/dev/mtd4"}, {PART_PROGRAM, 4, "/dev/mtd5"}, {PART_WEB, 5, "/dev/mtd6"},
    {PART_CUSTOM, 9, "/dev/mtd7"}};

// Not const: the selection attaches the board's descriptor set.
BOARD_LAYOUT_S g_board0 = Layout(1, FLASH_TYPE_NAND, 0xff, kBoard0);
// The component mask is given by hand and not derived from the list: boards 1 and 2 both have
// 0x1f, though only board 2 fills PART_WEB. After a change to the slots, check the mask
// separately.
BOARD_LAYOUT_S g_board1 = Layout(1, FLASH_TYPE_NAND, 0x1f, kBoard1);
BOARD_LAYOUT_S g_board2 = Layout(1, FLASH_TYPE_NAND, 0x1f, kBoard2);
BOARD_LAYOUT_S g_board3 = Layout(0, FLASH_TYPE_NOR, 0x7ff, kBoard3);
BOARD_LAYOUT_S g_board4 = Layout(1, FLASH_TYPE_NOR, 0xff, kBoard4);
// 0x107f sets bits 0 to 6 and bit 12, so the mask has a gap; code must test single bits and not
// take the value as a count.
BOARD_LAYOUT_S g_board5 = Layout(1, FLASH_TYPE_NOR, 0x107f, kBoard5);
BOARD_LAYOUT_S g_board6 = Layout(1, FLASH_TYPE_NAND, 0x8ff, kBoard6);
BOARD_LAYOUT_S g_board7 = Layout(1, FLASH_TYPE_NAND, 0x7ff, kBoard7);
BOARD_LAYOUT_S g_board8 = Layout(1, FLASH_TYPE_NAND, 0xff, kBoard8);

// Holds the place of an area the board lacks. The sets are indexed by MTD_DESC_SLOT_E, so leaving
// an entry out would shift all later ones; a size of 0 marks the gap.
constexpr MTD_PART_DESC_S EMPTY{};
// A macro because szName is a char array, which a string literal can initialise but a pointer
// parameter could not. The name has room for 15 characters and the terminator; "bootlogo_non.gz"
// uses exactly that.
#define D(name, offset, size, erase, flag) MTD_PART_DESC_S{name, offset, size, erase, flag}

// Descriptor sets, 18 slots each: chip, uboot, env, config, kernel, program,
// ActiveX, backenv, custom, uboot_slave, kernel_slave, program_slave,
// bootlogo_zh.gz, bootlogo_en.gz, bootlogo_non.gz, env, tvconfig, erasecnt.
// Only the slave sizes are acted on; the rest records each board's flash map.
const MTD_PART_DESC_S g_mtd0[MTD_DESC_COUNT] = {
    D("chip", 0x0, 0x8000000, 0x20000, 1), D("uboot", 0x0, 0xc0000, 0x20000, 1),
    D("env", 0xc0000, 0x80000, 0x20000, 1), D("config", 0x2c0000, 0xa00000, 0x20000, 1),
    D("kernel", 0xcc0000, 0x800000, 0x20000, 1), D("program", 0x14c0000, 0x55e0000, 0x20000, 1),
    D("ActiveX", 0x6ac0000, 0x800000, 0x20000, 1), D("backenv", 0x72c0000, 0x80000, 0x20000, 1),
    D("custom", 0x7340000, 0x100000, 0x20000, 1), EMPTY, EMPTY, EMPTY,
    D("bootlogo_zh.gz", 0x140000, 0x80000, 0x20000, 0), D("bootlogo_en.gz", 0x1c0000, 0x80000, 0x20000, 0),
    D("bootlogo_non.gz", 0x240000, 0x80000, 0x20000, 0), EMPTY, EMPTY,
    D("erasecnt", 0x6aa0000, 0x20000, 0x20000, 1)};
// Compared with g_mtd0, ActiveX shrinks from 0x800000 to a single 0x20000 erase block and program
// grows by 0x800000, which leaves backenv and custom at the same offsets.
const MTD_PART_DESC_S g_mtd1[MTD_DESC_COUNT] = {
    D("chip", 0x0, 0x8000000, 0x20000, 1), D("uboot", 0x0, 0xc0000, 0x20000, 1),
    D("env", 0xc0000, 0x80000, 0x20000, 1), D("config", 0x2c0000, 0xa00000, 0x20000, 1),
    D("kernel", 0xcc0000, 0x800000, 0x20000, 1), D("program", 0x14c0000, 0x5de0000, 0x20000, 1),
    D("ActiveX", 0x72a0000, 0x20000, 0x20000, 1), D("backenv", 0x72c0000, 0x80000, 0x20000, 1),
    D("custom", 0x7340000, 0x100000, 0x20000, 1), EMPTY, EMPTY, EMPTY,
    D("bootlogo_zh.gz", 0x140000, 0x80000, 0x20000, 0), D("bootlogo_en.gz", 0x1c0000, 0x80000, 0x20000, 0),
    D("bootlogo_non.gz", 0x240000, 0x80000, 0x20000, 0), EMPTY, EMPTY,
    D("erasecnt", 0x7280000, 0x20000, 0x20000, 1)};
// The areas follow one another without a gap up to the end of the chip: custom starts at 0xfd0000
// and is 0x30000 long, which gives 0x1000000, the chip size. Growing one area means moving those
// behind it.
const MTD_PART_DESC_S g_mtd2[MTD_DESC_COUNT] = {
    D("chip", 0x0, 0x1000000, 0x10000, 1), D("uboot", 0x0, 0x50000, 0x10000, 1),
    D("env", 0x50000, 0x10000, 0x10000, 1), D("config", 0x120000, 0x100000, 0x10000, 1),
    D("kernel", 0x220000, 0x300000, 0x10000, 1), D("program", 0x520000, 0x9a0000, 0x10000, 1),
    D("ActiveX", 0xec0000, 0x100000, 0x10000, 1), D("backenv", 0xfc0000, 0x10000, 0x10000, 1),
    D("custom", 0xfd0000, 0x30000, 0x10000, 1), EMPTY, EMPTY, EMPTY,
    D("bootlogo_zh.gz", 0x60000, 0x40000, 0x10000, 0), D("bootlogo_en.gz", 0xa0000, 0x40000, 0x10000, 0),
    D("bootlogo_non.gz", 0xe0000, 0x40000, 0x10000, 0), EMPTY, EMPTY, EMPTY};
// The slave areas follow custom and fill the rest of the chip: 0x18b0000 + 0x750000 = 0x2000000.
// The slave program area is about half the size of the main one (0xf00000), so an image that fits
// the main area may be too large for the slave.
const MTD_PART_DESC_S g_mtd3[MTD_DESC_COUNT] = {
    D("chip", 0x0, 0x2000000, 0x10000, 1), D("uboot", 0x0, 0x50000, 0x10000, 1),
    D("env", 0x50000, 0x10000, 0x10000, 1), D("config", 0x120000, 0x100000, 0x10000, 1),
    D("kernel", 0x220000, 0x300000, 0x10000, 1), D("program", 0x520000, 0xf00000, 0x10000, 1),
    D("ActiveX", 0x1420000, 0x100000, 0x10000, 1), D("backenv", 0x1520000, 0x10000, 0x10000, 1),
    D("custom", 0x1530000, 0x30000, 0x10000, 1), D("uboot_slave", 0x1560000, 0x50000, 0x10000, 1),
    D("kernel_slave", 0x15b0000, 0x300000, 0x10000, 1), D("program_slave", 0x18b0000, 0x750000, 0x10000, 1),
    D("bootlogo_zh.gz", 0x60000, 0x40000, 0x10000, 0), D("bootlogo_en.gz", 0xa0000, 0x40000, 0x10000, 0),
    D("bootlogo_non.gz", 0xe0000, 0x40000, 0x10000, 0), EMPTY, EMPTY, EMPTY};
const MTD_PART_DESC_S g_mtd4[MTD_DESC_COUNT] = {
    D("chip", 0x0, 0x800000, 0x10000, 1), D("uboot", 0x0, 0x40000, 0x10000, 1),
    D("env", 0x40000, 0x10000, 0x10000, 1), D("config", 0xb0000, 0x50000, 0x10000, 1),
    D("kernel", 0x100000, 0x200000, 0x10000, 1), D("program", 0x300000, 0x500000, 0x10000, 1), EMPTY, EMPTY,
    EMPTY, EMPTY, EMPTY, EMPTY,
    D("bootlogo_zh.gz", 0x50000, 0x20000, 0x10000, 0), D("bootlogo_en.gz", 0x70000, 0x20000, 0x10000, 0),
    D("bootlogo_non.gz", 0x90000, 0x20000, 0x10000, 0), EMPTY, EMPTY, EMPTY};
// Only the kernel has a slave area, matching kBoard5; the slots before and after it stay empty to
// keep it at MTD_DESC_KERNEL_SLAVE. The first entry gives no total size, so 0 there must not be
// used as a limit.
const MTD_PART_DESC_S g_mtd5[MTD_DESC_COUNT] = {
    D("ssd_or_emmc", 0x0, 0x0, 0x20000, 1), D("boot", 0x0, 0x100000, 0x20000, 1),
    D("env", 0x100000, 0x80000, 0x20000, 1), D("cfg", 0x300000, 0x1000000, 0x20000, 1),
    D("kernel", 0x1300000, 0x800000, 0x20000, 1), D("program", 0x1b00000, 0x8000000, 0x20000, 1),
    D("ActiveX", 0x9b00000, 0x800000, 0x20000, 1), D("backenv", 0xa300000, 0x80000, 0x20000, 1),
    D("custom", 0xa380000, 0x100000, 0x20000, 1), EMPTY,
    D("kernel_slave", 0xa480000, 0x800000, 0x20000, 1), EMPTY,
    D("bootlogo_zh.gz", 0x180000, 0x80000, 0x20000, 0), D("bootlogo_en.gz", 0x200000, 0x80000, 0x20000, 0),
    D("bootlogo_non.gz", 0x280000, 0x80000, 0x20000, 0), EMPTY, EMPTY, EMPTY};
// This chip entry starts at 0x1c0000 and not at 0, and 0x1c0000 + 0x7e40000 = 0x8000000. The end
// of the flash is therefore offset plus size, not the size alone.
const MTD_PART_DESC_S g_mtd6[MTD_DESC_COUNT] = {
    D("chip", 0x1c0000, 0x7e40000, 0x20000, 1), D("uboot", 0x0, 0xc0000, 0x20000, 1),
    D("fenv", 0xc0000, 0x80000, 0x20000, 1), D("config", 0x2c0000, 0xa00000, 0x20000, 1),
    D("kernel", 0xcc0000, 0x800000, 0x20000, 1), D("program", 0x14c0000, 0x4de0000, 0x20000, 1),
    D("ActiveX", 0x62a0000, 0x800000, 0x20000, 1), D("backenv", 0x6aa0000, 0x80000, 0x20000, 1),
    D("custom", 0x6b20000, 0x100000, 0x20000, 1), EMPTY, EMPTY, EMPTY,
    D("bootlogo_zh.gz", 0x140000, 0x80000, 0x20000, 0), D("bootlogo_en.gz", 0x1c0000, 0x80000, 0x20000, 0),
    D("bootlogo_non.gz", 0x240000, 0x80000, 0x20000, 0), D("env", 0x6c20000, 0x80000, 0x20000, 1),
    D("tvconfig", 0x6ca0000, 0x1340000, 0x20000, 1), D("erasecnt", 0x62a0000 - 0x20000, 0x20000, 0x20000, 1)};
// The main areas are those of g_mtd0; the slaves take the space from 0x7440000 to 0x8000000. Each
// slave is smaller than its main area, for example 0x300000 against 0x800000 for the kernel.
const MTD_PART_DESC_S g_mtd7[MTD_DESC_COUNT] = {
    D("chip", 0x0, 0x8000000, 0x20000, 1), D("uboot", 0x0, 0xc0000, 0x20000, 1),
    D("env", 0xc0000, 0x80000, 0x20000, 1), D("config", 0x2c0000, 0xa00000, 0x20000, 1),
    D("kernel", 0xcc0000, 0x800000, 0x20000, 1), D("program", 0x14c0000, 0x55e0000, 0x20000, 1),
    D("ActiveX", 0x6ac0000, 0x800000, 0x20000, 1), D("backenv", 0x72c0000, 0x80000, 0x20000, 1),
    D("custom", 0x7340000, 0x100000, 0x20000, 1), D("uboot_slave", 0x7440000, 0x80000, 0x20000, 1),
    D("kernel_slave", 0x74c0000, 0x300000, 0x20000, 1), D("program_slave", 0x77c0000, 0x840000, 0x20000, 1),
    D("bootlogo_zh.gz", 0x140000, 0x80000, 0x20000, 0), D("bootlogo_en.gz", 0x1c0000, 0x80000, 0x20000, 0),
    D("bootlogo_non.gz", 0x240000, 0x80000, 0x20000, 0), EMPTY, EMPTY,
    D("erasecnt", 0x6aa0000, 0x20000, 0x20000, 1)};
// Equals g_mtd0 except that slot 2 is called "fenv" and the area named "env" sits in slot 15,
// right behind custom at 0x7440000. Address the areas by slot, since the name "env" is at
// different slots.
const MTD_PART_DESC_S g_mtd8[MTD_DESC_COUNT] = {
    D("chip", 0x0, 0x8000000, 0x20000, 1), D("uboot", 0x0, 0xc0000, 0x20000, 1),
    D("fenv", 0xc0000, 0x80000, 0x20000, 1), D("config", 0x2c0000, 0xa00000, 0x20000, 1),
    D("kernel", 0xcc0000, 0x800000, 0x20000, 1), D("program", 0x14c0000, 0x55e0000, 0x20000, 1),
    D("ActiveX", 0x6ac0000, 0x800000, 0x20000, 1), D("backenv", 0x72c0000, 0x80000, 0x20000, 1),
    D("custom", 0x7340000, 0x100000, 0x20000, 1), EMPTY, EMPTY, EMPTY,
    D("bootlogo_zh.gz", 0x140000, 0x80000, 0x20000, 0), D("bootlogo_en.gz", 0x1c0000, 0x80000, 0x20000, 0),
    D("bootlogo_non.gz", 0x240000, 0x80000, 0x20000, 0), D("env", 0x7440000, 0x80000, 0x20000, 1), EMPTY,
    D("erasecnt", 0x6aa0000, 0x20000, 0x20000, 1)};
#undef D

// A new board needs a row here and in g_mtdTables under the same id, and a higher
// UPDATE_BOARD_COUNT; with only one of the rows its selection fails. A forgotten row would be
// zero-filled with id 0, which the search never reaches because the real board 0 comes first.
const BOARD_LAYOUT_PAIR_S g_layouts[UPDATE_BOARD_COUNT] = {
    {0, &g_board0}, {1, &g_board1}, {2, &g_board2}, {3, &g_board3}, {4, &g_board4},
    {5, &g_board5}, {6, &g_board6}, {7, &g_board7}, {8, &g_board8}};
const MTD_TABLE_PAIR_S g_mtdTables[UPDATE_BOARD_COUNT] = {
    {0, g_mtd0}, {1, g_mtd1}, {2, g_mtd2}, {3, g_mtd3}, {4, g_mtd4},
    {5, g_mtd5}, {6, g_mtd6}, {7, g_mtd7}, {8, g_mtd8}};

// Points at one of the static layouts above, so it never dangles and nobody frees it. Access is
// not locked.
const BOARD_LAYOUT_S* g_current = nullptr;

} // namespace

// Linear search by id, not by position, so row order is free. The result points into the static
// table, and its pstLayout is writable, which the selection relies on.
const BOARD_LAYOUT_PAIR_S* UPDATE_FindBoardLayout(uint32_t ulBoardId)
{
    for (const BOARD_LAYOUT_PAIR_S& pair : g_layouts)
        if (pair.ulBoardId == ulBoardId)
            return &pair;
    return nullptr;
}

const MTD_TABLE_PAIR_S* UPDATE_FindMtdTable(uint32_t ulBoardId)
{
    for (const MTD_TABLE_PAIR_S& pair : g_mtdTables)
        if (pair.ulBoardId == ulBoardId)
            return &pair;
    return nullptr;
}

const char* UPDATE_SlotName(PART_SLOT_E eSlot)
{
    // Indexed by PART_SLOT_E, so the order must follow the enum. A slot added there without a name
    // here would give a null pointer, not "none".
    static const char* const kNames[PART_SLOT_COUNT] = {
        "parttable", "uboot",       "logo_zh",      "config",        "kernel",  "program", "web",
        "custom",    "logo_en",     "logo_non",     "uboot_slave",   "kernel_slave", "program_slave", "tvconfig"};
    // The enum is unsigned, so this one comparison bounds the index: 13 gives "tvconfig", 14 and
    // above give "none".
    return eSlot < PART_SLOT_COUNT ? kNames[eSlot] : "none";
}

// Both lookups come before the first write, so on -1 the caller's pointer and the earlier current
// layout stay as they were. ppstLayout must not be null. Selecting the same board again is
// harmless, as it stores the same pointers.
int UPDATE_SelectBoardLayoutFor(uint32_t ulBoardId, const BOARD_LAYOUT_S** ppstLayout)
{
    const BOARD_LAYOUT_PAIR_S* layout = UPDATE_FindBoardLayout(ulBoardId);
    if (layout == nullptr)
        return -1;
    const MTD_TABLE_PAIR_S* table = UPDATE_FindMtdTable(ulBoardId);
    if (table == nullptr)
        return -1;
    // Changes the shared static layout, so the map also shows through pointers handed out earlier.
    // It is attached before g_current is set, so a current layout has its map.
    layout->pstLayout->pstMtdTable = table->pstTable;
    g_current = layout->pstLayout;
    *ppstLayout = layout->pstLayout;
    return 0;
}

// The build checks the setting when it is configured; this holds a tree
// whose cache was changed around that check.
static_assert(UPDATE_BOARD_ID < UPDATE_BOARD_COUNT, "UPDATE_BOARD_ID names no board layout");

int UPDATE_SelectBoardLayout(const BOARD_LAYOUT_S** ppstLayout)
{
    return UPDATE_SelectBoardLayoutFor(UPDATE_BOARD_ID, ppstLayout);
}

const BOARD_LAYOUT_S* UPDATE_CurrentLayout() { return g_current; }
// No board above has a mask of 0, so 0 tells "nothing selected" apart from a real mask.
uint32_t UPDATE_CurrentCompMask() { return g_current != nullptr ? g_current->ulCompMask : 0; }

// Failures are only logged and the caller gets no result, so it cannot tell from here whether
// later writes will be accepted.
void UPDATE_UnlockFlash()
{
    if (g_current == nullptr || g_current->ulFlashType != FLASH_TYPE_NOR)
        return;
    const base::UniqueFd dev = base::OpenDevice(UPDATE_NOR_CHIP, O_RDWR);
    if (!dev.Valid()) {
        UPDATE_LOG("failed to open %s, error %s!", UPDATE_NOR_CHIP, strerror(errno));
        return;
    }
    mtd_info_user info{};
    if (sys::Dev().Ioctl(dev.Get(), MEMGETINFO, &info) != 0) {
        UPDATE_LOG("failed to get mtd info, error %s", strerror(errno));
        return;
    }
    // Starts at 0 and spans the size the driver reports, not the one in the descriptor set; a 32
    // MiB chip gives {0, 0x2000000}. MEMGETINFO must therefore succeed first, or the length would
    // be 0.
    erase_info_user range{0, info.size};
    if (sys::Dev().Ioctl(dev.Get(), MEMUNLOCK, &range) != 0)
        UPDATE_LOG("failed to unlock flash, error %s", strerror(errno));
    else
        UPDATE_LOG("unlock flash success!");
}
