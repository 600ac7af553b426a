#include "fetch/debug_image.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/runner.h"
#include "base/status.h"
#include "base/text.h"
#include "fetch/client.h"
#include "fetch/fetch.h"
#include "flash/writer.h"
#include "sys/sys.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr size_t kNameSize = 512;
// The formatter gets one byte less than this, 512 with the terminator, so a command line holds at
// most 511 characters; the refusal message derives the same 511 from kCmdSize - 2.
constexpr size_t kCmdSize = 513;

struct IMAGE_PATHS_S {
    char szSource[kNameSize];
    char szLocal[kNameSize];
};

IMAGE_PATHS_S ImagePaths(const UPDATE_PARA_S& para, const UPDATE_COMPONENT_S& image)
{
    IMAGE_PATHS_S paths{};
    if (para.usPathFlag == 1)
        UPDATE_FormatText(paths.szSource, sizeof(paths.szSource), "%s/%s", para.szPath.c_str(), image.pszImage);
    else
        UPDATE_FormatText(paths.szSource, sizeof(paths.szSource), "%s", image.pszImage);
    // A local image with a path given is used where it lies, so both names are the same. Otherwise
    // the component's own local name is used, even for a local transfer without a path, where no
    // client runs.
    const bool inPlace = para.usPathFlag == 1 && !UPDATE_IsNetworkTransfer(para.usTransType);
    UPDATE_FormatText(paths.szLocal, sizeof(paths.szLocal), "%s", inPlace ? paths.szSource : image.pszImageLocal);
    return paths;
}

// The job borrows its strings from para and paths, so both must outlive it unchanged.
UPDATE_CLIENT_JOB_S ImageJob(const UPDATE_PARA_S& para, const IMAGE_PATHS_S& paths)
{
    return UPDATE_CLIENT_JOB_S{para.usTransType, para.szRemote.c_str(), para.szUser.c_str(), para.szPassword.c_str(),
                               paths.szSource, paths.szLocal, false};
}

bool FormatImageCommand(const UPDATE_CLIENT_JOB_S& job, const char* pszPassword, char* pszCmd)
{
    return UPDATE_FormatClientJob(&job, pszPassword, UPDATE_TFTP_BLOCK_SIZE, pszCmd, kCmdSize - 1);
}

int FetchByClient(const UPDATE_CLIENT_JOB_S& job)
{
    // The logged line carries the mask in place of the password; the line that runs is built
    // separately from the job.
    char shown[kCmdSize] = {};
    FormatImageCommand(job, UPDATE_PASSWORD_MASK, shown);
    UPDATE_LOGFILE("loadinging....");
    UPDATE_LOGFILE("loading cmd: %s", UPDATE_LogText(shown).c_str());
    UPDATE_Print("\n");
    if (UPDATE_RunClientJob(&job) == 0) {
        UPDATE_LOGFILE("loading done!");
        return 0;
    }
    UPDATE_LOG("load image file failed! please try again!");
    return -1;
}

// The image is written without any check of its content, so before the
// writer erases the partition it must be sure that the write can follow: the
// image is a file that can be read, and the writer's own check finds that
// its command lines can run and the image fits the partition. The write then
// runs the commands checked here, and the partition is read back against
// the image as *pImage, opened here, reads it.
bool ImageCanBeWritten(const char* pszDevice, const char* pszImage, int32_t iSize, uint32_t ulFlashType,
                       UPDATE_WRITE_PLAN_S* pPlan, base::UniqueFd* pImage)
{
    if (iSize < 0) {
        UPDATE_LOG("image file %s cannot be examined: %s; nothing written", UPDATE_LogText(pszImage).c_str(), strerror(errno));
        return false;
    }
    bool notRegular = false;
    base::UniqueFd& image = *pImage;
    image = base::OpenRegularFile(pszImage, &notRegular);
    if (notRegular) {
        UPDATE_LOG("image file %s is not a file; nothing written", UPDATE_LogText(pszImage).c_str());
        return false;
    }
    if (!image.Valid()) {
        UPDATE_LOG("image file %s cannot be read: %s; nothing written", UPDATE_LogText(pszImage).c_str(), strerror(errno));
        return false;
    }
    return UPDATE_PlanWrite(true, pszDevice, pszImage, ulFlashType, 0, static_cast<uint32_t>(iSize), 0, pPlan) == 0;
}

} // namespace

const UPDATE_COMPONENT_S* UPDATE_FindImage(uint32_t ulUpdateType)
{
    // With several bits set, the list's order decides and one image is loaded per call.
    for (const uint32_t bit : UPDATE_DEBUG_ORDER)
        if ((ulUpdateType & bit) != 0)
            return UPDATE_FindComponent(bit);
    return nullptr;
}

int32_t UPDATE_GetFileSize(const char* pszPath)
{
    struct stat st;
    if (stat(pszPath, &st) != 0)
        return -1;
    if (st.st_size > INT32_MAX) {
        // stat succeeded, so errno is set by hand for the caller's message; 2147483648 bytes is
        // the first size refused.
        errno = EFBIG;
        return -1;
    }
    return static_cast<int32_t>(st.st_size);
}

int UPDATE_FetchImage(const UPDATE_PARA_S* pstPara)
{
    const UPDATE_COMPONENT_S* image = UPDATE_FindImage(pstPara->usUpdateType);
    if (image == nullptr) {
        UPDATE_LOG("not support this type, please check you param!");
        return -1;
    }
    const BOARD_LAYOUT_S* layout = UPDATE_CurrentLayout();
    const char* device = layout != nullptr ? layout->astPart[image->eSlot].pszDevice : nullptr;
    if (device == nullptr) {
        UPDATE_LOG("this board has no partition for %s", image->pszImage);
        return -1;
    }
    const IMAGE_PATHS_S paths = ImagePaths(*pstPara, *image);
    const bool byClient = UPDATE_IsNetworkTransfer(pstPara->usTransType);
    const UPDATE_CLIENT_JOB_S job = ImageJob(*pstPara, paths);
    char cmd[kCmdSize] = {};
    if (byClient && !FormatImageCommand(job, pstPara->szPassword.c_str(), cmd)) {
        UPDATE_LOG("fetch command longer than %zu characters refused", kCmdSize - 2);
        return -1;
    }

    UPDATE_SetProgress(5);
    if (!UPDATE_DaemonsStopped())
        UPDATE_KillDaemons();
    UPDATE_SetProgress(10);
    if (byClient && FetchByClient(job) != 0)
        return -1;
    // With a key built in, what is written is the copy whose signature was checked.
    FixedText<UPDATE_PATH_SIZE> verified;
    const int signature = UPDATE_CheckImageSignature(pstPara, paths.szSource, paths.szLocal, &verified);
    if (signature != 0)
        return signature;
    UPDATE_SetProgress(40);

    const int32_t size = UPDATE_GetFileSize(verified.c_str());
    UPDATE_WRITE_PLAN_S write;
    base::UniqueFd source;
    if (!ImageCanBeWritten(device, verified.c_str(), size, layout->ulFlashType, &write, &source))
        return -1;
    write.pszLabel = image->pszImage;
    UPDATE_FLASH_IMAGE_S bytes;
    bytes.iFd = source.Get();
    const int ret = UPDATE_RunWrite(&write, &bytes);
    if (ret != 0)
        UPDATE_LOG("update uImage failed.");
    return ret;
}
