#include "base/paths.h"
#include "base/text.h"
#include "sys/sys.h"
#include "version/version.h"

#include <cstring>

namespace {

constexpr size_t kLineSize = 256;

// First output line of the command without its last character (the newline
// the kernel file ends with), or "Unknown" when nothing could be read.
int ReadFirstLineValue(const char* cmd, char* dst)
{
    char line[kLineSize] = {};
    if (sys::CurrentRunner().PipeReadLine(cmd, line, sizeof(line)) != 1) {
        UPDATE_CopyText(dst, UPDATE_VERSION_TEXT_SIZE, UPDATE_UNKNOWN);
        return -1;
    }
    const size_t len = std::strlen(line);
    if (len > 0)
        line[len - 1] = '\0';
    UPDATE_CopyText(dst, UPDATE_VERSION_TEXT_SIZE, line);
    return 0;
}

// "cat FILE": the kernel files are read through a pipe, as the recorder's tools read them.
FixedText<64> CatCommand(const char* file)
{
    FixedText<64> cmd;
    cmd.Format("cat %s", file);
    return cmd;
}

int CmdlineNames(const char* fsName)
{
    char line[kLineSize] = {};
    if (sys::CurrentRunner().PipeReadLine(CatCommand(UPDATE_CMDLINE_FILE).c_str(), line, sizeof(line)) != 1)
        return -1;
    return std::strstr(line, fsName) != nullptr ? 0 : -1;
}

} // namespace

int UPDATE_GetBoardType(char* pszBoardType) { return ReadFirstLineValue(CatCommand(UPDATE_BOARD_TYPE_FILE).c_str(), pszBoardType); }
int UPDATE_GetUbootRev(char* pszUbootRev) { return ReadFirstLineValue(CatCommand(UPDATE_UBOOT_REV_FILE).c_str(), pszUbootRev); }
int UPDATE_IsRootfsYaffs2() { return CmdlineNames("yaffs2"); }
int UPDATE_IsRootfsJffs2() { return CmdlineNames("jffs2"); }
int UPDATE_IsRootfsSquashfs() { return CmdlineNames("squashfs"); }

UPDATE_ROOTFS_E UPDATE_GetRootfsKind()
{
    // Each probe reads the command line anew; all three run.
    const bool yaffs2 = UPDATE_IsRootfsYaffs2() == 0;
    const bool jffs2 = UPDATE_IsRootfsJffs2() == 0;
    const bool squashfs = UPDATE_IsRootfsSquashfs() == 0;
    if (yaffs2)
        return UPDATE_ROOTFS_E::kYaffs2;
    return jffs2 || squashfs ? UPDATE_ROOTFS_E::kJffs2OrSquashfs : UPDATE_ROOTFS_E::kOther;
}
