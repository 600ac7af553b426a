/*
 * Holds the table that drives the slave image installation and the test that picks its rows from
 * the component flags and the board's layout.
 */
#include "bootenv/slave_images.h"

#include "base/para.h"

const UPDATE_SLAVE_STEP_S UPDATE_SLAVE_STEPS[UPDATE_SLAVE_STEP_COUNT] = {
    {PART_KERNEL_SLAVE, MTD_DESC_KERNEL_SLAVE, UPDATE_TYPE_KERNEL | UPDATE_TYPE_SLAVE_KERNEL,
     "update slave uImage......", "update slave uImage failed.\n", 90},
    {PART_PROGRAM_SLAVE, MTD_DESC_PROGRAM_SLAVE, UPDATE_TYPE_PROGRAM | UPDATE_TYPE_SLAVE_PROGRAM,
     "update slave program......", "update slave program failed.\n", 95},
    {PART_UBOOT_SLAVE, MTD_DESC_UBOOT_SLAVE, UPDATE_TYPE_UBOOT | UPDATE_TYPE_SLAVE_UBOOT,
     "loading slave u-boot.bin....", "update uboot failed.\n", -1},
};

// Either bit of a row is enough: UPDATE_TYPE_KERNEL alone selects the slave kernel. The table
// pointer is tested before it is indexed, so a layout without descriptors selects nothing.
bool UPDATE_SlaveStepSelected(const UPDATE_SLAVE_STEP_S& stStep, uint32_t ulFlags, const BOARD_LAYOUT_S* pstLayout)
{
    return (ulFlags & stStep.ulBits) != 0 && pstLayout->pstMtdTable != nullptr &&
           pstLayout->pstMtdTable[stStep.eDesc].ulSize != 0;
}
