// Built-in flash layouts of the recorder boards: which sub-image of a package
// belongs to which partition device, and each board's flash map.
#pragma once

#include "base/build_config.h"

#include <cstdint>


constexpr uint32_t FLASH_TYPE_NOR = 1;
constexpr uint32_t FLASH_TYPE_NAND = 2;

enum PART_SLOT_E : uint32_t {
    PART_PARTTABLE = 0,
    PART_UBOOT = 1,
    PART_LOGO_ZH = 2,
    PART_CONFIG = 3,
    PART_KERNEL = 4,
    PART_PROGRAM = 5,
    PART_WEB = 6,
    PART_CUSTOM = 7,
    PART_LOGO_EN = 8,
    PART_LOGO_NON = 9,
    PART_UBOOT_SLAVE = 10,
    PART_KERNEL_SLAVE = 11,
    PART_PROGRAM_SLAVE = 12,
    PART_TVCONFIG = 13,
    PART_SLOT_COUNT = 14,
};
// A slot's short name ("uboot", "program_slave", ...), for reports.
const char* UPDATE_SlotName(PART_SLOT_E eSlot);

// Slots of a descriptor set.
enum MTD_DESC_SLOT_E : uint32_t {
    MTD_DESC_CHIP = 0,
    MTD_DESC_UBOOT = 1,
    MTD_DESC_ENV = 2,
    MTD_DESC_CONFIG = 3,
    MTD_DESC_KERNEL = 4,
    MTD_DESC_PROGRAM = 5,
    MTD_DESC_WEB = 6,
    MTD_DESC_BACKENV = 7,
    MTD_DESC_CUSTOM = 8,
    MTD_DESC_UBOOT_SLAVE = 9,
    MTD_DESC_KERNEL_SLAVE = 10,
    MTD_DESC_PROGRAM_SLAVE = 11,
    MTD_DESC_LOGO_ZH = 12,
    MTD_DESC_LOGO_EN = 13,
    MTD_DESC_LOGO_NON = 14,
    MTD_DESC_ENV_SECOND = 15,
    MTD_DESC_TVCONFIG = 16,
    MTD_DESC_ERASECNT = 17,
    MTD_DESC_COUNT = 18,
};

struct PARTITION_S {
    uint32_t ulSubImgIndex;
    const char* pszDevice; // also the partition's identity; nullptr when absent
};

struct MTD_PART_DESC_S {
    char szName[16];
    uint32_t ulOffset;
    uint32_t ulSize;
    uint32_t ulEraseSize;
    uint32_t ulFlag;
};
static_assert(sizeof(MTD_PART_DESC_S) == 32, "descriptor is 32 bytes");

struct BOARD_LAYOUT_S {
    uint32_t ulReserved;
    uint32_t ulFlashType;
    uint32_t ulCompMask;
    PARTITION_S astPart[PART_SLOT_COUNT];
    const MTD_PART_DESC_S* pstMtdTable; // attached by UPDATE_SelectBoardLayout
};

struct BOARD_LAYOUT_PAIR_S {
    uint32_t ulBoardId;
    BOARD_LAYOUT_S* pstLayout;
};
struct MTD_TABLE_PAIR_S {
    uint32_t ulBoardId;
    const MTD_PART_DESC_S* pstTable;
};

constexpr unsigned UPDATE_BOARD_COUNT = 9;

// Picks the layout of UPDATE_BOARD_ID, attaches its descriptor set and stores it
// in *ppstLayout (and as the current layout). 0, or -1 when the id is missing.
int UPDATE_SelectBoardLayout(const BOARD_LAYOUT_S** ppstLayout);
// Same, for any board id: tests and host tools use it.
int UPDATE_SelectBoardLayoutFor(uint32_t ulBoardId, const BOARD_LAYOUT_S** ppstLayout);
const BOARD_LAYOUT_PAIR_S* UPDATE_FindBoardLayout(uint32_t ulBoardId);
const MTD_TABLE_PAIR_S* UPDATE_FindMtdTable(uint32_t ulBoardId);
// The process-wide current layout; nullptr before a successful selection.
const BOARD_LAYOUT_S* UPDATE_CurrentLayout();
// Its component mask; 0 before a selection.
uint32_t UPDATE_CurrentCompMask();

// Unlocks the whole NOR chip "/dev/mtd0"; does nothing on other flash types.
void UPDATE_UnlockFlash();
