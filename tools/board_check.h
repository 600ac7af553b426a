// The board check of "fwpkg verify --board N": where the updater built for
// board N puts each sub-image of a package, taken from the updater's own
// layout tables, and what it would refuse.
#pragma once

#include "package/builder.h"
#include "package/package.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// Where one present sub-image goes, in words.
struct Placement {
    uint32_t index;
    std::string text; // "sub-image 3 (uImage, 1500000 bytes): kernel, /dev/mtd4 ..."
};

struct BoardCheck {
    std::string board;                      // "board 7, NAND flash"
    std::vector<Placement> placements;      // one per present sub-image
    std::vector<package::Problem> problems; // empty: the board takes the package
};

// Checks the table against board boardId: false when the updater has no
// layout for that board.
bool CheckBoard(uint32_t boardId, const UPDATE_SUBIMG_TABLE_S& table, BoardCheck* check);

// Whether a recorder of a board type (its "/proc/board_type") admits a
// package with a board list, compared as the recorder's admission compares.
struct BoardTypeCheck {
    std::string type;
    int entry = -1;   // the board list entry that admits it; -1: refused
    std::string text; // in words
};

// One answer for each of types, and a problem for each type refused.
std::vector<BoardTypeCheck> CheckBoardTypes(const char (&compatList)[UPDATE_COMPAT_LIST_SIZE],
                                            const std::vector<std::string>& types,
                                            std::vector<package::Problem>* problems);

} // namespace tools
