#include "flash/writer.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/rundir.h"
#include "base/runner.h"
#include "base/text.h"
#include "flash/layout.h"
#include "sys/sys.h"
#include "version/version.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

namespace {

constexpr int kWriteAttempts = 10;
constexpr unsigned kRetryPauseSeconds = 1;

using CMD_T = UPDATE_WRITE_CMD_T;

int NoEnvWriter(const char*, const char*) { return 0; }
UPDATE_SET_ENV_FN g_setEnv = NoEnvWriter;

// What differs between the two writers.
struct WRITER_KIND_S {
    bool bPackage; // a sub-image of the package: probes the root file system, NOR goes through the chip
};
constexpr WRITER_KIND_S kPackageWriter{true};
constexpr WRITER_KIND_S kImageWriter{false};

// The program that runs the flash tools: for the package's sub-images the
// copy of this updater that the installer puts in the run's own directory
// (never a name in the shared "/tmp"), for a bare image the root's busybox.
bool ToolRunner(const WRITER_KIND_S& kind, UPDATE_RUN_FILE_T* pRunner)
{
    if (kind.bPackage)
        return UPDATE_RunFile(UPDATE_RUN_TOOL_RUNNER, pRunner);
    pRunner->Set(UPDATE_BUSYBOX);
    return true;
}

struct WRITE_JOB_S {
    const char* pszDevice;
    const char* pszSource;
    uint32_t ulFlashType;
    unsigned long ulSrcOffset;
    unsigned long ulLength;
    unsigned long ulFlashAddr;
};

const char* SlotDevice(PART_SLOT_E slot)
{
    const BOARD_LAYOUT_S* layout = UPDATE_CurrentLayout();
    return layout != nullptr ? layout->astPart[slot].pszDevice : nullptr;
}

// Partitions are compared by name, except the configuration partition,
// which callers mark by handing over the very pointer of its slot.
bool IsSlot(const char* pszDevice, PART_SLOT_E slot)
{
    const char* slotDevice = SlotDevice(slot);
    return slotDevice != nullptr && std::strcmp(pszDevice, slotDevice) == 0;
}
bool IsConfigSlotPointer(const char* pszDevice)
{
    const char* slotDevice = SlotDevice(PART_CONFIG);
    return slotDevice != nullptr && pszDevice == slotDevice;
}

// UPDATE_ExecCmd splits its line at blanks and tabs without a shell, so such
// a value would reach the tool as several arguments and change the command.
bool FitsOneWord(const char* pszValue)
{
    if (std::strpbrk(pszValue, " \t") == nullptr)
        return true;
    UPDATE_LOG("Refuse to write flash: \"%s\" contains a blank or tab and cannot be passed to the flash tool",
               UPDATE_LogText(pszValue).c_str());
    return false;
}

struct WRITE_FLAGS_S {
    bool bOtherFs = false; // a root file system of kind other (only the package writer asks)
    bool bProgram = false; // NAND program or web partition written in the tool's "-o" mode
    bool bBoot = false;    // boot loader or TV configuration written by their own tools
};

WRITE_FLAGS_S FixFlags(const WRITER_KIND_S& kind, const char* pszDevice)
{
    WRITE_FLAGS_S flags;
    const bool programOrWeb = IsSlot(pszDevice, PART_PROGRAM) || IsSlot(pszDevice, PART_WEB);
    if (!kind.bPackage) {
        flags.bProgram = programOrWeb;
        return flags;
    }
    const UPDATE_ROOTFS_E fs = UPDATE_GetRootfsKind();
    flags.bOtherFs = fs == UPDATE_ROOTFS_E::kOther;
    flags.bProgram = fs == UPDATE_ROOTFS_E::kYaffs2 && programOrWeb;
    flags.bBoot = flags.bOtherFs && (IsSlot(pszDevice, PART_UBOOT) || IsSlot(pszDevice, PART_TVCONFIG));
    return flags;
}

// The NAND write command after the erase.
void ComposeNandWrite(const WRITE_JOB_S& job, const WRITE_FLAGS_S& flags, UPDATE_WRITE_PLAN_S* pPlan)
{
    CMD_T& cmd = pPlan->szWrite;
    if (flags.bBoot && IsSlot(job.pszDevice, PART_UBOOT)) {
        cmd.Format("/usr/sbin/nandwrite_mboot -g %lu -l %lu -m %s", job.ulSrcOffset, job.ulLength, job.pszSource);
    } else if (flags.bBoot) {
        cmd.Format("/usr/sbin/ubiupdatevol /dev/ubi0_0 --skip %lu -s %lu %s", job.ulSrcOffset, job.ulLength,
                   job.pszSource);
    } else if (flags.bProgram) {
        cmd.Format("/usr/sbin/nandwrite -o %s -g %lu -l %lu -m %s", job.pszDevice, job.ulSrcOffset, job.ulLength,
                   job.pszSource);
    } else {
        cmd.Format("/usr/sbin/nandwrite -p %s -g %lu -l %lu -m %s", job.pszDevice, job.ulSrcOffset, job.ulLength,
                   job.pszSource);
    }
}

// The plan of one write; false after a message when a value cannot be
// passed to the flash tools as one word.
bool ComposeWrite(const WRITER_KIND_S& kind, const WRITE_JOB_S& job, const WRITE_FLAGS_S& flags, UPDATE_WRITE_PLAN_S* pPlan)
{
    UPDATE_WRITE_PLAN_S& plan = *pPlan;
    UPDATE_RUN_FILE_T busybox;
    if (!ToolRunner(kind, &busybox))
        return false;
    if (job.ulFlashType == FLASH_TYPE_NOR) {
        // Every image goes through flashcp at its flash address; the
        // configuration partition is only erased.
        plan.bNor = true;
        if (IsConfigSlotPointer(job.pszDevice)) {
            if (!FitsOneWord(job.pszDevice))
                return false;
            plan.szWrite.Format("%s flash_eraseall %s", busybox.c_str(), job.pszDevice);
            return true;
        }
        const char* target = kind.bPackage ? UPDATE_NOR_CHIP : job.pszDevice;
        if (!FitsOneWord(job.pszSource) || !FitsOneWord(target))
            return false;
        plan.szWrite.Format("%s flashcp -g %lu -l %lu -o %lu %s %s", busybox.c_str(), job.ulSrcOffset, job.ulLength,
                          job.ulFlashAddr, job.pszSource, target);
        plan.pszTarget = target;
        return true;
    }
    // NAND: each partition is erased through its own device, once, then
    // written from the source; the configuration partition stays erased.
    if (kind.bPackage && flags.bOtherFs && IsConfigSlotPointer(job.pszDevice)) {
        plan.bClearRuntime = true;
        return true;
    }
    const bool eraseOnly = IsSlot(job.pszDevice, PART_CONFIG);
    if (!FitsOneWord(job.pszDevice) || (!eraseOnly && !FitsOneWord(job.pszSource)))
        return false;
    plan.szErase.Format("%s flash_eraseall %s", busybox.c_str(), job.pszDevice);
    if (eraseOnly)
        return true;
    ComposeNandWrite(job, flags, &plan);
    if (kind.bPackage && (flags.bBoot || flags.bProgram))
        plan.pszMark = flags.bBoot ? "MTD_BOOTLOAD\n" : "MTD_PROGRAM\n";
    plan.bSyncMmap = flags.bOtherFs && IsSlot(job.pszDevice, PART_TVCONFIG);
    plan.pszTarget = job.pszDevice;
    return true;
}

// True when UPDATE_ExecCmd will start the command as it stands.
bool RunnerTakes(const CMD_T& cmd)
{
    if (cmd.empty())
        return true;
    const UPDATE_CMD_FIT_S fit = UPDATE_CheckCmdLine(cmd.c_str());
    switch (fit.eVerdict) {
    case UPDATE_CMD_FIT_E::kFits:
        return true;
    case UPDATE_CMD_FIT_E::kTooLong:
        UPDATE_LOG("Refuse to write flash: the command would be %zu characters, more than the %u the command "
                   "runner takes", fit.ulLength, UPDATE_CMD_MAX);
        break;
    case UPDATE_CMD_FIT_E::kWordTooLong: {
        const std::string word(cmd.c_str() + fit.ulWordAt, fit.ulLength);
        UPDATE_LOG("Refuse to write flash: \"%s\" is %zu characters, more than the %u the command runner takes "
                   "in one word", UPDATE_LogText(word.c_str()).c_str(), fit.ulLength, UPDATE_ARG_MAX_LEN);
        break;
    }
    case UPDATE_CMD_FIT_E::kTooManyWords:
        UPDATE_LOG("Refuse to write flash: the command has more than the %u words the command runner takes",
                   UPDATE_ARG_MAX_NUM);
        break;
    case UPDATE_CMD_FIT_E::kNoWord:
        UPDATE_LOG("Refuse to write flash: the command is empty");
        break;
    }
    return false;
}

// True when the data fits where it goes: on NOR the erase blocks flashcp
// will erase lie inside the device, on NAND the length fits the partition.
bool TargetHolds(const UPDATE_WRITE_PLAN_S& plan, const WRITE_JOB_S& job)
{
    if (job.ulLength == 0) {
        // flashcp reads "-l 0" as the whole source file.
        UPDATE_LOG("Refuse to write flash: nothing to write to %s (length 0)", UPDATE_LogText(job.pszDevice).c_str());
        return false;
    }
    mtd_info_user info{};
    errno = 0;
    {
        const base::UniqueFd dev = base::OpenDevice(plan.pszTarget, O_RDONLY);
        if (!dev.Valid() || sys::Dev().Ioctl(dev.Get(), MEMGETINFO, &info) != 0 || info.erasesize == 0) {
            UPDATE_LOG("Refuse to write flash: cannot read the size of %s (error %s)", plan.pszTarget,
                       strerror(errno != 0 ? errno : EINVAL));
            return false;
        }
    }
    if (plan.bNor) {
        const uint64_t blocks = (uint64_t{job.ulLength} + info.erasesize - 1) / info.erasesize;
        const uint64_t end = uint64_t{job.ulFlashAddr} + blocks * info.erasesize;
        if (end <= info.size)
            return true;
        UPDATE_LOG("Refuse to write flash: %lu bytes at flash address 0x%lx, erased in whole blocks up to 0x%llx, "
                   "reach past the end of %s (0x%lx bytes)", job.ulLength, job.ulFlashAddr,
                   static_cast<unsigned long long>(end), plan.pszTarget, static_cast<unsigned long>(info.size));
        return false;
    }
    if (job.ulLength <= info.size)
        return true;
    UPDATE_LOG("Refuse to write flash: %lu bytes do not fit %s (%lu bytes)", job.ulLength, plan.pszTarget,
               static_cast<unsigned long>(info.size));
    return false;
}

// The plan of a write that is known to be able to run to its end: false
// after a message otherwise. Runs nothing and erases nothing.
bool PlanWrite(const WRITER_KIND_S& kind, const WRITE_JOB_S& job, const WRITE_FLAGS_S& flags, UPDATE_WRITE_PLAN_S* pPlan)
{
    if (!ComposeWrite(kind, job, flags, pPlan))
        return false;
    if (!RunnerTakes(pPlan->szErase) || !RunnerTakes(pPlan->szWrite))
        return false;
    return pPlan->pszTarget == nullptr || TargetHolds(*pPlan, job);
}

// Runs the write command up to ten times, one second apart. 0 or -1.
int RunWriteAttempts(const char* pszCmd, bool bNor)
{
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        const int status = UPDATE_ExecCmd(pszCmd);
        if (status == 0)
            return 0;
        if (bNor)
            UPDATE_LOG("NOR flash write failed[%d] error [%d]", attempt, status);
        else
            UPDATE_LOG("NAND flash write failed[%d].", attempt);
        if (attempt == kWriteAttempts - 1)
            break;
        sys::Sleep(kRetryPauseSeconds);
    }
    if (bNor)
        UPDATE_LOG("NOR flash write final failed.");
    else
        UPDATE_LOG("NAND flash write final failed.");
    return -1;
}

int WriteOver()
{
    UPDATE_LOG("Write flash over.");
    return 0;
}

int RunPlan(const UPDATE_WRITE_PLAN_S& plan)
{
    if (plan.bClearRuntime) {
        CMD_T clear;
        clear.Format("rm -rf %s/*", UPDATE_RUNTIME_DIR);
        UPDATE_RunShell(clear.c_str());
        UPDATE_LOG("%s.", clear.c_str());
        return 0;
    }
    if (!plan.szErase.empty()) {
        UPDATE_LOG("%s", UPDATE_LogText(plan.szErase.c_str()).c_str());
        const int erased = UPDATE_ExecCmd(plan.szErase.c_str());
        if (erased != 0) {
            UPDATE_LOGFILE("Erase flash failed, err=%d", erased);
            UPDATE_LOG("Erase flash failed.");
            return erased;
        }
    }
    if (plan.szWrite.empty())
        return WriteOver();
    if (plan.pszMark != nullptr)
        UPDATE_Print("%s", plan.pszMark);
    UPDATE_LOG("%s", UPDATE_LogText(plan.szWrite.c_str()).c_str());
    if (RunWriteAttempts(plan.szWrite.c_str(), plan.bNor) != 0)
        return -1;
    // The boot loader maps the TV configuration volume again only when told so.
    if (plan.bSyncMmap)
        g_setEnv("sync_mmap", "1");
    return WriteOver();
}

int PlanFor(const WRITER_KIND_S& kind, const char* pszDevice, const char* pszSource, uint32_t ulFlashType,
            uint32_t ulSrcOffset, uint32_t ulLength, uint32_t ulFlashAddr, UPDATE_WRITE_PLAN_S* pstPlan)
{
    *pstPlan = UPDATE_WRITE_PLAN_S{};
    pstPlan->pszDevice = pszDevice;
    const WRITE_JOB_S job{pszDevice, pszSource, ulFlashType, ulSrcOffset, ulLength, ulFlashAddr};
    return PlanWrite(kind, job, FixFlags(kind, pszDevice), pstPlan) ? 0 : -1;
}

int WriteFlash(const WRITER_KIND_S& kind, const char* pszDevice, const char* pszSource, uint32_t ulFlashType,
               uint32_t ulSrcOffset, uint32_t ulLength, uint32_t ulFlashAddr)
{
    UPDATE_LOG("Begin write flash, mtd:%s", UPDATE_LogText(pszDevice).c_str());
    UPDATE_WRITE_PLAN_S plan;
    // Before the erase: a write that cannot follow must not leave the partition empty.
    if (PlanFor(kind, pszDevice, pszSource, ulFlashType, ulSrcOffset, ulLength, ulFlashAddr, &plan) != 0)
        return -1;
    return RunPlan(plan);
}

// Counts the lines starting with "mtd" as fgets with a 512-byte buffer reads
// them: a longer line is read in pieces of 511 characters.
int CountMtdLines(int fd)
{
    constexpr size_t kLineMax = 511;
    char piece[kLineMax + 1];
    size_t pieceLen = 0;
    int count = 0;
    const auto endPiece = [&]() {
        if (pieceLen >= 3 && std::memcmp(piece, "mtd", 3) == 0)
            ++count;
        pieceLen = 0;
    };
    char buf[1024];
    for (;;) {
        const ssize_t got = sys::Dev().Read(fd, buf, sizeof(buf));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            piece[pieceLen++] = buf[i];
            if (buf[i] == '\n' || pieceLen == kLineMax)
                endPiece();
        }
    }
    if (pieceLen > 0)
        endPiece();
    return count;
}

} // namespace

int UPDATE_PlanWrite(bool bImage, const char* pszDevice, const char* pszSource, uint32_t ulFlashType,
                     uint32_t ulSrcOffset, uint32_t ulLength, uint32_t ulFlashAddr, UPDATE_WRITE_PLAN_S* pstPlan)
{
    return PlanFor(bImage ? kImageWriter : kPackageWriter, pszDevice, pszSource, ulFlashType, ulSrcOffset, ulLength,
                   ulFlashAddr, pstPlan);
}

int UPDATE_RunWrite(const UPDATE_WRITE_PLAN_S* pstPlan)
{
    UPDATE_LOG("Begin write flash, mtd:%s", UPDATE_LogText(pstPlan->pszDevice).c_str());
    return RunPlan(*pstPlan);
}

int UPDATE_WritePartition(const char* pszDevice, const char* pszSource, uint32_t ulFlashType, uint32_t ulSrcOffset,
                          uint32_t ulLength, uint32_t ulFlashAddr)
{
    return WriteFlash(kPackageWriter, pszDevice, pszSource, ulFlashType, ulSrcOffset, ulLength, ulFlashAddr);
}

int UPDATE_WriteImageFile(const char* pszDevice, const char* pszSource, uint32_t ulFlashType, uint32_t ulSrcOffset,
                          uint32_t ulLength, uint32_t ulFlashAddr)
{
    return WriteFlash(kImageWriter, pszDevice, pszSource, ulFlashType, ulSrcOffset, ulLength, ulFlashAddr);
}

int UPDATE_CountMtdDevices()
{
    const base::UniqueFd list = base::OpenDevice(UPDATE_MTD_LIST, O_RDONLY);
    if (!list.Valid()) {
        UPDATE_LOG("Failed to open %s", strerror(errno));
        return 0;
    }
    return CountMtdLines(list.Get());
}

void UPDATE_KillJffs2Gc()
{
    const int count = UPDATE_CountMtdDevices();
    for (int i = 0; i < count; ++i) {
        FixedText<64> cmd;
        cmd.Format("killall -9 jffs2_gcd_mtd%d", i);
        UPDATE_LOG("kill cmd %s", cmd.c_str());
        UPDATE_RunShell(cmd.c_str());
    }
}

UPDATE_SET_ENV_FN UPDATE_SetEnvWriter(UPDATE_SET_ENV_FN pfnWriter)
{
    const UPDATE_SET_ENV_FN previous = g_setEnv;
    g_setEnv = pfnWriter != nullptr ? pfnWriter : NoEnvWriter;
    return previous;
}
