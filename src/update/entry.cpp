/*
 * Decides from the command line what this process does. UPDATE_Main selects the board layout
 * first, then hands a leading tool name to its table entry; other command lines are parsed into a
 * request, which leads to the hand-over, an environment fix, a version or usage print, or the
 * update run.
 */
#include "update/entry.h"

#include "base/runner.h"
#include "base/status.h"
#include "bootenv/slave_cmd.h"
#include "fetch/download.h"
#include "flash/layout.h"
#include "flash/tools.h"
#include "update/args.h"
#include "update/relocate.h"
#include "update/update.h"
#include "version/version.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {
constexpr UPDATE_TOOL_S kTools[] = {
    {"update", UPDATE_Main},
    {"flashcp", UPDATE_FlashcpMain},
    {"flash_eraseall", UPDATE_FlashEraseallMain},
};
} // namespace

int UPDATE_ExitStatus(int iResult)
{
    const int status = iResult & 0xff;
    // A result of -4 gives 252 and 256 gives 255; only 0 itself gives 0.
    return iResult != 0 && status == 0 ? 0xff : status;
}

UPDATE_TOOL_FN UPDATE_FindTool(const char* pszName)
{
    for (const UPDATE_TOOL_S& tool : kTools)
        if (std::strcmp(tool.pszName, pszName) == 0)
            return tool.pfnEntry;
    return nullptr;
}

int UPDATE_Main(int argc, char** argv)
{
    UPDATE_PASSTHROUGH_T passThrough{};
    UPDATE_ClearStatus();
    UPDATE_ResetDownloadStat();

    const BOARD_LAYOUT_S* layout = nullptr;
    if (UPDATE_SelectBoardLayout(&layout) != 0)
        return -1;

    if (argc <= 1) {
        UPDATE_PrintUsage();
        return -1;
    }
    if (argv[1][0] != '-') {
        const UPDATE_TOOL_FN tool = UPDATE_FindTool(argv[1]);
        // The tool sees its own name as argv[0]: "update flashcp a b" reaches it with argc 3. A
        // first word that is not in the table goes on to the parser.
        if (tool != nullptr)
            return tool(argc - 1, argv + 1);
    }

    std::unique_ptr<UPDATE_PARA_S> para(new (std::nothrow) UPDATE_PARA_S{});
    if (!para) {
        UPDATE_Reboot();
        return -1;
    }

    const int parsed = UPDATE_ParseArgs(argc, argv, para.get(), &passThrough);
    if (parsed == UPDATE_ARGS_REFUSED)
        return -1;
    if (parsed == -1)
        return RelocateUpdate(para.get(), &passThrough);

    // Tested before the update type, so a request with this flag set starts no update, whatever
    // else it asks for.
    if (para->usFixFlag == 1)
        return UPDATE_UpdateMainEnv(para->usFixValue);

    if (para->usUpdateType == 0) {
        if (para->usMode == UPDATE_MODE_INNER_VERSION || para->usMode == UPDATE_MODE_VERSION)
            UPDATE_PrintVersion(para->usMode);
        else
            UPDATE_PrintUsage();
        std::fflush(stdout);
        return 0;
    }
    return UPDATE_RunUpdate(std::move(para), argc, argv);
}
