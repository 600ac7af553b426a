// The components a package carries, one row each: everything the command
// line, the install plan, the installer, the debug load, the hand-over and
// the end-of-update summary know about a component comes from its row.
#pragma once

#include "base/para.h"
#include "flash/layout.h"

#include <cstdint>

constexpr unsigned UPDATE_CATALOGUE_SIZE = 12;
constexpr const char* UPDATE_ALL_NAME = "All.bin";
constexpr const char* UPDATE_ALL_WORD = "all";       // the command-line word of the 0xa3 components
constexpr const char* UPDATE_ALL_TYPE_WORD = "all "; // and their option word for a relaunched updater

struct UPDATE_COMPONENT_S {
    uint32_t ulBit;              // its bit of the update-type mask (= 1 << catalogue position)
    const char* pszName;         // catalogue name
    const char* apszWords[3];    // command-line words that select it; nullptr ends the list
    const char* pszTypeWord;     // its word in a relaunched updater's options; nullptr: none
    const char* pszSummary;      // name in "update %s success!"; nullptr: not reported
    PART_SLOT_E eSlot;           // the layout slot its sub-image is written to; PART_SLOT_COUNT: none
    // Its step in an install call (main chip components).
    const char* pszStart;        // reported when the step begins
    const char* pszFailure;      // update log only after a failed write; nullptr: the call goes on
    int iProgress;               // reported after the step, run or not; -1: none
    // The descriptor of its partition in the board's flash map; a slave chip
    // image is written only where that descriptor has a size, and is also
    // selected by this board component.
    MTD_DESC_SLOT_E eDesc;
    uint32_t ulAlsoBy;
    const char* pszWhat;         // what it is, in a few words (the package tool's report)
    // The single-image debug load: the image's file name and where it is kept.
    const char* pszImage;        // nullptr: no debug image
    const char* pszImageLocal;
};

// By catalogue position.
extern const UPDATE_COMPONENT_S UPDATE_COMPONENTS[UPDATE_CATALOGUE_SIZE];

// Where a board keeps what has no partition of its own: the package's own
// updater and the customisation archive are the web sub-image's index + 3
// and + 5, the boot logo its slot's index. False when the board has no web
// (or boot logo) slot, and with it no such sub-image: an empty slot's index
// is another component's.
bool UPDATE_UpdaterIndex(const BOARD_LAYOUT_S* pstLayout, uint32_t* pulIndex);
bool UPDATE_CustomArchiveIndex(const BOARD_LAYOUT_S* pstLayout, uint32_t* pulIndex);
bool UPDATE_BootLogoIndex(const BOARD_LAYOUT_S* pstLayout, uint32_t* pulIndex);
// True when the board has the partition of a slave chip image: its slot has
// a device and the board's descriptor of it a size.
bool UPDATE_HasSlavePartition(const BOARD_LAYOUT_S* pstLayout, const UPDATE_COMPONENT_S& stComponent);

// The row of exactly one bit, or nullptr.
const UPDATE_COMPONENT_S* UPDATE_FindComponent(uint32_t ulBit);
// The row whose command-line word this is, or nullptr ("all" is not a row).
const UPDATE_COMPONENT_S* UPDATE_FindComponentWord(const char* pszWord);
// Its catalogue name ("uImage.bin" for 0x1); "component" for a bit without a row.
const char* UPDATE_ComponentName(uint32_t ulBit);

// The order in which an install call runs the main chip's steps, and the slave images after them.
constexpr uint32_t UPDATE_INSTALL_ORDER[] = {UPDATE_TYPE_KERNEL, UPDATE_TYPE_PROGRAM, UPDATE_TYPE_TVCONFIG,
                                             UPDATE_TYPE_WEB,    UPDATE_TYPE_UBOOT,   UPDATE_TYPE_CONFIG};
constexpr uint32_t UPDATE_SLAVE_ORDER[] = {UPDATE_TYPE_SLAVE_KERNEL, UPDATE_TYPE_SLAVE_PROGRAM, UPDATE_TYPE_SLAVE_UBOOT};
// The order in which the debug load looks for the image to load.
constexpr uint32_t UPDATE_DEBUG_ORDER[] = {UPDATE_TYPE_KERNEL,      UPDATE_TYPE_PROGRAM,      UPDATE_TYPE_WEB,
                                           UPDATE_TYPE_UBOOT,       UPDATE_TYPE_SLAVE_UBOOT, UPDATE_TYPE_SLAVE_KERNEL,
                                           UPDATE_TYPE_SLAVE_PROGRAM};
