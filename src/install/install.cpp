#include "install/install.h"

#include "base/log.h"
#include "base/package_key.h"
#include "base/paths.h"
#include "base/runner.h"
#include "base/status.h"
#include "base/text.h"
#include "bootenv/env_rules.h"
#include "bootenv/slave_cmd.h"
#include "bootenv/slave_images.h"
#include "flash/layout.h"
#include "flash/writer.h"
#include "install/handover.h"
#include "oem/oem.h"
#include "package/signature.h"
#include "sys/sys.h"
#include "version/admission.h"
#include "version/version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

const char* const UPDATE_CATALOGUE[UPDATE_CATALOGUE_SIZE] = {
    "uImage.bin", "Program.bin", "Uboot.bin", "Config.bin", "Bootlog.bin", "Activex.bin",
    "Update.bin", "Oem.bin", "SlaveUboot.bin", "SlaveKernel.bin", "SlaveProgram.bin", "TvConfig.bin",
};

namespace {

constexpr uint32_t kCustomOffset = 5;    // from the web sub-image: the customisation archive
constexpr uint32_t kWritingBits = 0x3f;  // components whose install may write a partition
constexpr size_t kSelfPathSize = 64;
constexpr size_t kDirSize = 512;

struct COMPONENT_STEP_S {
    uint32_t ulBit;
    const char* pszStart;
    PART_SLOT_E eSlot;
    const char* pszFailure; // nullptr: a failed write does not end the installation
    int iProgress;          // -1: no progress report after the step
};

constexpr COMPONENT_STEP_S kSteps[] = {
    {UPDATE_TYPE_KERNEL, "update uImage......", PART_KERNEL, "update uImage failed.", 60},
    {UPDATE_TYPE_PROGRAM, "update program......", PART_PROGRAM, "update program failed.", 65},
    {UPDATE_TYPE_TVCONFIG, "update tvconfig......", PART_TVCONFIG, "update tvconfig failed.", 70},
    {UPDATE_TYPE_WEB, "update web oem activex & logo......", PART_WEB, nullptr, 80},
    {UPDATE_TYPE_UBOOT, "loading u-boot.bin....", PART_UBOOT, "update uboot failed.", 85},
    {UPDATE_TYPE_CONFIG, "remount config mtd as read-only", PART_CONFIG, nullptr, -1},
};

// The catalogue name of a component bit ("uImage.bin" for 0x1).
const char* ComponentName(uint32_t bit)
{
    for (unsigned pos = 0; pos < UPDATE_CATALOGUE_SIZE; ++pos)
        if ((bit & (1u << pos)) != 0)
            return UPDATE_CATALOGUE[pos];
    return "component";
}

// The sub-image at index, or nullptr with a message when the package's table
// is too short: the table is never read past its end.
const UPDATE_SUBIMG_S* SubImage(const UPDATE_INSTALL_S* ctx, uint32_t index)
{
    const UPDATE_SUBIMG_S* entry = ctx->pstSubImg->At(index);
    if (entry == nullptr)
        UPDATE_LOG("sub image %u is beyond the package table of %u entries", static_cast<unsigned>(index),
                   static_cast<unsigned>(ctx->pstSubImg->Count()));
    return entry;
}

// The entry's name as it may be logged: the package chose it.
UPDATE_LogText EntryName(const UPDATE_SUBIMG_S* entry)
{
    return UPDATE_LogText(entry->FileName, UPDATE_SUBIMG_NAME_SIZE);
}

int HandOver(UPDATE_INSTALL_S* ctx, UPDATE_LINK_S* link, uint32_t flags, const UPDATE_SUBIMG_S* updater)
{
    UPDATE_OPTION_TEXT_T options{};
    int ret = UPDATE_ExtractUpdater(updater, ctx->pszPackage);
    if (ret != 0)
        return ret;
    flags &= ~static_cast<uint32_t>(UPDATE_TYPE_UPDATER);
    UPDATE_AppendTypeWord(flags, 0, &options);
    UPDATE_AppendFlagWords(ctx->pstPara->usForceFlag, 0, &options);
    UPDATE_LOG("after encode, szUpdatePara: %s", options.c_str());

    char dir[kDirSize] = {};
    if (UPDATE_NeedRelocatePackage(ctx->pszPackage) == 1) {
        UPDATE_LOG("update relocate %s -> %s", UPDATE_LogText(ctx->pszPackage).c_str(), UPDATE_DOWNLOADED_PACKAGE);
        char cmd[kDirSize * 2];
        UPDATE_FormatText(cmd, sizeof(cmd), "cp -f %s %s", UPDATE_ShellQuote(ctx->pszPackage).c_str(),
                          UPDATE_DOWNLOADED_PACKAGE);
        ret = UPDATE_RunShell(cmd);
        // The package's updater checks the signature beside the package, as this one did.
        if (ret == 0 && UPDATE_SignatureRequired()) {
            FixedText<kDirSize + 8> sig;
            ret = sig.Format("%s%s", ctx->pszPackage, UPDATE_SIGNATURE_SUFFIX) &&
                          UPDATE_FormatText(cmd, sizeof(cmd), "cp -f %s %s", UPDATE_ShellQuote(sig.c_str()).c_str(),
                                            UPDATE_DOWNLOADED_SIGNATURE)
                      ? UPDATE_RunShell(cmd)
                      : -1;
        }
        if (ret != 0) {
            UPDATE_LOGFILE("relocate cmd %s failed.", UPDATE_LogText(cmd).c_str());
            return ret;
        }
        UPDATE_CopyText(dir, sizeof(dir), UPDATE_TMP_DIR);
    } else if (UPDATE_GetPackageDir(ctx->pszPackage, dir, sizeof(dir)) != 0) {
        return -1;
    }

    UPDATE_FormatText(link->szLink, sizeof(link->szLink), "%s/ln%s", dir, ctx->pszFileName);
    UPDATE_FormatText(link->szTarget, sizeof(link->szTarget), "%s/%s", dir, UPDATE_PACKAGE_NAME);
    if (access(link->szLink, F_OK) != 0) {
        if (UPDATE_CreateLink(link) != 0)
            return -1;
        link->bLinked = 1;
    }
    UPDATE_SetProgress(20);
    return UPDATE_LaunchUpdater(dir, options.c_str());
}

// The flash tools run as "/tmp/busybox flashcp ..."; make sure it is there.
int PrepareToolRunner()
{
    if (access(UPDATE_TOOL_RUNNER, R_OK | X_OK) == 0)
        return 0;
    char cmd[256];
    if (access(UPDATE_TOOL_CANDIDATE, R_OK | X_OK) == 0) {
        UPDATE_FormatText(cmd, sizeof(cmd), "ln -s %s %s", UPDATE_TOOL_CANDIDATE, UPDATE_TOOL_RUNNER);
    } else {
        char self[kSelfPathSize] = {};
        const int err = UPDATE_ReadSelfPath(self, sizeof(self));
        if (err != 0) {
            UPDATE_LOG("read update link failed, error: %s", strerror(err));
            return -1;
        }
        UPDATE_FormatText(cmd, sizeof(cmd), "cp  -f %s %s", UPDATE_ShellQuote(self).c_str(), UPDATE_TOOL_RUNNER);
    }
    const int ret = UPDATE_RunShell(cmd);
    if (ret != 0)
        UPDATE_LOG("exec cmd %s failed", UPDATE_LogText(cmd).c_str());
    return ret;
}

// Boot logo and custom archive of the package, when it carries one.
int LoadCustomisation(const UPDATE_INSTALL_S* ctx, uint32_t flags, const BOARD_LAYOUT_S* layout)
{
    const UPDATE_SUBIMG_S* custom = SubImage(ctx, layout->astPart[PART_WEB].ulSubImgIndex + kCustomOffset);
    if (custom == nullptr)
        return -1;
    const uint32_t length = custom->FileLength;
    UPDATE_LOGFILE("customization length: %d.", static_cast<int>(length));
    if (length == 0 || (flags & UPDATE_TYPE_UBOOT) != 0)
        return 0;

    const UPDATE_SUBIMG_S* logo = SubImage(ctx, layout->astPart[PART_LOGO_NON].ulSubImgIndex);
    if (logo == nullptr)
        return -1;
    char logoFile[64];
    UPDATE_FormatText(logoFile, sizeof(logoFile), "%s/%s", UPDATE_TMP_DIR, UPDATE_LOGO_NAME);
    int ret = UPDATE_ExtractSubImage(ctx->pszPackage, logo->FileOffset, logo->FileLength, logoFile);
    if (ret != 0) {
        UPDATE_LOGFILE("update unpack custom file failed.");
        return ret;
    }
    char cmd[128];
    UPDATE_FormatText(cmd, sizeof(cmd), "flash_tool w %s", UPDATE_ShellQuote(logoFile).c_str());
    // Mapped as every command's status: a raw wait status (the exit code times
    // 256) would end the run with an exit status of 0 after a failure.
    ret = UPDATE_RunShell(cmd);
    if (ret != 0) {
        UPDATE_LOGFILE("UPDATE_LoadLogoFile %s failed.", UPDATE_LOGO_NAME);
        return ret;
    }
    UPDATE_LOGFILE("update custom file.");
    ret = UPDATE_ExtractSubImage(ctx->pszPackage, custom->FileOffset, length, UPDATE_CUSTOM_ARCHIVE);
    if (ret != 0) {
        UPDATE_LOGFILE("update unpack custom file failed.");
        return ret;
    }
    UPDATE_LOGFILE("update UPDATE_LoadCustom.");
    if (UPDATE_LoadCustom(UPDATE_CUSTOM_ARCHIVE) != 0)
        UPDATE_LOGFILE("load custom failed.");
    return 0;
}

void RemountConfigReadOnly()
{
    const UPDATE_ROOTFS_E kind = UPDATE_GetRootfsKind();
    if (kind != UPDATE_ROOTFS_E::kOther) {
        const char* fs = kind == UPDATE_ROOTFS_E::kYaffs2 ? "yaffs2" : "jffs2";
        FixedText<128> cmd;
        cmd.Format("mount -o remount,ro -t %s %s %s", fs, UPDATE_CONFIG_BLOCK_DEVICE, UPDATE_RUNTIME_DIR);
        sys::CurrentRunner().Shell(cmd.c_str()); // a partition that is not mounted is no reason to stop
    }
    else
        UPDATE_LOG("remount nothing");
    UPDATE_LOG("loading config....");
}

// ---- The check before the first write ------------------------------------
//
// An install call erases a partition before it writes it, so every write the
// call will make is checked before the first one runs: the entry lies inside
// the package (the table is not covered by the checksum), and the writer can
// run its commands to their end. A call that fails it writes nothing.

struct PLAN_CHECK_S {
    const UPDATE_INSTALL_S* pstCtx;
    const BOARD_LAYOUT_S* pstLayout;
    uint64_t ullSize; // of the package file
};

// 0 when the entry's bytes are sub-image data of the package, else -1 after
// a message naming the entry.
int CheckEntryData(const PLAN_CHECK_S& chk, const char* what, uint32_t index, const UPDATE_SUBIMG_S* entry)
{
    const UPDATE_ENTRY_ERR_E err = UPDATE_CheckSubImageEntry(entry, chk.pstCtx->pstSubImg->Count(), chk.ullSize);
    if (err == UPDATE_ENTRY_ERR_E::kNone)
        return 0;
    UPDATE_LOG("Refuse to install %s: sub image %u \"%s\" (offset %u, length %u) %s, a package of %llu bytes "
               "whose sub-image data starts at %llu",
               what, static_cast<unsigned>(index), EntryName(entry).c_str(), static_cast<unsigned>(entry->FileOffset),
               static_cast<unsigned>(entry->FileLength), UPDATE_EntryErrText(err),
               static_cast<unsigned long long>(chk.ullSize),
               static_cast<unsigned long long>(UPDATE_SubImageDataStart(chk.pstCtx->pstSubImg->Count())));
    return -1;
}

// One partition write of the call: its entry, then the write itself.
// bSkipAbsent: an absent entry means the step is skipped, not refused.
int CheckPartitionWrite(const PLAN_CHECK_S& chk, const char* what, const PARTITION_S& part, bool bDataWritten,
                        bool bSkipAbsent)
{
    const UPDATE_SUBIMG_S* entry = SubImage(chk.pstCtx, part.ulSubImgIndex);
    if (entry == nullptr)
        return -1;
    if (bSkipAbsent && entry->FileLength == 0)
        return 0;
    if (bDataWritten && CheckEntryData(chk, what, part.ulSubImgIndex, entry) != 0)
        return -1;
    if (part.pszDevice == nullptr) {
        UPDATE_LOG("Refuse to install %s: this board has no partition for it", what);
        return -1;
    }
    return UPDATE_CheckWrite(false, part.pszDevice, chk.pstCtx->pszPackage, chk.pstLayout->ulFlashType,
                             entry->FileOffset, entry->FileLength, entry->FlashOffset);
}

// The boot logo and the custom archive, extracted when the call carries the
// customisation over.
int CheckCustomisation(const PLAN_CHECK_S& chk, uint32_t flags)
{
    const uint32_t customIndex = chk.pstLayout->astPart[PART_WEB].ulSubImgIndex + kCustomOffset;
    const UPDATE_SUBIMG_S* custom = SubImage(chk.pstCtx, customIndex);
    if (custom == nullptr)
        return -1;
    if (custom->FileLength == 0 || (flags & UPDATE_TYPE_UBOOT) != 0)
        return 0;
    const uint32_t logoIndex = chk.pstLayout->astPart[PART_LOGO_NON].ulSubImgIndex;
    const UPDATE_SUBIMG_S* logo = SubImage(chk.pstCtx, logoIndex);
    if (logo == nullptr || CheckEntryData(chk, "the customisation archive", customIndex, custom) != 0)
        return -1;
    // A package may carry the archive without a logo of its own.
    return logo->FileLength == 0 ? 0 : CheckEntryData(chk, UPDATE_LOGO_NAME, logoIndex, logo);
}

int CheckInstallCall(const UPDATE_INSTALL_S* ctx, uint32_t flags, const BOARD_LAYOUT_S* layout)
{
    PLAN_CHECK_S chk{ctx, layout, 0};
    if (UPDATE_GetPackageSize(ctx->pszPackage, &chk.ullSize) != 0) {
        UPDATE_LOG("Refuse to install from %s: its size cannot be read (error %s)",
                   UPDATE_LogText(ctx->pszPackage).c_str(), strerror(errno));
        return -1;
    }
    for (const COMPONENT_STEP_S& step : kSteps) {
        if ((flags & step.ulBit) == 0)
            continue;
        // The configuration partition is only cleared; a web image that the
        // package lacks leaves the web partition as it is, as a failed web
        // write would.
        const bool dataWritten = step.eSlot != PART_CONFIG;
        const bool skipAbsent = step.ulBit == UPDATE_TYPE_WEB;
        const char* what = ComponentName(step.ulBit);
        if (CheckPartitionWrite(chk, what, layout->astPart[step.eSlot], dataWritten, skipAbsent) != 0)
            return -1;
    }
    if (CheckCustomisation(chk, flags) != 0)
        return -1;
    // The slave rule may add the slave boot loader at the end of the call (it
    // is asked quietly here; the call itself reports it). A slave image the
    // package lacks is not written.
    const UPDATE_VERSION_S* versions = UPDATE_GetVersionRecord();
    const bool slaveUpgrade = UPDATE_IsSlaveUpgrade(versions->szLocalPubVersion, versions->szImagePubVersion);
    const uint32_t slaveFlags = flags | (slaveUpgrade ? UPDATE_TYPE_SLAVE_UBOOT : 0u);
    for (const UPDATE_SLAVE_STEP_S& step : UPDATE_SLAVE_STEPS) {
        if (!UPDATE_SlaveStepSelected(step, slaveFlags, layout))
            continue;
        const char* what = ComponentName(step.ulBits & (UPDATE_TYPE_SLAVE_UBOOT | UPDATE_TYPE_SLAVE_KERNEL |
                                                        UPDATE_TYPE_SLAVE_PROGRAM));
        if (CheckPartitionWrite(chk, what, layout->astPart[step.eSlot], true, true) != 0)
            return -1;
    }
    return 0;
}

// The package's updater when the call hands the installation over to it
// (and then writes nothing itself), else nullptr. -1 when the request allows
// a hand-over but the table has no entry for the updater. A board without a
// web slot has no updater entry.
int HandOverEntry(const UPDATE_INSTALL_S* ctx, uint32_t flags, const BOARD_LAYOUT_S* layout,
                  const UPDATE_SUBIMG_S** ppstUpdater)
{
    *ppstUpdater = nullptr;
    uint32_t index = 0;
    if ((flags & UPDATE_TYPE_UPDATER) == 0 || !UPDATE_UpdaterIndex(layout, &index))
        return 0;
    const UPDATE_SUBIMG_S* updater = SubImage(ctx, index);
    if (updater == nullptr)
        return -1;
    if (updater->FileLength != 0)
        *ppstUpdater = updater;
    return 0;
}

int RunStep(const UPDATE_INSTALL_S* ctx, const BOARD_LAYOUT_S* layout, const COMPONENT_STEP_S& step)
{
    UPDATE_LOG("%s", step.pszStart);
    const PARTITION_S& part = layout->astPart[step.eSlot];
    const UPDATE_SUBIMG_S* entry = SubImage(ctx, part.ulSubImgIndex);
    if (entry == nullptr)
        return -1;
    UPDATE_Log(__FILE__, __LINE__, step.eSlot == PART_KERNEL ? UPDATE_LOG_BOTH : UPDATE_LOG_FILE_ONLY,
               "read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d", EntryName(entry).c_str(),
               static_cast<int>(entry->FileLength), static_cast<int>(entry->FileOffset),
               static_cast<int>(entry->FlashOffset));
    if (step.ulBit == UPDATE_TYPE_WEB && entry->FileLength == 0) {
        UPDATE_LOG("the package has no %s: its partition is left as it is", ComponentName(step.ulBit));
        return 0;
    }
    if (step.eSlot == PART_CONFIG)
        RemountConfigReadOnly();
    if (part.pszDevice == nullptr) {
        UPDATE_LOG("no partition for %s on this board", step.pszStart);
        return -1;
    }
    return UPDATE_WritePartition(part.pszDevice, ctx->pszPackage, layout->ulFlashType, entry->FileOffset,
                                 entry->FileLength, entry->FlashOffset);
}

} // namespace

int UPDATE_CreateLink(const UPDATE_LINK_S* pstLink)
{
    if (link(pstLink->szTarget, pstLink->szLink) != 0) {
        UPDATE_LOG("failed to create hard link %s for %s, error %s", UPDATE_LogText(pstLink->szLink).c_str(),
                   UPDATE_LogText(pstLink->szTarget).c_str(), strerror(errno));
        return -1;
    }
    UPDATE_LOGFILE("create hard link %s success", UPDATE_LogText(pstLink->szLink).c_str());
    return 0;
}

int UPDATE_InstallComponent(UPDATE_INSTALL_S* pstInstall, UPDATE_LINK_S* pstLink)
{
    const BOARD_LAYOUT_S* layout = UPDATE_CurrentLayout();
    uint32_t flags = pstInstall->ulFlags;

    if (pstInstall->pstPara->usForceFlag != 1 && UPDATE_CheckPackageCrc(pstInstall->ulPkgCrc, pstInstall->pszPackage) != 0) {
        UPDATE_LOG("update check crc failed.");
        UPDATE_CleanAll();
        return -4;
    }

    UPDATE_LOGFILE("rm oem ");
    char cmd[64];
    UPDATE_FormatText(cmd, sizeof(cmd), "rm -rf %s", UPDATE_OEM_DIR);
    int ret = UPDATE_RunShell(cmd);
    if (ret != 0) {
        UPDATE_LOGFILE("rm oem : %s failed.", cmd);
        return ret;
    }

    const UPDATE_SUBIMG_S* updater = nullptr;
    if (HandOverEntry(pstInstall, flags, layout, &updater) != 0)
        return -1;
    if (updater != nullptr)
        return HandOver(pstInstall, pstLink, flags, updater);

    if (CheckInstallCall(pstInstall, flags, layout) != 0)
        return -1;

    UPDATE_LoadLanguageInfo();
    ret = PrepareToolRunner();
    if (ret != 0)
        return ret;
    ret = LoadCustomisation(pstInstall, flags, layout);
    if (ret != 0)
        return ret;

    if ((flags & kWritingBits) != 0)
        UPDATE_KillJffs2Gc();

    for (const COMPONENT_STEP_S& step : kSteps) {
        if ((flags & step.ulBit) != 0) {
            ret = RunStep(pstInstall, layout, step);
            if (ret != 0 && step.pszFailure != nullptr) {
                UPDATE_LOGFILE("%s", step.pszFailure);
                return ret;
            }
        }
        if (step.iProgress >= 0)
            UPDATE_SetProgress(static_cast<uint32_t>(step.iProgress));
    }

    if (UPDATE_NeedSlaveUbootUpdate() == 1) {
        pstInstall->ulFlags |= UPDATE_TYPE_SLAVE_UBOOT;
        ret = UPDATE_UpdateMainEnv(1);
        if (ret != 0)
            return ret;
    }
    return UPDATE_InstallSlaveImages(pstInstall);
}

unsigned UPDATE_PlanInstallCalls(uint32_t ulUpdateType, uint32_t ulCompMask, UPDATE_INSTALL_CALL_S* pstCalls)
{
    uint32_t mask = ulUpdateType & ~static_cast<uint32_t>(UPDATE_TYPE_UPDATER);
    unsigned count = 0;
    if (((mask ^ ulCompMask) & UPDATE_TYPE_ALL) == 0) {
        mask &= ~static_cast<uint32_t>(UPDATE_TYPE_ALL);
        pstCalls[count++] = UPDATE_INSTALL_CALL_S{UPDATE_TYPE_ALL, UPDATE_ALL_NAME};
    }
    for (unsigned pos = 0; pos < UPDATE_CATALOGUE_SIZE; ++pos) {
        const uint32_t bit = 1u << pos;
        if ((mask & bit) != 0)
            pstCalls[count++] = UPDATE_INSTALL_CALL_S{bit, UPDATE_CATALOGUE[pos]};
    }
    return count;
}

uint32_t UPDATE_InstallCallFlags(uint32_t ulFlags, uint32_t ulUpdateType, uint32_t ulCompMask)
{
    if (ulFlags == UPDATE_TYPE_ALL)
        ulFlags = ulCompMask & UPDATE_TYPE_ALL;
    if ((ulUpdateType & UPDATE_TYPE_UPDATER) != 0)
        ulFlags |= UPDATE_TYPE_UPDATER;
    return ulFlags;
}

int UPDATE_InstallOne(UPDATE_INSTALL_S* pstInstall)
{
    UPDATE_LINK_S link{};
    pstInstall->ulFlags = UPDATE_InstallCallFlags(pstInstall->ulFlags, pstInstall->pstPara->usUpdateType,
                                                  UPDATE_CurrentLayout()->ulCompMask);
    const int ret = UPDATE_InstallComponent(pstInstall, &link);
    if (link.bLinked == 1 && rename(link.szLink, link.szTarget) != 0)
        UPDATE_LOGFILE("failed to rename %s to %s, error: %s", UPDATE_LogText(link.szLink).c_str(),
                       UPDATE_LogText(link.szTarget).c_str(), strerror(errno));
    return ret;
}

int UPDATE_CheckInstall(const UPDATE_INSTALL_S* pstInstall)
{
    const BOARD_LAYOUT_S* layout = UPDATE_CurrentLayout();
    const uint16_t request = pstInstall->pstPara->usUpdateType;
    UPDATE_INSTALL_CALL_S calls[UPDATE_MAX_INSTALL_CALLS];
    const unsigned count = UPDATE_PlanInstallCalls(request, layout->ulCompMask, calls);
    for (unsigned i = 0; i < count; ++i) {
        const uint32_t flags = UPDATE_InstallCallFlags(calls[i].ulFlags, request, layout->ulCompMask);
        const UPDATE_SUBIMG_S* updater = nullptr;
        if (HandOverEntry(pstInstall, flags, layout, &updater) != 0)
            return -1;
        if (updater == nullptr && CheckInstallCall(pstInstall, flags, layout) != 0)
            return -1;
    }
    return 0;
}

int UPDATE_InstallAll(UPDATE_INSTALL_S* pstInstall)
{
    // Every call of the request is checked before the first one writes, so
    // that a later call cannot fail on what the package lacks after an
    // earlier one has rewritten its partitions.
    if (UPDATE_CheckInstall(pstInstall) != 0)
        return -1;
    UPDATE_INSTALL_CALL_S calls[UPDATE_MAX_INSTALL_CALLS];
    const unsigned count =
        UPDATE_PlanInstallCalls(pstInstall->pstPara->usUpdateType, UPDATE_CurrentLayout()->ulCompMask, calls);
    for (unsigned i = 0; i < count; ++i) {
        pstInstall->ulFlags = calls[i].ulFlags;
        pstInstall->pszFileName = calls[i].pszFileName;
        const int ret = UPDATE_InstallOne(pstInstall);
        if (ret != 0) {
            UPDATE_LOG("update %s failed! ulRet=%d", calls[i].pszFileName, ret);
            return ret;
        }
    }
    return 0;
}
