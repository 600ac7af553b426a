#include "board_check.h"

#include "base/text.h"
#include "flash/layout.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace tools {

namespace {

constexpr uint32_t kNoDesc = MTD_DESC_COUNT;
// From the web sub-image's index: the package's own updater and the
// customisation archive, both taken into /tmp rather than written to flash.
constexpr uint32_t kUpdaterOffset = 3;
constexpr uint32_t kCustomOffset = 5;

// What the updater does with each slot of a layout, and the descriptor of
// the partition behind it. what == nullptr: the updater never reads the slot.
struct SLOT_USE_S {
    const char* name;
    uint32_t desc;
    const char* what;
};
constexpr SLOT_USE_S kSlotUse[PART_SLOT_COUNT] = {
    {"parttable", kNoDesc, nullptr},
    {"uboot", 1, "boot loader"},
    {"logo_zh", 12, nullptr},
    {"config", 3, "configuration (erased; the sub-image is not written)"},
    {"kernel", 4, "kernel"},
    {"program", 5, "program"},
    {"web", 6, "web plug-in and logo"},
    {"custom", 8, nullptr},
    {"logo_en", 13, nullptr},
    {"logo_non", 14, "boot logo, written by flash_tool"},
    {"uboot_slave", MTD_DESC_UBOOT_SLAVE, "slave boot loader"},
    {"kernel_slave", MTD_DESC_KERNEL_SLAVE, "slave kernel"},
    {"program_slave", MTD_DESC_PROGRAM_SLAVE, "slave program"},
    {"tvconfig", 16, "TV configuration"},
};

bool IsSlave(uint32_t slot) { return slot >= PART_UBOOT_SLAVE && slot <= PART_PROGRAM_SLAVE; }

// One use of a sub-image index on the board.
struct USE_S {
    uint32_t index;
    std::string what;
    const char* slot;               // nullptr: not written to a partition
    const char* device;
    const MTD_PART_DESC_S* desc;    // its partition's descriptor, when the size is known
    bool sizeChecked;
    bool atFlashAddress;            // NOR: written through the whole chip at the entry's flash address
};

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    UPDATE_FormatTextV(text, sizeof(text), fmt, ap);
    va_end(ap);
    return text;
}

std::string DescName(const MTD_PART_DESC_S& d) { return UPDATE_LogText(d.szName, sizeof(d.szName)).c_str(); }

// Every index the board's updater reads, in slot order. Slots it never
// reads, that have no device, or slave slots without a partition, go to
// *unused instead, so that an entry sitting there can be named.
std::vector<USE_S> BoardUses(const BOARD_LAYOUT_S& layout, const MTD_PART_DESC_S* descs, std::vector<USE_S>* unused)
{
    std::vector<USE_S> uses;
    for (uint32_t slot = 0; slot < PART_SLOT_COUNT; ++slot) {
        const SLOT_USE_S& use = kSlotUse[slot];
        const PARTITION_S& part = layout.astPart[slot];
        const MTD_PART_DESC_S* desc = use.desc != kNoDesc && descs[use.desc].ulSize != 0 ? &descs[use.desc] : nullptr;
        if (part.pszDevice == nullptr)
            continue; // an empty slot's index means nothing
        if (use.what == nullptr || (IsSlave(slot) && desc == nullptr)) {
            const std::string why = use.what == nullptr ? part.pszDevice : std::string(part.pszDevice) + ", descriptor size 0";
            unused->push_back(USE_S{part.ulSubImgIndex, why, use.name, part.pszDevice, nullptr, false, false});
            continue;
        }
        // The boot logo goes through the recorder's flash_tool, which places it itself.
        const bool atFlashAddress = layout.ulFlashType == FLASH_TYPE_NOR && slot != PART_LOGO_NON;
        std::string where = Format("%s (size not recorded)", part.pszDevice);
        if (desc != nullptr && atFlashAddress)
            where = Format("%s \"%s\" (flash 0x%" PRIx32 " to 0x%" PRIx64 ")", part.pszDevice, DescName(*desc).c_str(),
                           desc->ulOffset, uint64_t{desc->ulOffset} + desc->ulSize);
        else if (desc != nullptr)
            where = Format("%s \"%s\" (%" PRIu32 " bytes)", part.pszDevice, DescName(*desc).c_str(), desc->ulSize);
        uses.push_back(USE_S{part.ulSubImgIndex, std::string(use.what) + ", " + where, use.name, part.pszDevice, desc,
                             slot != PART_CONFIG && desc != nullptr, atFlashAddress});
        if (slot == PART_WEB) {
            uses.push_back(USE_S{part.ulSubImgIndex + kUpdaterOffset,
                                 "the package's own updater \"Update.bin\", run from /tmp/busybox", nullptr, nullptr,
                                 nullptr, false, false});
            uses.push_back(USE_S{part.ulSubImgIndex + kCustomOffset,
                                 "the customisation archive, unpacked into /tmp/oem", nullptr, nullptr, nullptr, false,
                                 false});
        }
    }
    return uses;
}

// "" when the entry fits the partition: its length, or for a NOR write at
// its flash address the erase blocks from there, inside the partition's range.
std::string FitProblem(const USE_S& use, const UPDATE_SUBIMG_S& e)
{
    const MTD_PART_DESC_S& d = *use.desc;
    if (!use.atFlashAddress) {
        if (e.FileLength <= d.ulSize)
            return std::string();
        return Format("does not fit slot %s: %s \"%s\" holds %" PRIu32 " bytes", use.slot, use.device,
                      DescName(d).c_str(), d.ulSize);
    }
    const uint64_t block = d.ulEraseSize != 0 ? d.ulEraseSize : 1;
    const uint64_t end = uint64_t{e.FlashOffset} + (e.FileLength + block - 1) / block * block;
    if (e.FlashOffset >= d.ulOffset && end <= uint64_t{d.ulOffset} + d.ulSize)
        return std::string();
    return Format("at flash address 0x%" PRIx32 " does not lie inside slot %s: \"%s\" spans 0x%" PRIx32
                  " to 0x%" PRIx64,
                  e.FlashOffset, use.slot, DescName(d).c_str(), d.ulOffset, uint64_t{d.ulOffset} + d.ulSize);
}

} // namespace

bool CheckBoard(uint32_t boardId, const UPDATE_SUBIMG_TABLE_S& table, BoardCheck* check)
{
    const BOARD_LAYOUT_PAIR_S* layoutPair = UPDATE_FindBoardLayout(boardId);
    const MTD_TABLE_PAIR_S* descPair = UPDATE_FindMtdTable(boardId);
    if (layoutPair == nullptr || descPair == nullptr)
        return false;
    const BOARD_LAYOUT_S& layout = *layoutPair->pstLayout;
    *check = BoardCheck();
    check->board = Format("board %" PRIu32 ", %s flash", boardId, layout.ulFlashType == FLASH_TYPE_NOR ? "NOR" : "NAND");

    std::vector<USE_S> unused;
    const std::vector<USE_S> uses = BoardUses(layout, descPair->pstTable, &unused);
    const USE_S* last = nullptr;
    for (const USE_S& use : uses)
        if (last == nullptr || use.index > last->index)
            last = &use;
    if (last != nullptr && table.Count() <= last->index) {
        const std::string what = last->slot != nullptr ? std::string("slot ") + last->slot : last->what;
        check->problems.push_back(Format("the table has %" PRIu32 " entries; board %" PRIu32 " reads up to index %" PRIu32
                                         " (%s): give it %" PRIu32 " entries",
                                         table.Count(), boardId, last->index, what.c_str(), last->index + 1));
    }

    for (uint32_t i = 0; i < table.Count(); ++i) {
        const UPDATE_SUBIMG_S& e = *table.At(i);
        if (e.FileLength == 0)
            continue;
        const std::string entry = Format("sub-image %" PRIu32 " (%s, %" PRIu32 " bytes)", i,
                                         UPDATE_LogText(e.FileName, sizeof(e.FileName)).c_str(), e.FileLength);
        bool placed = false;
        for (const USE_S& use : uses) {
            if (use.index != i)
                continue;
            placed = true;
            check->placements.push_back(entry + ": " + use.what);
            const std::string fit = use.sizeChecked ? FitProblem(use, e) : std::string();
            if (!fit.empty())
                check->problems.push_back(entry + " " + fit);
        }
        if (placed)
            continue;
        std::string slots;
        for (const USE_S& use : unused)
            if (use.index == i)
                slots += std::string(slots.empty() ? "slot " : ", slot ") + use.slot + " (" + use.what + ")";
        check->placements.push_back(entry + ": not written by board " + std::to_string(boardId));
        check->problems.push_back(
            entry + (slots.empty() ? Format(" sits in no slot of board %" PRIu32, boardId)
                                   : Format(" sits in %s, which the updater of board %" PRIu32 " does not write",
                                            slots.c_str(), boardId)));
    }
    return true;
}

} // namespace tools
