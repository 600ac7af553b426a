#include "bootenv/slave_images.h"

#include "base/log.h"
#include "base/para.h"
#include "base/status.h"
#include "flash/writer.h"

#include <cstring>

namespace {

constexpr uint32_t kSlaveBits = UPDATE_TYPE_SLAVE_UBOOT | UPDATE_TYPE_SLAVE_KERNEL | UPDATE_TYPE_SLAVE_PROGRAM;

// Writes one selected step's sub-image: 0, or what failed.
int WriteSlaveImage(const UPDATE_INSTALL_S* pstInstall, const BOARD_LAYOUT_S* pstLayout,
                    const UPDATE_SLAVE_STEP_S& stStep)
{
    UPDATE_LOG("%s", stStep.pszStart);
    const PARTITION_S& part = pstLayout->astPart[stStep.eSlot];
    const UPDATE_SUBIMG_S* entry = pstInstall->pstSubImg->At(part.ulSubImgIndex);
    if (entry == nullptr) {
        UPDATE_LOG("sub image %u is beyond the package table of %u entries", static_cast<unsigned>(part.ulSubImgIndex),
                   static_cast<unsigned>(pstInstall->pstSubImg->Count()));
        return -1;
    }
    const int nameLen = static_cast<int>(strnlen(entry->FileName, sizeof(entry->FileName)));
    UPDATE_LOGFILE("read FileName:%.*s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n", nameLen, entry->FileName,
                   static_cast<int>(entry->FileLength), static_cast<int>(entry->FileOffset),
                   static_cast<int>(entry->FlashOffset));
    // Written, the partition would be erased with nothing to put back. A slave
    // image that only comes with the board's own component is left as it is;
    // one asked for by its own component (or by the slave rule) fails the call.
    if (entry->FileLength == 0) {
        const bool asked = (pstInstall->ulFlags & stStep.ulBits & kSlaveBits) != 0;
        UPDATE_LOG("the package carries no image for %s (sub image %u): not written", part.pszDevice,
                   static_cast<unsigned>(part.ulSubImgIndex));
        return asked ? -1 : 0;
    }
    if (part.pszDevice == nullptr) {
        UPDATE_LOG("no partition for %s on this board", stStep.pszStart);
        return -1;
    }
    return UPDATE_WritePartition(part.pszDevice, pstInstall->pszPackage, pstLayout->ulFlashType, entry->FileOffset,
                                 entry->FileLength, entry->FlashOffset);
}

} // namespace

int UPDATE_InstallSlaveImages(const UPDATE_INSTALL_S* pstInstall)
{
    const BOARD_LAYOUT_S* layout = UPDATE_CurrentLayout();
    for (const UPDATE_SLAVE_STEP_S& step : UPDATE_SLAVE_STEPS) {
        if (UPDATE_SlaveStepSelected(step, pstInstall->ulFlags, layout)) {
            const int ret = WriteSlaveImage(pstInstall, layout, step);
            if (ret != 0) {
                UPDATE_LOGFILE_NOEOL("%s", step.pszFailure);
                return ret;
            }
        }
        if (step.iProgress >= 0)
            UPDATE_SetProgress(static_cast<uint32_t>(step.iProgress));
    }
    return 0;
}
