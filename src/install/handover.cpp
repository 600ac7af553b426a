#include "install/handover.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/rundir.h"
#include "base/runner.h"
#include "base/status.h"
#include "base/text.h"
#include "package/component.h"
#include "package/package.h"

#include <cstring>
#include <unistd.h>

namespace {

int Append(UPDATE_OPTION_TEXT_T* text, const char* words) { return text->Append(words) ? 0 : -1; }

// Clears the hand-over mark on every way out of the wait.
class HandOverMark {
public:
    HandOverMark() { UPDATE_SetHandOver(true); }
    ~HandOverMark() { UPDATE_SetHandOver(false); }
    HandOverMark(const HandOverMark&) = delete;
    HandOverMark& operator=(const HandOverMark&) = delete;
};

} // namespace

int UPDATE_ExtractUpdater(const UPDATE_SUBIMG_S* pstEntry, const char* pszBinFile)
{
    UPDATE_LOGFILE("replace update ......\n");
    UPDATE_LOGFILE("read FileName:%s, FileLength:%d, FileOffset: %d, pszBinFile: %s\n",
                   UPDATE_LogText(pstEntry->FileName, UPDATE_SUBIMG_NAME_SIZE).c_str(),
                   static_cast<int>(pstEntry->FileLength), static_cast<int>(pstEntry->FileOffset),
                   UPDATE_LogText(pszBinFile).c_str());
    // Into the run's own directory, from where the relaunch command starts
    // it: a file at a name in the shared "/tmp" could be replaced by another
    // program between the extraction and the start.
    UPDATE_RUN_FILE_T updater;
    if (!UPDATE_RunFile(UPDATE_RUN_TOOL_RUNNER, &updater))
        return -1;
    const int ret = UPDATE_ExtractSubImage(pszBinFile, pstEntry->FileOffset, pstEntry->FileLength, updater.c_str());
    if (ret != 0)
        UPDATE_LOGFILE("unpack update to %s failed.\n", updater.c_str());
    return ret;
}

int UPDATE_BuildRelaunchCommand(const char* pszPackageDir, const char* pszOptions, UPDATE_RELAUNCH_CMD_T* pszCmd)
{
    pszCmd->Clear();
    UPDATE_RUN_FILE_T updater;
    if (!UPDATE_RunFile(UPDATE_RUN_TOOL_RUNNER, &updater))
        return -1;
    const UPDATE_ShellQuote quoted(updater.c_str());
    if (!pszCmd->Format("chmod +x %s; %s update -local %s %s -loop", quoted.c_str(), quoted.c_str(),
                        UPDATE_ShellQuote(pszPackageDir).c_str(), pszOptions)) {
        pszCmd->Clear();
        return -1;
    }
    return 0;
}

int UPDATE_LaunchUpdater(const char* pszPackageDir, const char* pszOptions)
{
    UPDATE_RELAUNCH_CMD_T cmd;
    if (UPDATE_BuildRelaunchCommand(pszPackageDir, pszOptions, &cmd) != 0) {
        // A cut command would start the package's updater with other words.
        UPDATE_LOG("Launch update cmd refused: it would be longer than %u characters", UPDATE_CMD_MAX);
        return -1;
    }
    // The package directory may come from the command line.
    const UPDATE_LogText shown(cmd.c_str());
    UPDATE_LOGFILE("%s\n", shown.c_str());
    UPDATE_LOG("Launch update cmd (%s)\n", shown.c_str());
    int ret = 0;
    {
        const HandOverMark mark;
        ret = UPDATE_RunShell(cmd.c_str());
    }
    if (ret != 0)
        UPDATE_LOG("Launch update cmd (%s) failed\n", shown.c_str());
    return ret;
}

int UPDATE_AppendTypeWord(uint32_t ulMask, int iQuiet, UPDATE_OPTION_TEXT_T* pszText)
{
    // Only a single component and the main components together have a word;
    // "all" stands for anything else unless the caller is quiet.
    if (ulMask == UPDATE_TYPE_ALL)
        return Append(pszText, UPDATE_ALL_TYPE_WORD);
    const UPDATE_COMPONENT_S* component = UPDATE_FindComponent(ulMask);
    if (component != nullptr && component->pszTypeWord != nullptr)
        return Append(pszText, component->pszTypeWord);
    return iQuiet == 1 ? 0 : Append(pszText, UPDATE_ALL_TYPE_WORD);
}

int UPDATE_AppendFlagWords(uint16_t usForceFlag, uint16_t usRebootFlag, UPDATE_OPTION_TEXT_T* pszText)
{
    if (usForceFlag == 1 && Append(pszText, " -f") != 0)
        return -1;
    return Append(pszText, usRebootFlag == 1 ? " -r" : " -w");
}

int UPDATE_BuildRelaunchOptions(const UPDATE_PARA_S* pstPara, const UPDATE_PASSTHROUGH_T* pszPassThrough,
                                UPDATE_OPTION_TEXT_T* pszText)
{
    const uint32_t mask = pstPara->usUpdateType & ~static_cast<uint32_t>(UPDATE_TYPE_UPDATER);
    if (UPDATE_AppendTypeWord(mask, 1, pszText) != 0)
        return -1;
    if (pstPara->usForceFlag == 1 && Append(pszText, "-f ") != 0)
        return -1;
    if (pstPara->usRebootFlag == 0 && Append(pszText, "-w ") != 0)
        return -1;
    return Append(pszText, pszPassThrough->c_str());
}
