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
// The volume the TV configuration is written into by ubiupdatevol.
constexpr const char* kTvVolume = "/dev/ubi0_0";

using CMD_T = UPDATE_WRITE_CMD_T;

int NoEnvWriter(const char*, const char*) { return 0; }
UPDATE_SET_ENV_FN g_setEnv = NoEnvWriter;
bool g_proof = true;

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
        cmd.Format("/usr/sbin/ubiupdatevol %s --skip %lu -s %lu %s", kTvVolume, job.ulSrcOffset, job.ulLength,
                   job.pszSource);
    } else if (flags.bProgram) {
        cmd.Format("/usr/sbin/nandwrite -o %s -g %lu -l %lu -m %s", job.pszDevice, job.ulSrcOffset, job.ulLength,
                   job.pszSource);
    } else {
        cmd.Format("/usr/sbin/nandwrite -p %s -g %lu -l %lu -m %s", job.pszDevice, job.ulSrcOffset, job.ulLength,
                   job.pszSource);
    }
}

// What a device must read back as: ulLength image bytes from ullStart,
// then erased bytes up to ullEnd.
void Expect(UPDATE_WRITE_PLAN_S* pPlan, const char* pszDevice, uint64_t ullStart, uint64_t ullEnd, bool bSkipBad,
            unsigned long ulLength)
{
    pPlan->bProve = true;
    pPlan->stExpect.pszDevice = pszDevice;
    pPlan->stExpect.ullStart = ullStart;
    pPlan->stExpect.ullEnd = ullEnd;
    pPlan->stExpect.bSkipBad = bSkipBad;
    pPlan->stExpect.stImage.ulLength = static_cast<uint32_t>(ulLength);
}

// A partition erased whole by flash_eraseall: every good block erased.
void ExpectErased(UPDATE_WRITE_PLAN_S* pPlan, const char* pszDevice)
{
    Expect(pPlan, pszDevice, 0, UPDATE_FLASH_TO_END, true, 0);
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
            ExpectErased(&plan, job.pszDevice);
            return true;
        }
        const char* target = kind.bPackage ? UPDATE_NOR_CHIP : job.pszDevice;
        if (!FitsOneWord(job.pszSource) || !FitsOneWord(target))
            return false;
        plan.szWrite.Format("%s flashcp -g %lu -l %lu -o %lu %s %s", busybox.c_str(), job.ulSrcOffset, job.ulLength,
                          job.ulFlashAddr, job.pszSource, target);
        plan.pszTarget = target;
        // flashcp erases whole blocks from the flash address: the tail is
        // their rest, set once the erase size is known (TargetHolds).
        Expect(&plan, target, job.ulFlashAddr, job.ulFlashAddr, false, job.ulLength);
        plan.bMaySkip = true;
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
    if (eraseOnly) {
        ExpectErased(&plan, job.pszDevice);
        return true;
    }
    ComposeNandWrite(job, flags, &plan);
    if (kind.bPackage && (flags.bBoot || flags.bProgram))
        plan.pszMark = flags.bBoot ? "MTD_BOOTLOAD\n" : "MTD_PROGRAM\n";
    plan.bSyncMmap = flags.bOtherFs && IsSlot(job.pszDevice, PART_TVCONFIG);
    plan.pszTarget = job.pszDevice;
    if (flags.bBoot && !IsSlot(job.pszDevice, PART_UBOOT)) {
        // The volume holds the region; the partition below it is UBI's.
        Expect(&plan, kTvVolume, 0, 0, false, job.ulLength);
        return true;
    }
    // The partition was erased whole; nandwrite steps over bad blocks.
    Expect(&plan, job.pszDevice, 0, UPDATE_FLASH_TO_END, true, job.ulLength);
    plan.bMaySkip = true;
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
bool TargetHolds(UPDATE_WRITE_PLAN_S* pPlan, const WRITE_JOB_S& job)
{
    const UPDATE_WRITE_PLAN_S& plan = *pPlan;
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
        pPlan->stExpect.ullEnd = end;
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
    return pPlan->pszTarget == nullptr || TargetHolds(pPlan, job);
}

// The report of a device that does not read back as it must.
void ReportMismatch(const UPDATE_WRITE_PLAN_S& plan, const UPDATE_FLASH_EXPECT_S& expect, const UPDATE_FLASH_DIFF_S& diff)
{
    const UPDATE_LogText part(plan.pszDevice);
    FixedText<160> what;
    if (expect.stImage.ulLength == 0)
        what.Format("%s is not erased", part.c_str());
    else
        what.Format("%s does not hold %s", part.c_str(), plan.pszLabel != nullptr ? plan.pszLabel : "its image");
    // On NOR the data goes through the whole chip: the offset is the chip's.
    FixedText<64> where;
    if (std::strcmp(expect.pszDevice, plan.pszDevice) == 0)
        where.Set("it");
    else
        where.Set(expect.pszDevice);
    const unsigned long long at = diff.ullAt;
    if (diff.eVerdict == UPDATE_FLASH_VERDICT_E::kUnreadable && diff.bFile)
        UPDATE_LOG("%s: its image cannot be read again at 0x%llx of the package (error %s)", what.c_str(), at,
                   strerror(diff.iErrno));
    else if (diff.eVerdict == UPDATE_FLASH_VERDICT_E::kUnreadable)
        UPDATE_LOG("%s: %s cannot be read back at 0x%llx (error %s)", what.c_str(), where.c_str(), at,
                   strerror(diff.iErrno));
    else if (diff.ulSpan == 0)
        UPDATE_LOG("%s: %s ends at 0x%llx, before the image and its erased tail", what.c_str(), where.c_str(), at);
    else if (diff.ulSpan == 1)
        UPDATE_LOG("%s: %s differs at 0x%llx", what.c_str(), where.c_str(), at);
    else
        UPDATE_LOG("%s: %s differs in the %u bytes at 0x%llx", what.c_str(), where.c_str(),
                   static_cast<unsigned>(diff.ulSpan), at);
}

// True when the device reads back as the plan says, the image's bytes
// coming from pstImage; false after the report (bReport) otherwise.
bool ReadsBack(const UPDATE_WRITE_PLAN_S& plan, const UPDATE_FLASH_IMAGE_S* pstImage, bool bReport)
{
    UPDATE_FLASH_EXPECT_S expect = plan.stExpect;
    if (pstImage != nullptr) {
        expect.stImage = *pstImage;
        expect.stImage.ulLength = plan.stExpect.stImage.ulLength;
    }
    UPDATE_FLASH_DIFF_S diff;
    if (UPDATE_CompareFlash(&expect, &diff) == UPDATE_FLASH_VERDICT_E::kEqual)
        return true;
    if (bReport)
        ReportMismatch(plan, expect, diff);
    return false;
}

// The erase before a NAND write: 0, or its status after the reports.
int RunErase(const UPDATE_WRITE_PLAN_S& plan)
{
    UPDATE_LOG("%s", UPDATE_LogText(plan.szErase.c_str()).c_str());
    const int erased = UPDATE_ExecCmd(plan.szErase.c_str());
    if (erased != 0) {
        UPDATE_LOGFILE("Erase flash failed, err=%d", erased);
        UPDATE_LOG("Erase flash failed.");
    }
    return erased;
}

// Runs the write command up to ten times, one second apart; an attempt
// counts when the tool succeeds and the device reads back as it must. A
// NAND partition is erased again before an attempt that follows a wrong
// read-back. 0, -1, or the status of that erase when it fails.
int RunWriteAttempts(const UPDATE_WRITE_PLAN_S& plan, const UPDATE_FLASH_IMAGE_S* pstImage, bool bProve)
{
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        const int status = UPDATE_ExecCmd(plan.szWrite.c_str());
        const bool wrong = status == 0 && bProve && !ReadsBack(plan, pstImage, true);
        if (status == 0 && !wrong)
            return 0;
        if (plan.bNor)
            UPDATE_LOG("NOR flash write failed[%d] error [%d]", attempt, status);
        else
            UPDATE_LOG("NAND flash write failed[%d].", attempt);
        if (attempt == kWriteAttempts - 1)
            break;
        sys::Sleep(kRetryPauseSeconds);
        if (wrong && !plan.szErase.empty()) {
            const int erased = RunErase(plan);
            if (erased != 0)
                return erased;
        }
    }
    if (plan.bNor)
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

int RunPlan(const UPDATE_WRITE_PLAN_S& plan, const UPDATE_FLASH_IMAGE_S* pstImage)
{
    if (plan.bClearRuntime) {
        CMD_T clear;
        clear.Format("rm -rf %s/*", UPDATE_RUNTIME_DIR);
        UPDATE_RunShell(clear.c_str());
        UPDATE_LOG("%s.", clear.c_str());
        return 0;
    }
    const bool prove = g_proof && plan.bProve;
    if (prove && plan.stExpect.stImage.ulLength != 0 && pstImage == nullptr) {
        UPDATE_LOG("Refuse to write flash: no verified bytes to read %s back against",
                   UPDATE_LogText(plan.pszDevice).c_str());
        return -1;
    }
    // Decided before any tool starts: what would be erased and written again is there.
    if (prove && plan.bMaySkip && ReadsBack(plan, pstImage, false)) {
        UPDATE_LOG("%s already holds %s: left as it is", UPDATE_LogText(plan.pszDevice).c_str(),
                   plan.pszLabel != nullptr ? plan.pszLabel : "its image");
        return 0;
    }
    if (!plan.szErase.empty()) {
        const int erased = RunErase(plan);
        if (erased != 0)
            return erased;
    }
    if (plan.szWrite.empty()) {
        // The configuration partition stays erased: its one erase must show.
        if (prove && !ReadsBack(plan, pstImage, true)) {
            UPDATE_LOG("Erase flash failed.");
            return -1;
        }
        return WriteOver();
    }
    if (plan.pszMark != nullptr)
        UPDATE_Print("%s", plan.pszMark);
    UPDATE_LOG("%s", UPDATE_LogText(plan.szWrite.c_str()).c_str());
    const int ret = RunWriteAttempts(plan, pstImage, prove);
    if (ret != 0)
        return ret;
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
    // Without a verified copy, the source as it is now is what the partition must hold.
    base::UniqueFd source;
    if (plan.bProve && plan.stExpect.stImage.ulLength != 0) {
        bool notRegular = false;
        source = base::OpenRegularFile(pszSource, &notRegular);
        if (!source.Valid()) {
            UPDATE_LOG("Refuse to write flash: %s cannot be read (error %s)", UPDATE_LogText(pszSource).c_str(),
                       notRegular ? "not a regular file" : strerror(errno));
            return -1;
        }
    }
    UPDATE_FLASH_IMAGE_S image;
    image.iFd = source.Get();
    image.ullFileOffset = ulSrcOffset;
    return RunPlan(plan, &image);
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

int UPDATE_RunWrite(const UPDATE_WRITE_PLAN_S* pstPlan, const UPDATE_FLASH_IMAGE_S* pstImage)
{
    UPDATE_LOG("Begin write flash, mtd:%s", UPDATE_LogText(pstPlan->pszDevice).c_str());
    return RunPlan(*pstPlan, pstImage);
}

void UPDATE_SetWriteProof(bool bOn) { g_proof = bOn; }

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
