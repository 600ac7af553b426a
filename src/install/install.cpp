#include "install/install.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/package_key.h"
#include "base/paths.h"
#include "base/rundir.h"
#include "base/runner.h"
#include "base/status.h"
#include "base/text.h"
#include "bootenv/slave_cmd.h"
#include "flash/layout.h"
#include "flash/writer.h"
#include "install/handover.h"
#include "oem/oem.h"
#include "package/signature.h"
#include "sys/sys.h"
#include "version/version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The entry's name as it may be logged: the package chose it.
UPDATE_LogText EntryName(const UPDATE_SUBIMG_S& entry) { return UPDATE_LogText(entry.FileName, UPDATE_SUBIMG_NAME_SIZE); }

// Copies the package (and, when a signature is asked for, its signature)
// to "/tmp", from where the package's updater is started, as files made
// anew: 0, or -1 after the report.
int RelocatePackage(const char* pszPackage)
{
    UPDATE_LOG("update relocate %s -> %s", UPDATE_LogText(pszPackage).c_str(), UPDATE_DOWNLOADED_PACKAGE);
    // The package's updater checks the signature beside the package, as this one did.
    FixedText<UPDATE_CMD_MAX + 8> sig;
    const bool signature = UPDATE_SignatureRequired();
    const char* failed = nullptr;
    if (base::CopyFileAfresh(pszPackage, UPDATE_DOWNLOADED_PACKAGE, 0644) != 0)
        failed = pszPackage;
    else if (signature && (!sig.Format("%s%s", pszPackage, UPDATE_SIGNATURE_SUFFIX) ||
                           base::CopyFileAfresh(sig.c_str(), UPDATE_DOWNLOADED_SIGNATURE, 0644) != 0))
        failed = sig.c_str();
    if (failed == nullptr)
        return 0;
    UPDATE_LOGFILE("relocate %s failed: %s", UPDATE_LogText(failed).c_str(), strerror(errno));
    return -1;
}

int HandOver(UPDATE_INSTALL_S* ctx, UPDATE_LINK_S* link, const UPDATE_CALL_PLAN_S& call)
{
    const UPDATE_HANDOVER_PLAN_S& hand = call.stHandOver;
    int ret = UPDATE_ExtractUpdater(&hand.stUpdater, ctx->pszPackage);
    if (ret != 0)
        return ret;
    UPDATE_LOG("after encode, szUpdatePara: %s", hand.szOptions.c_str());
    UPDATE_NeedRelocatePackageAs(ctx->pszPackage, &hand.stRamFs, true);
    if (hand.bRelocate) {
        ret = RelocatePackage(ctx->pszPackage);
        if (ret != 0)
            return ret;
    }
    *link = hand.stLink;
    if (access(link->szLink, F_OK) != 0) {
        if (UPDATE_CreateLink(link) != 0)
            return -1;
        link->bLinked = 1;
    }
    UPDATE_SetProgress(20);
    return UPDATE_LaunchUpdater(hand.szDir.c_str(), hand.szOptions.c_str());
}

// The flash tools run as "RUNDIR/busybox flashcp ...": the runner is a copy
// of this executable in the run's own directory, where no one else can put
// or change a file. One an earlier call of the run made is kept when it is
// still that copy byte for byte.
int PrepareToolRunner()
{
    UPDATE_RUN_FILE_T runner;
    if (!UPDATE_RunFile(UPDATE_RUN_TOOL_RUNNER, &runner))
        return -1;
    const base::UniqueFd self = base::OpenSelfImage();
    if (self.Valid() && base::SameContents(base::OpenOwnFile(runner.c_str()), self))
        return 0;
    if (self.Valid() && base::CopyFdAfresh(self, runner.c_str(), 0755) == 0)
        return 0;
    UPDATE_LOG("cannot put the flash tool runner %s in place: %s", runner.c_str(), strerror(errno));
    return -1;
}

// A sub-image of the package extracted into the run's own directory as
// pszName, the path in *pPath: 0, or what failed.
int ExtractIntoRun(const UPDATE_INSTALL_S* ctx, const UPDATE_SUBIMG_S& entry, const char* pszName,
                   UPDATE_RUN_FILE_T* pPath)
{
    if (!UPDATE_RunFile(pszName, pPath))
        return -1;
    return UPDATE_ExtractSubImage(ctx->pszPackage, entry.FileOffset, entry.FileLength, pPath->c_str());
}

// The package's boot logo, written with "flash_tool": 0, or what failed.
int LoadPackageLogo(const UPDATE_INSTALL_S* ctx, const UPDATE_SUBIMG_S& logo)
{
    UPDATE_RUN_FILE_T logoFile;
    int ret = ExtractIntoRun(ctx, logo, UPDATE_LOGO_NAME, &logoFile);
    if (ret != 0) {
        UPDATE_LOGFILE("update unpack custom file failed.");
        return ret;
    }
    char cmd[128];
    UPDATE_FormatText(cmd, sizeof(cmd), "flash_tool w %s", UPDATE_ShellQuote(logoFile.c_str()).c_str());
    // Mapped as every command's status: a raw wait status (the exit code times
    // 256) would end the run with an exit status of 0 after a failure.
    ret = UPDATE_RunShell(cmd);
    if (ret != 0)
        UPDATE_LOGFILE("UPDATE_LoadLogoFile %s failed.", UPDATE_LOGO_NAME);
    return ret;
}

// The boot logo and the custom archive of the package, when the plan carries them over.
int LoadCustomisation(const UPDATE_INSTALL_S* ctx, const UPDATE_CALL_PLAN_S& call)
{
    UPDATE_LOGFILE("customization length: %d.", static_cast<int>(call.ulCustomLength));
    if (!call.bCustomise)
        return 0;
    int ret = call.bLogo ? LoadPackageLogo(ctx, call.stLogo) : 0;
    if (ret != 0)
        return ret;
    UPDATE_LOGFILE("update custom file.");
    UPDATE_RUN_FILE_T archive;
    ret = ExtractIntoRun(ctx, call.stCustom, UPDATE_RUN_CUSTOM_ARCHIVE, &archive);
    if (ret != 0) {
        UPDATE_LOGFILE("update unpack custom file failed.");
        return ret;
    }
    UPDATE_LOGFILE("update UPDATE_LoadCustom.");
    if (UPDATE_LoadCustom(archive.c_str()) != 0)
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

// The environment pair of a call that writes the boot loader, when the run
// planned it; nullptr otherwise.
const UPDATE_ENV_PLAN_S* EnvPlanOf(const UPDATE_INSTALL_S* ctx, uint32_t ulFlags)
{
    if (ctx->pstPlan == nullptr || (ulFlags & UPDATE_TYPE_UBOOT) == 0 || !ctx->pstPlan->stEnv.bPlanned)
        return nullptr;
    return &ctx->pstPlan->stEnv;
}

// The boot loader write, by this updater or by the package's own, with the
// environment pair's steps on their sides of it: those after it only once it
// succeeded, so that a failed write leaves the old boot loader its copy.
int AroundBootLoaderWrite(const UPDATE_ENV_PLAN_S* env, const std::function<int()>& write)
{
    if (env == nullptr)
        return write();
    if (UPDATE_RunEnvPairSteps(&env->stPair, false) != 0)
        return -1;
    const int ret = write();
    if (ret != 0 || (env->eNeed == UPDATE_ENV_NEED_E::kNone && !UPDATE_EnvPairNeedsWork(env->stPair)))
        return ret;
    if (UPDATE_RunEnvPairSteps(&env->stPair, true) != 0)
        return -1;
    UPDATE_LOG("\nsuccess to update envcrc bakenvcrc. ");
    return 0;
}

// Where the verified bytes of a call's writes are had again when each
// partition is read back: the run's own package file, or, for a package read
// in place, the digests of each write's region, made in the pass that
// checked it.
class CallSources {
public:
    // The call's pass over a package read in place: the checksum test (bTest)
    // and the digests in one. 0, or -1 when the package cannot be read or
    // (bTest) its checksum is wrong.
    int Make(const UPDATE_INSTALL_S* ctx, const UPDATE_CALL_PLAN_S& call, bool bTest)
    {
        for (const auto* steps : {&call.steps, &call.slaveSteps})
            for (const UPDATE_WRITE_STEP_S& step : *steps)
                if (Writes(step)) {
                    UPDATE_PKG_REGION_S region;
                    region.ulOffset = step.stEntry.FileOffset;
                    region.ulLength = step.stWrite.stExpect.stImage.ulLength;
                    regions_.push_back(std::move(region));
                    of_.push_back(&step);
                }
        return UPDATE_CheckPackageCrcWith(ctx->ulPkgCrc, ctx->pszPackage, bTest, regions_.data(), regions_.size());
    }

    // The run's own package file, whose bytes cannot change.
    void Hold(int iFd) { fd_ = iFd; }

    // The image a step's partition must hold, or nullptr for a write without data.
    const UPDATE_FLASH_IMAGE_S* ImageOf(const UPDATE_WRITE_STEP_S& step)
    {
        if (!Writes(step))
            return nullptr;
        if (fd_ >= 0) {
            image_ = UPDATE_FLASH_IMAGE_S{};
            image_.iFd = fd_;
            image_.ullFileOffset = step.stEntry.FileOffset;
            return &image_;
        }
        for (size_t i = 0; i < of_.size(); ++i)
            if (of_[i] == &step) {
                image_ = UPDATE_RegionImage(&regions_[i]);
                return &image_;
            }
        return nullptr;
    }

private:
    static bool Writes(const UPDATE_WRITE_STEP_S& step)
    {
        return step.bSelected && !step.bAbsent && step.stWrite.stExpect.stImage.ulLength != 0;
    }

    int fd_ = -1;
    std::vector<UPDATE_PKG_REGION_S> regions_;
    std::vector<const UPDATE_WRITE_STEP_S*> of_;
    UPDATE_FLASH_IMAGE_S image_{};
};

// Step 1 of an install call, the checksum: the run's own file was tested
// once, before the plan, and its writes are read back against it; a package
// read in place is tested again, in the pass that makes the digests its
// writes are read back against. -force tests no checksum: the writes are
// read back against the package as the run read it before the first of
// them. 0; -4 after the report and the clean-up; -1 when a package read in
// place cannot be read with -force.
int CheckCall(const UPDATE_INSTALL_S* ctx, const UPDATE_CALL_PLAN_S* call, CallSources* pSources)
{
    const bool test = ctx->pstPara->usForceFlag != 1;
    const bool writes = call != nullptr && !call->bHandOver;
    int ret = 0;
    if (writes && ctx->iPkgFd < 0) {
        ret = pSources->Make(ctx, *call, test);
    } else if (ctx->iPkgFd >= 0) {
        uint32_t crc = 0;
        if (test && !ctx->bPkgCrcChecked)
            ret = UPDATE_CalcPackageCrc(ctx->iPkgFd, &crc) == 0 ? UPDATE_TestPackageCrc(ctx->ulPkgCrc, crc) : -1;
        pSources->Hold(ctx->iPkgFd);
    } else if (test) {
        ret = UPDATE_CheckPackageCrc(ctx->ulPkgCrc, ctx->pszPackage);
    }
    if (ret == 0)
        return 0;
    if (!test) {
        UPDATE_LOG("cannot read %s for what its writes must read back", UPDATE_LogText(ctx->pszPackage).c_str());
        return -1;
    }
    UPDATE_LOG("update check crc failed.");
    UPDATE_CleanAll();
    return -4;
}

// One partition write of the plan, of the main chip or of the slave chip: its
// start report, its entry, then the write. The boot loader's write takes the
// environment pair with it when the pair is re-sealed.
int RunWriteStep(const UPDATE_INSTALL_S* ctx, const UPDATE_WRITE_STEP_S& step, CallSources* pSources)
{
    const UPDATE_COMPONENT_S& component = *step.pstComponent;
    UPDATE_LOG("%s", component.pszStart);
    const UPDATE_SUBIMG_S& entry = step.stEntry;
    if (step.bSlave)
        UPDATE_LOGFILE("read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d\n", EntryName(entry).c_str(),
                       static_cast<int>(entry.FileLength), static_cast<int>(entry.FileOffset),
                       static_cast<int>(entry.FlashOffset));
    else
        UPDATE_Log(__FILE__, __LINE__, component.ulBit == UPDATE_TYPE_KERNEL ? UPDATE_LOG_BOTH : UPDATE_LOG_FILE_ONLY,
                   "read FileName:%s, FileLength:%d, FileOffset: %d, FlashOffset:%d", EntryName(entry).c_str(),
                   static_cast<int>(entry.FileLength), static_cast<int>(entry.FileOffset),
                   static_cast<int>(entry.FlashOffset));
    if (step.bAbsent) {
        UPDATE_LOG("the package has no %s: its partition is left as it is", component.pszName);
        return 0;
    }
    if (component.ulBit == UPDATE_TYPE_CONFIG)
        RemountConfigReadOnly();
    return AroundBootLoaderWrite(step.bSlave ? nullptr : EnvPlanOf(ctx, component.ulBit),
                                 [&] { return UPDATE_RunWrite(&step.stWrite, pSources->ImageOf(step)); });
}

// The slave images of a call, in their order; the progress after each of
// the first two, written or not.
int RunSlaveSteps(const UPDATE_INSTALL_S* ctx, const UPDATE_CALL_PLAN_S& call, CallSources* pSources)
{
    for (const UPDATE_WRITE_STEP_S& step : call.slaveSteps) {
        if (step.bSelected) {
            const int ret = RunWriteStep(ctx, step, pSources);
            if (ret != 0) {
                UPDATE_LOGFILE_NOEOL("%s", step.pstComponent->pszFailure);
                return ret;
            }
        }
        if (step.pstComponent->iProgress >= 0)
            UPDATE_SetProgress(static_cast<uint32_t>(step.pstComponent->iProgress));
    }
    return 0;
}

// The call's own plan: the one the request's plan holds, or made now.
const UPDATE_CALL_PLAN_S* CallPlan(const UPDATE_INSTALL_S* ctx, UPDATE_CALL_PLAN_S* pOwn)
{
    if (ctx->pstCall != nullptr)
        return ctx->pstCall;
    return UPDATE_PlanInstallCall(ctx, ctx->ulFlags, ctx->pszFileName, pOwn) == 0 ? pOwn : nullptr;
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
    UPDATE_CALL_PLAN_S own;
    const UPDATE_CALL_PLAN_S* call = CallPlan(pstInstall, &own);
    CallSources sources;
    const int checked = CheckCall(pstInstall, call, &sources);
    if (checked != 0)
        return checked;

    UPDATE_LOGFILE("rm oem ");
    char cmd[64];
    UPDATE_FormatText(cmd, sizeof(cmd), "rm -rf %s", UPDATE_OEM_DIR);
    int ret = UPDATE_RunShell(cmd);
    if (ret != 0) {
        UPDATE_LOGFILE("rm oem : %s failed.", cmd);
        return ret;
    }

    if (call == nullptr)
        return -1;
    if (call->bHandOver)
        return AroundBootLoaderWrite(EnvPlanOf(pstInstall, call->ulFlags),
                                     [&] { return HandOver(pstInstall, pstLink, *call); });

    UPDATE_LoadLanguageInfo();
    ret = PrepareToolRunner();
    if (ret != 0)
        return ret;
    ret = LoadCustomisation(pstInstall, *call);
    if (ret != 0)
        return ret;
    if (call->bKillGc)
        UPDATE_KillJffs2Gc();

    // A failed web or configuration write stops nothing: the later steps and
    // calls still run, and the run ends as failed with the first such code.
    for (const UPDATE_WRITE_STEP_S& step : call->steps) {
        if (step.bSelected) {
            ret = RunWriteStep(pstInstall, step, &sources);
            if (ret != 0 && step.pstComponent->pszFailure != nullptr) {
                UPDATE_LOGFILE("%s", step.pstComponent->pszFailure);
                return ret;
            }
            if (ret != 0) {
                UPDATE_LOG("update %s failed, ulRet=%d: the update goes on and ends as failed",
                           step.pstComponent->pszName, ret);
                if (pstInstall->iGoneOnFailure == 0)
                    pstInstall->iGoneOnFailure = ret;
            }
        }
        if (step.pstComponent->iProgress >= 0)
            UPDATE_SetProgress(static_cast<uint32_t>(step.pstComponent->iProgress));
    }

    if (call->bSlaveRule) {
        UPDATE_ReportSlaveRule();
        pstInstall->ulFlags |= UPDATE_TYPE_SLAVE_UBOOT;
        ret = UPDATE_UpdateMainEnv(1);
        if (ret != 0)
            return ret;
    }
    return RunSlaveSteps(pstInstall, *call, &sources);
}

int UPDATE_InstallSlaveImages(const UPDATE_INSTALL_S* pstInstall)
{
    UPDATE_CALL_PLAN_S own;
    const UPDATE_CALL_PLAN_S* call = pstInstall->pstCall;
    if (call == nullptr && UPDATE_PlanSlaveImages(pstInstall, pstInstall->ulFlags, &own) != 0)
        return -1;
    call = call != nullptr ? call : &own;
    // Outside an install call no checksum is tested here: what the images
    // are read back against is the package as it is read now.
    CallSources sources;
    if (pstInstall->iPkgFd >= 0)
        sources.Hold(pstInstall->iPkgFd);
    else if (sources.Make(pstInstall, *call, false) != 0)
        return -1;
    return RunSlaveSteps(pstInstall, *call, &sources);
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

int UPDATE_InstallAll(UPDATE_INSTALL_S* pstInstall)
{
    // Every call of the request is planned and checked before the first one
    // writes, so that a later call cannot fail on what the package lacks
    // after an earlier one has rewritten its partitions.
    UPDATE_PLAN_S own;
    if (pstInstall->pstPlan == nullptr) {
        if (UPDATE_BuildInstallPlan(pstInstall, &own) != 0)
            return -1;
        pstInstall->pstPlan = &own;
    }
    int ret = 0;
    for (const UPDATE_CALL_PLAN_S& call : pstInstall->pstPlan->calls) {
        pstInstall->ulFlags = call.ulCallFlags;
        pstInstall->pszFileName = call.pszFileName;
        pstInstall->pstCall = &call;
        ret = UPDATE_InstallOne(pstInstall);
        if (ret != 0) {
            UPDATE_LOG("update %s failed! ulRet=%d", call.pszFileName, ret);
            break;
        }
    }
    pstInstall->pstCall = nullptr;
    if (pstInstall->pstPlan == &own)
        pstInstall->pstPlan = nullptr;
    return ret;
}
