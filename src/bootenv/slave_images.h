// The slave chip's kernel, program and boot loader.
#pragma once

#include "flash/layout.h"
#include "package/install_context.h"

#include <cstdint>

// One slave image step, in the order they are written.
struct UPDATE_SLAVE_STEP_S {
    PART_SLOT_E eSlot;        // partition of the current layout
    MTD_DESC_SLOT_E eDesc;    // its descriptor; a size of 0 skips the step
    uint32_t ulBits;          // component bits that select the step
    const char* pszStart;     // reported before writing
    const char* pszFailure;   // update log only, after a failed write
    int iProgress;            // set after the step, run or skipped; -1 none
};
constexpr unsigned UPDATE_SLAVE_STEP_COUNT = 3;
extern const UPDATE_SLAVE_STEP_S UPDATE_SLAVE_STEPS[UPDATE_SLAVE_STEP_COUNT];

// True when the step runs for these component flags on this layout.
bool UPDATE_SlaveStepSelected(const UPDATE_SLAVE_STEP_S& stStep, uint32_t ulFlags, const BOARD_LAYOUT_S* pstLayout);

// Writes the selected slave images: 0, or the first failed write's result. A
// slave image the package lacks is not written: skipped when only the board's
// own component selected it, -1 when the slave's component did.
int UPDATE_InstallSlaveImages(const UPDATE_INSTALL_S* pstInstall);
