// The board check of "fwpkg verify --board N": where the updater built for
// board N puts each sub-image of a package, taken from the updater's own
// layout tables, and what it would refuse.
#pragma once

#include "package/package.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct BoardCheck {
    std::string board;                   // "board 7, NAND flash"
    std::vector<std::string> placements; // one line per present sub-image: where it goes
    std::vector<std::string> problems;   // empty: the board takes the package
};

// Checks the table against board boardId: false when the updater has no
// layout for that board.
bool CheckBoard(uint32_t boardId, const UPDATE_SUBIMG_TABLE_S& table, BoardCheck* check);

} // namespace tools
