/*
 * Keeps one constant row per component and answers the questions other code asks about them: which
 * row has a bit or a command-line word, and at which package index a board keeps a sub-image. Row
 * lookups scan the table from the top and hand out pointers into it, which stay valid for the
 * whole run. Index lookups go through the board layout instead, since the same component can sit
 * at a different index on each board. No function here changes any state, so they can be called in
 * any order.
 */
#include "package/component.h"

#include <cstring>

namespace {
// These two mark a row without a partition. Neither may be used to index a layout's slots or a
// flash map, so test for them before using a row's eSlot or eDesc that way.
constexpr PART_SLOT_E kNoSlot = PART_SLOT_COUNT;
constexpr MTD_DESC_SLOT_E kNoDesc = MTD_DESC_COUNT;
} // namespace

// name, words, option word, summary, slot, step start / failure / progress,
// descriptor, also selected by (slave images), what it is, debug image and its local file
constexpr UPDATE_COMPONENT_S UPDATE_COMPONENTS[UPDATE_CATALOGUE_SIZE] = {
    {UPDATE_TYPE_KERNEL, "uImage.bin", {"uImage"}, "uImage ", "uImage", PART_KERNEL, "update uImage......",
     "update uImage failed.", 60, MTD_DESC_KERNEL, 0, "kernel", "uImage", "/tmp/uImage"},
    {UPDATE_TYPE_PROGRAM, "Program.bin", {"program", "program.img"}, "program ", "program", PART_PROGRAM,
     "update program......", "update program failed.", 65, MTD_DESC_PROGRAM, 0, "program", "program.img",
     "/tmp/program.img"},
    {UPDATE_TYPE_UBOOT, "Uboot.bin", {"u-boot", "u-boot.bin", "uboot"}, "uboot ", "uboot", PART_UBOOT,
     "loading u-boot.bin....", "update uboot failed.", 85, MTD_DESC_UBOOT, 0, "boot loader", "u-boot.bin",
     "/tmp/u-boot.bin"},
    {UPDATE_TYPE_CONFIG, "Config.bin", {"config", "config.img"}, "config ", "config", PART_CONFIG,
     "remount config mtd as read-only", nullptr, -1, MTD_DESC_CONFIG, 0,
     "configuration (erased; the sub-image is not written)", nullptr, nullptr},
    // the boot logo is written with the customisation, from its slot's sub-image
    {UPDATE_TYPE_BOOTLOGO, "Bootlog.bin", {}, nullptr, "bootlogo", PART_LOGO_NON, nullptr, nullptr, -1,
     MTD_DESC_LOGO_NON, 0, "boot logo, written by flash_tool", nullptr, nullptr},
    {UPDATE_TYPE_WEB, "Activex.bin", {"activex", "activex.img"}, "activex ", "activex", PART_WEB,
     "update web oem activex & logo......", nullptr, 80, MTD_DESC_WEB, 0, "web plug-in and logo", "activex.img",
     "/tmp/activex.img"},
    {UPDATE_TYPE_UPDATER, "Update.bin", {}, nullptr, nullptr, kNoSlot, nullptr, nullptr, -1, kNoDesc, 0,
     "the package's own updater \"Update.bin\", run from /tmp/busybox", nullptr, nullptr},
    {UPDATE_TYPE_OEM, "Oem.bin", {}, nullptr, "oem", kNoSlot, nullptr, nullptr, -1, kNoDesc, 0,
     "the customisation archive, unpacked into /tmp/oem", nullptr, nullptr},
    {UPDATE_TYPE_SLAVE_UBOOT, "SlaveUboot.bin", {"slaveuboot"}, "slaveuboot ", "slave_uboot", PART_UBOOT_SLAVE,
     "loading slave u-boot.bin....", "update uboot failed.\n", -1, MTD_DESC_UBOOT_SLAVE, UPDATE_TYPE_UBOOT,
     "slave boot loader", "u-boot_slave.bin", "/tmp/u-boot_slave.bin"},
    {UPDATE_TYPE_SLAVE_KERNEL, "SlaveKernel.bin", {"slavekernel"}, "slavekernel ", "slave_kernel", PART_KERNEL_SLAVE,
     "update slave uImage......", "update slave uImage failed.\n", 90, MTD_DESC_KERNEL_SLAVE, UPDATE_TYPE_KERNEL,
     "slave kernel", "uImage_slave", "/tmp/uImage_slave"},
    {UPDATE_TYPE_SLAVE_PROGRAM, "SlaveProgram.bin", {"slaveprogram"}, "slaveprogram ", "slave_program",
     PART_PROGRAM_SLAVE, "update slave program......", "update slave program failed.\n", 95, MTD_DESC_PROGRAM_SLAVE,
     UPDATE_TYPE_PROGRAM, "slave program", "program_slave.img", "/tmp/program_slave.img"},
    // written only on boards with a TV configuration partition; not in the summary
    {UPDATE_TYPE_TVCONFIG, "TvConfig.bin", {"tvconfig", "tvconfig.img"}, nullptr, nullptr, PART_TVCONFIG,
     "update tvconfig......", "update tvconfig failed.", 70, MTD_DESC_TVCONFIG, 0, "TV configuration", nullptr,
     nullptr},
};

namespace {
// Evaluated at compile time, so a row inserted or moved out of place stops the build. Position 5,
// for example, must hold bit 0x20. A row missing at the end is caught too: it would be
// zero-filled, and a bit of 0 equals no power of two.
constexpr bool RowsInCatalogueOrder()
{
    for (unsigned pos = 0; pos < UPDATE_CATALOGUE_SIZE; ++pos)
        if (UPDATE_COMPONENTS[pos].ulBit != 1u << pos)
            return false;
    return true;
}
static_assert(RowsInCatalogueOrder(), "a component's row is at its catalogue position, its bit's number");
} // namespace

namespace {
// Distances in the package's table, not in flash: with the web sub-image at index 4, the updater
// is at 7 and the customisation archive at 9.
constexpr uint32_t kUpdaterOffset = 3; // from the web sub-image
constexpr uint32_t kCustomOffset = 5;

// The device name decides whether the slot exists, because an index of 0 cannot tell an empty slot
// from a real one. On false *index is left untouched, so callers must test the result before using
// it. The sum is not compared with the package's entry count; that remains for the caller.
bool SlotIndex(const BOARD_LAYOUT_S* layout, PART_SLOT_E slot, uint32_t offset, uint32_t* index)
{
    const PARTITION_S& part = layout->astPart[slot];
    if (part.pszDevice == nullptr)
        return false;
    *index = part.ulSubImgIndex + offset;
    return true;
}
} // namespace

bool UPDATE_UpdaterIndex(const BOARD_LAYOUT_S* pstLayout, uint32_t* pulIndex)
{
    return SlotIndex(pstLayout, PART_WEB, kUpdaterOffset, pulIndex);
}

bool UPDATE_CustomArchiveIndex(const BOARD_LAYOUT_S* pstLayout, uint32_t* pulIndex)
{
    return SlotIndex(pstLayout, PART_WEB, kCustomOffset, pulIndex);
}

bool UPDATE_BootLogoIndex(const BOARD_LAYOUT_S* pstLayout, uint32_t* pulIndex)
{
    return SlotIndex(pstLayout, PART_LOGO_NON, 0, pulIndex);
}

// Only for rows with a real slot and descriptor, as both index arrays without a range check. The
// flash map pointer is tested before it is indexed, so a board without a map simply gives false.
bool UPDATE_HasSlavePartition(const BOARD_LAYOUT_S* pstLayout, const UPDATE_COMPONENT_S& stComponent)
{
    return pstLayout->astPart[stComponent.eSlot].pszDevice != nullptr && pstLayout->pstMtdTable != nullptr &&
           pstLayout->pstMtdTable[stComponent.eDesc].ulSize != 0;
}

// Compares the whole value, not single bits: 0x1 finds the kernel row, while 0 or a combined mask
// such as 0x3 finds nothing. Callers holding a mask have to split it first.
const UPDATE_COMPONENT_S* UPDATE_FindComponent(uint32_t ulBit)
{
    for (const UPDATE_COMPONENT_S& row : UPDATE_COMPONENTS)
        if (row.ulBit == ulBit)
            return &row;
    return nullptr;
}

// The match is exact and case-sensitive, and pszWord must not be null. Unused word places are null
// and skipped, so rows without words are never selected here. Should two rows share a word, the
// earlier one would win.
const UPDATE_COMPONENT_S* UPDATE_FindComponentWord(const char* pszWord)
{
    for (const UPDATE_COMPONENT_S& row : UPDATE_COMPONENTS)
        for (const char* word : row.apszWords)
            if (word != nullptr && std::strcmp(word, pszWord) == 0)
                return &row;
    return nullptr;
}

// Never returns null, so the result can go straight into a message even for an unknown bit or a
// combined mask.
const char* UPDATE_ComponentName(uint32_t ulBit)
{
    const UPDATE_COMPONENT_S* row = UPDATE_FindComponent(ulBit);
    return row != nullptr ? row->pszName : "component";
}
