#include "package/component.h"

#include <cstring>

namespace {
constexpr PART_SLOT_E kNoSlot = PART_SLOT_COUNT;
constexpr MTD_DESC_SLOT_E kNoDesc = MTD_DESC_COUNT;
} // namespace

// name, words, option word, summary, slot, step start / failure / progress,
// slave: also selected by / descriptor, debug image and its local file
constexpr UPDATE_COMPONENT_S UPDATE_COMPONENTS[UPDATE_CATALOGUE_SIZE] = {
    {UPDATE_TYPE_KERNEL, "uImage.bin", {"uImage"}, "uImage ", "uImage", PART_KERNEL,
     "update uImage......", "update uImage failed.", 60, 0, kNoDesc, "uImage", "/tmp/uImage"},
    {UPDATE_TYPE_PROGRAM, "Program.bin", {"program", "program.img"}, "program ", "program", PART_PROGRAM,
     "update program......", "update program failed.", 65, 0, kNoDesc, "program.img", "/tmp/program.img"},
    {UPDATE_TYPE_UBOOT, "Uboot.bin", {"u-boot", "u-boot.bin", "uboot"}, "uboot ", "uboot", PART_UBOOT,
     "loading u-boot.bin....", "update uboot failed.", 85, 0, kNoDesc, "u-boot.bin", "/tmp/u-boot.bin"},
    {UPDATE_TYPE_CONFIG, "Config.bin", {"config", "config.img"}, "config ", "config", PART_CONFIG,
     "remount config mtd as read-only", nullptr, -1, 0, kNoDesc, nullptr, nullptr},
    // the boot logo is written with the customisation, from its slot's sub-image
    {UPDATE_TYPE_BOOTLOGO, "Bootlog.bin", {}, nullptr, "bootlogo", PART_LOGO_NON,
     nullptr, nullptr, -1, 0, kNoDesc, nullptr, nullptr},
    {UPDATE_TYPE_WEB, "Activex.bin", {"activex", "activex.img"}, "activex ", "activex", PART_WEB,
     "update web oem activex & logo......", nullptr, 80, 0, kNoDesc, "activex.img", "/tmp/activex.img"},
    {UPDATE_TYPE_UPDATER, "Update.bin", {}, nullptr, nullptr, kNoSlot,
     nullptr, nullptr, -1, 0, kNoDesc, nullptr, nullptr},
    {UPDATE_TYPE_OEM, "Oem.bin", {}, nullptr, "oem", kNoSlot, nullptr, nullptr, -1, 0, kNoDesc, nullptr, nullptr},
    {UPDATE_TYPE_SLAVE_UBOOT, "SlaveUboot.bin", {"slaveuboot"}, "slaveuboot ", "slave_uboot", PART_UBOOT_SLAVE,
     "loading slave u-boot.bin....", "update uboot failed.\n", -1, UPDATE_TYPE_UBOOT, MTD_DESC_UBOOT_SLAVE,
     "u-boot_slave.bin", "/tmp/u-boot_slave.bin"},
    {UPDATE_TYPE_SLAVE_KERNEL, "SlaveKernel.bin", {"slavekernel"}, "slavekernel ", "slave_kernel", PART_KERNEL_SLAVE,
     "update slave uImage......", "update slave uImage failed.\n", 90, UPDATE_TYPE_KERNEL, MTD_DESC_KERNEL_SLAVE,
     "uImage_slave", "/tmp/uImage_slave"},
    {UPDATE_TYPE_SLAVE_PROGRAM, "SlaveProgram.bin", {"slaveprogram"}, "slaveprogram ", "slave_program",
     PART_PROGRAM_SLAVE, "update slave program......", "update slave program failed.\n", 95, UPDATE_TYPE_PROGRAM,
     MTD_DESC_PROGRAM_SLAVE, "program_slave.img", "/tmp/program_slave.img"},
    // written only on boards with a TV configuration partition; not in the summary
    {UPDATE_TYPE_TVCONFIG, "TvConfig.bin", {"tvconfig", "tvconfig.img"}, nullptr, nullptr, PART_TVCONFIG,
     "update tvconfig......", "update tvconfig failed.", 70, 0, kNoDesc, nullptr, nullptr},
};

namespace {
constexpr bool RowsInCatalogueOrder()
{
    for (unsigned pos = 0; pos < UPDATE_CATALOGUE_SIZE; ++pos)
        if (UPDATE_COMPONENTS[pos].ulBit != 1u << pos)
            return false;
    return true;
}
static_assert(RowsInCatalogueOrder(), "a component's row is at its catalogue position, its bit's number");
} // namespace

const UPDATE_COMPONENT_S* UPDATE_FindComponent(uint32_t ulBit)
{
    for (const UPDATE_COMPONENT_S& row : UPDATE_COMPONENTS)
        if (row.ulBit == ulBit)
            return &row;
    return nullptr;
}

const UPDATE_COMPONENT_S* UPDATE_FindComponentWord(const char* pszWord)
{
    for (const UPDATE_COMPONENT_S& row : UPDATE_COMPONENTS)
        for (const char* word : row.apszWords)
            if (word != nullptr && std::strcmp(word, pszWord) == 0)
                return &row;
    return nullptr;
}

const char* UPDATE_ComponentName(uint32_t ulBit)
{
    const UPDATE_COMPONENT_S* row = UPDATE_FindComponent(ulBit);
    return row != nullptr ? row->pszName : "component";
}
