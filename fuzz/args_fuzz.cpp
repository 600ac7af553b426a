// The update command line: words split at zero bytes.
#include "flash/layout.h"
#include "update/args.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Runs once per process, on the first input, so a layout is selected before any parsing.
    static const BOARD_LAYOUT_S* layout = [] {
        const BOARD_LAYOUT_S* selected = nullptr;
        UPDATE_SelectBoardLayout(&selected);
        return selected;
    }();
    (void)layout;

    std::vector<std::string> words = {"update"};
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    // The last word needs no closing zero byte and is added even when empty: empty input gives
    // argc 2.
    words.push_back(word);
    std::vector<char*> argv;
    // Pointers are taken only once words is complete, as a later push_back could move the strings.
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    UPDATE_PARA_S para{};
    UPDATE_PASSTHROUGH_T passThrough{};
    UPDATE_ParseArgs(static_cast<int>(words.size()), argv.data(), &para, &passThrough);
    UPDATE_CheckIpAddr(para.szRemote.c_str());
    return 0;
}
