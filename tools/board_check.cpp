#include "board_check.h"

#include "base/text.h"
#include "flash/layout.h"
#include "package/builder.h"
#include "package/component.h"
#include "version/admission.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tools {

namespace {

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

// The component written to a slot, or nullptr: the updater never reads it.
const UPDATE_COMPONENT_S* SlotComponent(uint32_t slot)
{
    for (const UPDATE_COMPONENT_S& row : UPDATE_COMPONENTS)
        if (row.eSlot == slot)
            return &row;
    return nullptr;
}

// Every index the board's updater reads: the components' slots in slot
// order, then what the updater takes into /tmp. Slots it never reads, and
// slave slots without a partition, go to *unused instead, so that an entry
// sitting there can be named.
std::vector<USE_S> BoardUses(const BOARD_LAYOUT_S& layout, std::vector<USE_S>* unused)
{
    std::vector<USE_S> uses;
    for (uint32_t slot = 0; slot < PART_SLOT_COUNT; ++slot) {
        const PARTITION_S& part = layout.astPart[slot];
        if (part.pszDevice == nullptr)
            continue; // an empty slot's index means nothing
        const char* name = UPDATE_SlotName(static_cast<PART_SLOT_E>(slot));
        const UPDATE_COMPONENT_S* row = SlotComponent(slot);
        const bool slave = row != nullptr && row->ulAlsoBy != 0;
        if (row == nullptr || (slave && !UPDATE_HasSlavePartition(&layout, *row))) {
            const std::string why = row == nullptr ? part.pszDevice : std::string(part.pszDevice) + ", descriptor size 0";
            unused->push_back(USE_S{part.ulSubImgIndex, why, name, part.pszDevice, nullptr, false, false});
            continue;
        }
        const MTD_PART_DESC_S* desc = layout.pstMtdTable[row->eDesc].ulSize != 0 ? &layout.pstMtdTable[row->eDesc] : nullptr;
        // The boot logo goes through the recorder's flash_tool, which places it itself.
        const bool atFlashAddress = layout.ulFlashType == FLASH_TYPE_NOR && row->ulBit != UPDATE_TYPE_BOOTLOGO;
        std::string where = Format("%s (size not recorded)", part.pszDevice);
        if (desc != nullptr && atFlashAddress)
            where = Format("%s \"%s\" (flash 0x%" PRIx32 " to 0x%" PRIx64 ")", part.pszDevice, DescName(*desc).c_str(),
                           desc->ulOffset, uint64_t{desc->ulOffset} + desc->ulSize);
        else if (desc != nullptr)
            where = Format("%s \"%s\" (%" PRIu32 " bytes)", part.pszDevice, DescName(*desc).c_str(), desc->ulSize);
        uses.push_back(USE_S{part.ulSubImgIndex, std::string(row->pszWhat) + ", " + where, name, part.pszDevice, desc,
                             row->ulBit != UPDATE_TYPE_CONFIG && desc != nullptr, atFlashAddress});
    }
    uint32_t index = 0;
    if (UPDATE_UpdaterIndex(&layout, &index))
        uses.push_back(USE_S{index, UPDATE_FindComponent(UPDATE_TYPE_UPDATER)->pszWhat, nullptr, nullptr, nullptr, false, false});
    if (UPDATE_CustomArchiveIndex(&layout, &index))
        uses.push_back(USE_S{index, UPDATE_FindComponent(UPDATE_TYPE_OEM)->pszWhat, nullptr, nullptr, nullptr, false, false});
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

// The position of an entry past those the recorder examines that names the
// board type, by the admission's own comparison: -1 when none does.
int LateEntry(const std::vector<std::string>& entries, const std::string& type)
{
    for (size_t from = UPDATE_COMPAT_MAX_ENTRIES; from < entries.size(); from += UPDATE_COMPAT_MAX_ENTRIES) {
        std::string rest;
        for (size_t i = from; i < entries.size(); ++i)
            rest += (i > from ? "$" : "") + entries[i];
        char list[UPDATE_COMPAT_LIST_SIZE] = {};
        std::memcpy(list, rest.data(), std::min(rest.size(), sizeof(list) - 1));
        const int found = UPDATE_FindCompatibleBoard(list, type.c_str(), nullptr);
        if (found >= 0)
            return static_cast<int>(from) + found;
    }
    return -1;
}

} // namespace

bool CheckBoard(uint32_t boardId, const UPDATE_SUBIMG_TABLE_S& table, BoardCheck* check)
{
    const BOARD_LAYOUT_S* selected = nullptr;
    if (UPDATE_SelectBoardLayoutFor(boardId, &selected) != 0)
        return false;
    const BOARD_LAYOUT_S& layout = *selected;
    *check = BoardCheck();
    check->board = Format("board %" PRIu32 ", %s flash", boardId, layout.ulFlashType == FLASH_TYPE_NOR ? "NOR" : "NAND");

    std::vector<USE_S> unused;
    const std::vector<USE_S> uses = BoardUses(layout, &unused);
    const USE_S* last = nullptr;
    for (const USE_S& use : uses)
        if (last == nullptr || use.index > last->index)
            last = &use;
    if (last != nullptr && table.Count() <= last->index) {
        const std::string what = last->slot != nullptr ? std::string("slot ") + last->slot : last->what;
        check->problems.push_back({"board-table-short",
                                   Format("the table has %" PRIu32 " entries; board %" PRIu32 " reads up to index %" PRIu32
                                          " (%s): give it %" PRIu32 " entries",
                                          table.Count(), boardId, last->index, what.c_str(), last->index + 1),
                                   std::nullopt});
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
            check->placements.push_back({i, entry + ": " + use.what});
            const std::string fit = use.sizeChecked ? FitProblem(use, e) : std::string();
            if (!fit.empty())
                check->problems.push_back({use.atFlashAddress ? "image-outside-range" : "image-too-large", entry + " " + fit, i});
        }
        if (placed)
            continue;
        std::string slots;
        for (const USE_S& use : unused)
            if (use.index == i)
                slots += std::string(slots.empty() ? "slot " : ", slot ") + use.slot + " (" + use.what + ")";
        check->placements.push_back({i, entry + ": not written by board " + std::to_string(boardId)});
        if (slots.empty())
            check->problems.push_back({"image-no-slot", entry + Format(" sits in no slot of board %" PRIu32, boardId), i});
        else
            check->problems.push_back({"image-unused-slot",
                                       entry + Format(" sits in %s, which the updater of board %" PRIu32 " does not write",
                                                      slots.c_str(), boardId),
                                       i});
    }
    return true;
}

std::vector<BoardTypeCheck> CheckBoardTypes(const char (&compatList)[UPDATE_COMPAT_LIST_SIZE],
                                            const std::vector<std::string>& types,
                                            std::vector<package::Problem>* problems)
{
    const std::vector<std::string> entries = package::SplitFields(compatList, sizeof(compatList));
    std::vector<BoardTypeCheck> checks;
    for (const std::string& type : types) {
        BoardTypeCheck c{type, -1, std::string()};
        const std::string shown = UPDATE_LogText(type.c_str()).c_str();
        // The admission cuts its copy of the list in place.
        char list[UPDATE_COMPAT_LIST_SIZE];
        std::memcpy(list, compatList, sizeof(list));
        c.entry = UPDATE_FindCompatibleBoard(list, type.c_str(), nullptr);
        if (c.entry >= 0) {
            const std::string& entry = entries[static_cast<size_t>(c.entry)];
            c.text = Format("board type \"%s\": admitted by board list entry %d", shown.c_str(), c.entry);
            if (entry != type)
                c.text += Format(" \"%s\" (the recorder compares the first %zu characters)",
                                 UPDATE_LogText(entry.c_str()).c_str(), UPDATE_COMPAT_NAME_CHARS);
            checks.push_back(c);
            continue;
        }
        const int late = LateEntry(entries, type);
        c.text = Format("board type \"%s\" is not in the board list: a recorder of that type refuses the package "
                        "(exit status 253)",
                        shown.c_str());
        if (late >= 0)
            c.text = Format("board type \"%s\" is board list entry %d, past the first %zu the recorder examines: a "
                            "recorder of that type refuses the package (exit status 253)",
                            shown.c_str(), late, UPDATE_COMPAT_MAX_ENTRIES);
        problems->push_back({"board-type-not-listed", c.text, std::nullopt});
        checks.push_back(c);
    }
    return checks;
}

} // namespace tools
