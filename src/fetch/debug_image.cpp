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

constexpr UPDATE_IMAGE_S kImages[] = {
    {UPDATE_TYPE_KERNEL, "uImage", "/tmp/uImage", PART_KERNEL},
    {UPDATE_TYPE_PROGRAM, "program.img", "/tmp/program.img", PART_PROGRAM},
    {UPDATE_TYPE_WEB, "activex.img", "/tmp/activex.img", PART_WEB},
    {UPDATE_TYPE_UBOOT, "u-boot.bin", "/tmp/u-boot.bin", PART_UBOOT},
    {UPDATE_TYPE_SLAVE_UBOOT, "u-boot_slave.bin", "/tmp/u-boot_slave.bin", PART_UBOOT_SLAVE},
    {UPDATE_TYPE_SLAVE_KERNEL, "uImage_slave", "/tmp/uImage_slave", PART_KERNEL_SLAVE},
    {UPDATE_TYPE_SLAVE_PROGRAM, "program_slave.img", "/tmp/program_slave.img", PART_PROGRAM_SLAVE},
};

constexpr size_t kNameSize = 512;
constexpr size_t kCmdSize = 513;

struct IMAGE_PATHS_S {
    char szSource[kNameSize];
    char szLocal[kNameSize];
};

IMAGE_PATHS_S ImagePaths(const UPDATE_PARA_S& para, const UPDATE_IMAGE_S& image)
{
    IMAGE_PATHS_S paths{};
    if (para.usPathFlag == 1)
        UPDATE_FormatText(paths.szSource, sizeof(paths.szSource), "%s/%s", para.szPath.c_str(), image.pszFile);
    else
        UPDATE_FormatText(paths.szSource, sizeof(paths.szSource), "%s", image.pszFile);
    const bool inPlace = para.usPathFlag == 1 && !UPDATE_IsNetworkTransfer(para.usTransType);
    UPDATE_FormatText(paths.szLocal, sizeof(paths.szLocal), "%s", inPlace ? paths.szSource : image.pszLocal);
    return paths;
}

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
// its command lines can run and the image fits the partition.
bool ImageCanBeWritten(const char* pszDevice, const char* pszImage, int32_t iSize, uint32_t ulFlashType)
{
    if (iSize < 0) {
        UPDATE_LOG("image file %s cannot be examined: %s; nothing written", pszImage, strerror(errno));
        return false;
    }
    const base::UniqueFd image = base::OpenFile(pszImage, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (!image.Valid() || fstat(image.Get(), &st) != 0) {
        UPDATE_LOG("image file %s cannot be read: %s; nothing written", pszImage, strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        UPDATE_LOG("image file %s is not a file; nothing written", pszImage);
        return false;
    }
    return UPDATE_CheckWrite(true, pszDevice, pszImage, ulFlashType, 0, static_cast<uint32_t>(iSize), 0) == 0;
}

} // namespace

const UPDATE_IMAGE_S* UPDATE_FindImage(uint32_t ulUpdateType)
{
    for (const UPDATE_IMAGE_S& image : kImages)
        if ((ulUpdateType & image.usType) != 0)
            return &image;
    return nullptr;
}

int32_t UPDATE_GetFileSize(const char* pszPath)
{
    struct stat st;
    if (stat(pszPath, &st) != 0)
        return -1;
    if (st.st_size > INT32_MAX) {
        errno = EFBIG;
        return -1;
    }
    return static_cast<int32_t>(st.st_size);
}

int UPDATE_FetchImage(const UPDATE_PARA_S* pstPara)
{
    const UPDATE_IMAGE_S* image = UPDATE_FindImage(pstPara->usUpdateType);
    if (image == nullptr) {
        UPDATE_LOG("not support this type, please check you param!");
        return -1;
    }
    const BOARD_LAYOUT_S* layout = UPDATE_CurrentLayout();
    const char* device = layout != nullptr ? layout->astPart[image->eSlot].pszDevice : nullptr;
    if (device == nullptr) {
        UPDATE_LOG("this board has no partition for %s", image->pszFile);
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
    const int signature = UPDATE_CheckImageSignature(pstPara, paths.szSource, paths.szLocal);
    if (signature != 0)
        return signature;
    UPDATE_SetProgress(40);

    const int32_t size = UPDATE_GetFileSize(paths.szLocal);
    if (!ImageCanBeWritten(device, paths.szLocal, size, layout->ulFlashType))
        return -1;
    const int ret = UPDATE_WriteImageFile(device, paths.szLocal, layout->ulFlashType, 0, static_cast<uint32_t>(size), 0);
    if (ret != 0)
        UPDATE_LOG("update uImage failed.");
    return ret;
}
