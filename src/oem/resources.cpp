// The boot logo and the resource archive of the custom archive, staged in the
// run's own directory and written by the recorder's "flash_tool".
#include "base/log.h"
#include "base/paths.h"
#include "base/rundir.h"
#include "base/runner.h"
#include "base/text.h"
#include "oem/command.h"
#include "oem/oem.h"

#include <unistd.h>

namespace {

using Path = FixedText<512>;

// "/tmp/oem/NAME" when it is there.
bool FindSource(const char* pszName, Path* pPath)
{
    return pPath->Format("%s/%s", UPDATE_OEM_DIR, pszName) && access(pPath->c_str(), F_OK) == 0;
}

// "flash_tool w RUNDIR/NAME": its status. The file is staged in the run's
// own directory, where nothing of another program can take its place
// between the staging and the write.
int WriteStaged(const char* pszName)
{
    UPDATE_RUN_FILE_T staged;
    if (!UPDATE_RunFile(pszName, &staged))
        return -1;
    oem::Command cmd;
    if (!oem::FormatCommand(&cmd, "flash_tool w %s", UPDATE_ShellQuote(staged.c_str()).c_str()))
        return -1;
    UPDATE_LOGFILE("%s", cmd.c_str());
    return UPDATE_RunShell(cmd.c_str());
}

} // namespace

int UPDATE_LoadLogoFile(const char* pszName)
{
    Path source;
    if (!FindSource(pszName, &source))
        return 0;
    // A failed move shows in what "flash_tool" says.
    const char* dir = UPDATE_RunDir();
    oem::Command cmd;
    if (dir != nullptr && oem::FormatCommand(&cmd, "mv %s %s/", UPDATE_ShellQuote(source.c_str()).c_str(),
                                             UPDATE_ShellQuote(dir).c_str()))
        UPDATE_RunShell(cmd.c_str());
    return WriteStaged(pszName);
}

int UPDATE_LoadResFile(const char* pszName)
{
    Path source;
    if (!FindSource(pszName, &source))
        return 0;
    // Packed from inside "/tmp/oem" so that the member is the plain name. The
    // pack of an earlier call goes first: were this one to fail, "flash_tool"
    // would otherwise write the old resources as if they were the new.
    UPDATE_RUN_FILE_T pack;
    if (UPDATE_RunFile(UPDATE_RES_PACK_NAME, &pack)) {
        const UPDATE_ShellQuote quotedPack(pack.c_str());
        oem::Command cmd;
        if (oem::FormatCommand(&cmd, "cd %s;rm -f %s;tar zcvf %s %s;cd -", UPDATE_ShellQuote(UPDATE_OEM_DIR).c_str(),
                               quotedPack.c_str(), quotedPack.c_str(), UPDATE_ShellQuote(pszName).c_str()))
            UPDATE_RunShell(cmd.c_str());
    }
    return WriteStaged(UPDATE_RES_PACK_NAME);
}
