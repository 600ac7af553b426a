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

constexpr PARTITION_S NONE{0, nullptr};
constexpr PARTITION_S P(uint32_t index, const char* device) { return PARTITION_S{index, device}; }

// Partition entries by slot: parttable, uboot, logo_zh, config, kernel, program,
// web, custom, logo_en, logo_non, uboot_slave, kernel_slave, program_slave, tvconfig.
BOARD_LAYOUT_S g_board0{1, FLASH_TYPE_NAND, 0xff,
    {NONE, P(0, "/dev/mtd1"), P(1, "/dev/mtd2"), P(2, "/dev/mtd3"), P(3, "/dev/mtd4"), P(4, "/dev/mtd5"),
     P(5, "/dev/mtd6"), P(9, "/dev/mtd7"), NONE, NONE, NONE, NONE, NONE, NONE}, nullptr};
BOARD_LAYOUT_S g_board1{1, FLASH_TYPE_NAND, 0x1f,
    {NONE, P(0, "/dev/mtd1"), P(1, "/dev/mtd2"), P(2, "/dev/mtd3"), P(3, "/dev/mtd4"), P(4, "/dev/mtd5"),
     NONE, P(9, "/dev/mtd6"), NONE, NONE, NONE, NONE, NONE, NONE}, nullptr};
BOARD_LAYOUT_S g_board2{1, FLASH_TYPE_NAND, 0x1f,
    {NONE, P(0, "/dev/mtd1"), P(1, "/dev/mtd2"), P(2, "/dev/mtd3"), P(3, "/dev/mtd4"), P(4, "/dev/mtd5"),
     P(5, "/dev/mtd6"), P(9, "/dev/mtd7"), NONE, NONE, NONE, NONE, NONE, NONE}, nullptr};
BOARD_LAYOUT_S g_board3{0, FLASH_TYPE_NOR, 0x7ff,
    {NONE, P(0, "/dev/mtd1"), P(1, "/dev/mtd2"), P(2, "/dev/mtd3"), P(3, "/dev/mtd4"), P(4, "/dev/mtd5"),
     P(5, "/dev/mtd6"), P(9, "/dev/mtd8"), P(1, "/dev/mtd2"), P(7, "/dev/mtd2"), P(11, "/dev/mtd9"),
     P(12, "/dev/mtd10"), P(13, "/dev/mtd11"), NONE}, nullptr};
BOARD_LAYOUT_S g_board4{1, FLASH_TYPE_NOR, 0xff,
    {NONE, P(0, "/dev/mtd1"), P(1, "/dev/mtd2"), P(2, "/dev/mtd3"), P(3, "/dev/mtd4"), P(4, "/dev/mtd5"),
     P(5, "/dev/mtd7"), P(9, "/dev/mtd8"), P(1, "/dev/mtd2"), P(7, "/dev/mtd2"), NONE, NONE, NONE, NONE}, nullptr};
BOARD_LAYOUT_S g_board5{1, FLASH_TYPE_NOR, 0x107f,
    {P(0, "/dev/parttable"), P(1, "/dev/sda1"), P(10, "/dev/bootlogo_zh"), P(2, "/dev/sda7"), P(3, "/dev/sda3"),
     P(4, "/dev/sda8"), P(5, "/dev/sda6"), NONE, P(6, "/dev/bootlogo_en"), P(7, "/dev/bootlogo_non"), NONE,
     P(14, "/dev/sda5"), NONE, NONE}, nullptr};
BOARD_LAYOUT_S g_board6{1, FLASH_TYPE_NAND, 0x8ff,
    {NONE, P(0, "/dev/mtd1"), NONE, P(2, "/dev/mtd3"), P(3, "/dev/mtd4"), P(4, "/dev/mtd5"), P(5, "/dev/mtd6"),
     P(9, "/dev/mtd7"), NONE, NONE, NONE, NONE, NONE, P(14, "/dev/mtd9")}, nullptr};
BOARD_LAYOUT_S g_board7{1, FLASH_TYPE_NAND, 0x7ff,
    {NONE, P(0, "/dev/mtd1"), P(1, "/dev/mtd2"), P(2, "/dev/mtd3"), P(3, "/dev/mtd4"), P(4, "/dev/mtd5"),
     P(5, "/dev/mtd6"), P(9, "/dev/mtd8"), P(1, "/dev/mtd2"), P(7, "/dev/mtd2"), P(11, "/dev/mtd9"),
     P(12, "/dev/mtd10"), P(13, "/dev/mtd11"), NONE}, nullptr};
BOARD_LAYOUT_S g_board8{1, FLASH_TYPE_NAND, 0xff,
    {NONE, P(0, "/dev/mtd1"), P(1, "/dev/mtd2"), P(2, "/dev/mtd3"), P(3, "/dev/mtd4"), P(4, "/dev/mtd5"),
     P(5, "/dev/mtd6"), P(9, "/dev/mtd7"), NONE, NONE, NONE, NONE, NONE, NONE}, nullptr};

constexpr MTD_PART_DESC_S EMPTY{};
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
const MTD_PART_DESC_S g_mtd1[MTD_DESC_COUNT] = {
    D("chip", 0x0, 0x8000000, 0x20000, 1), D("uboot", 0x0, 0xc0000, 0x20000, 1),
    D("env", 0xc0000, 0x80000, 0x20000, 1), D("config", 0x2c0000, 0xa00000, 0x20000, 1),
    D("kernel", 0xcc0000, 0x800000, 0x20000, 1), D("program", 0x14c0000, 0x5de0000, 0x20000, 1),
    D("ActiveX", 0x72a0000, 0x20000, 0x20000, 1), D("backenv", 0x72c0000, 0x80000, 0x20000, 1),
    D("custom", 0x7340000, 0x100000, 0x20000, 1), EMPTY, EMPTY, EMPTY,
    D("bootlogo_zh.gz", 0x140000, 0x80000, 0x20000, 0), D("bootlogo_en.gz", 0x1c0000, 0x80000, 0x20000, 0),
    D("bootlogo_non.gz", 0x240000, 0x80000, 0x20000, 0), EMPTY, EMPTY,
    D("erasecnt", 0x7280000, 0x20000, 0x20000, 1)};
const MTD_PART_DESC_S g_mtd2[MTD_DESC_COUNT] = {
    D("chip", 0x0, 0x1000000, 0x10000, 1), D("uboot", 0x0, 0x50000, 0x10000, 1),
    D("env", 0x50000, 0x10000, 0x10000, 1), D("config", 0x120000, 0x100000, 0x10000, 1),
    D("kernel", 0x220000, 0x300000, 0x10000, 1), D("program", 0x520000, 0x9a0000, 0x10000, 1),
    D("ActiveX", 0xec0000, 0x100000, 0x10000, 1), D("backenv", 0xfc0000, 0x10000, 0x10000, 1),
    D("custom", 0xfd0000, 0x30000, 0x10000, 1), EMPTY, EMPTY, EMPTY,
    D("bootlogo_zh.gz", 0x60000, 0x40000, 0x10000, 0), D("bootlogo_en.gz", 0xa0000, 0x40000, 0x10000, 0),
    D("bootlogo_non.gz", 0xe0000, 0x40000, 0x10000, 0), EMPTY, EMPTY, EMPTY};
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
const MTD_PART_DESC_S g_mtd5[MTD_DESC_COUNT] = {
    D("ssd_or_emmc", 0x0, 0x0, 0x20000, 1), D("boot", 0x0, 0x100000, 0x20000, 1),
    D("env", 0x100000, 0x80000, 0x20000, 1), D("cfg", 0x300000, 0x1000000, 0x20000, 1),
    D("kernel", 0x1300000, 0x800000, 0x20000, 1), D("program", 0x1b00000, 0x8000000, 0x20000, 1),
    D("ActiveX", 0x9b00000, 0x800000, 0x20000, 1), D("backenv", 0xa300000, 0x80000, 0x20000, 1),
    D("custom", 0xa380000, 0x100000, 0x20000, 1), EMPTY,
    D("kernel_slave", 0xa480000, 0x800000, 0x20000, 1), EMPTY,
    D("bootlogo_zh.gz", 0x180000, 0x80000, 0x20000, 0), D("bootlogo_en.gz", 0x200000, 0x80000, 0x20000, 0),
    D("bootlogo_non.gz", 0x280000, 0x80000, 0x20000, 0), EMPTY, EMPTY, EMPTY};
const MTD_PART_DESC_S g_mtd6[MTD_DESC_COUNT] = {
    D("chip", 0x1c0000, 0x7e40000, 0x20000, 1), D("uboot", 0x0, 0xc0000, 0x20000, 1),
    D("fenv", 0xc0000, 0x80000, 0x20000, 1), D("config", 0x2c0000, 0xa00000, 0x20000, 1),
    D("kernel", 0xcc0000, 0x800000, 0x20000, 1), D("program", 0x14c0000, 0x4de0000, 0x20000, 1),
    D("ActiveX", 0x62a0000, 0x800000, 0x20000, 1), D("backenv", 0x6aa0000, 0x80000, 0x20000, 1),
    D("custom", 0x6b20000, 0x100000, 0x20000, 1), EMPTY, EMPTY, EMPTY,
    D("bootlogo_zh.gz", 0x140000, 0x80000, 0x20000, 0), D("bootlogo_en.gz", 0x1c0000, 0x80000, 0x20000, 0),
    D("bootlogo_non.gz", 0x240000, 0x80000, 0x20000, 0), D("env", 0x6c20000, 0x80000, 0x20000, 1),
    D("tvconfig", 0x6ca0000, 0x1340000, 0x20000, 1), D("erasecnt", 0x62a0000 - 0x20000, 0x20000, 0x20000, 1)};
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

const BOARD_LAYOUT_PAIR_S g_layouts[UPDATE_BOARD_COUNT] = {
    {0, &g_board0}, {1, &g_board1}, {2, &g_board2}, {3, &g_board3}, {4, &g_board4},
    {5, &g_board5}, {6, &g_board6}, {7, &g_board7}, {8, &g_board8}};
const MTD_TABLE_PAIR_S g_mtdTables[UPDATE_BOARD_COUNT] = {
    {0, g_mtd0}, {1, g_mtd1}, {2, g_mtd2}, {3, g_mtd3}, {4, g_mtd4},
    {5, g_mtd5}, {6, g_mtd6}, {7, g_mtd7}, {8, g_mtd8}};

const BOARD_LAYOUT_S* g_current = nullptr;

} // namespace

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

int UPDATE_SelectBoardLayoutFor(uint32_t ulBoardId, const BOARD_LAYOUT_S** ppstLayout)
{
    const BOARD_LAYOUT_PAIR_S* layout = UPDATE_FindBoardLayout(ulBoardId);
    if (layout == nullptr)
        return -1;
    const MTD_TABLE_PAIR_S* table = UPDATE_FindMtdTable(ulBoardId);
    if (table == nullptr)
        return -1;
    layout->pstLayout->pstMtdTable = table->pstTable;
    g_current = layout->pstLayout;
    *ppstLayout = layout->pstLayout;
    return 0;
}

int UPDATE_SelectBoardLayout(const BOARD_LAYOUT_S** ppstLayout)
{
    return UPDATE_SelectBoardLayoutFor(UPDATE_BOARD_ID, ppstLayout);
}

const BOARD_LAYOUT_S* UPDATE_CurrentLayout() { return g_current; }
uint32_t UPDATE_CurrentCompMask() { return g_current != nullptr ? g_current->ulCompMask : 0; }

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
    erase_info_user range{0, info.size};
    if (sys::Dev().Ioctl(dev.Get(), MEMUNLOCK, &range) != 0)
        UPDATE_LOG("failed to unlock flash, error %s", strerror(errno));
    else
        UPDATE_LOG("unlock flash success!");
}
