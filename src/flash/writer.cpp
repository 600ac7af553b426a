#include "flash/writer.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/runner.h"
#include "base/text.h"
#include "flash/layout.h"
#include "sys/sys.h"
#include "version/version.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

constexpr int kWriteAttempts = 10;
constexpr unsigned kRetryPauseSeconds = 1;

using CMD_T = FixedText<512>;

int NoEnvWriter(const char*, const char*) { return 0; }
UPDATE_SET_ENV_FN g_setEnv = NoEnvWriter;

// What differs between the two writers.
struct WRITER_KIND_S {
    const char* pszBusybox;
    bool bPackage; // a sub-image of the package: probes the root file system, NOR goes through the chip
};
constexpr WRITER_KIND_S kPackageWriter{UPDATE_TOOL_RUNNER, true};
constexpr WRITER_KIND_S kImageWriter{UPDATE_BUSYBOX, false};

struct WRITE_JOB_S {
    const char* pszDevice;
    const char* pszSource;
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
               pszValue);
    return false;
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

// NOR: every image goes through flashcp at its flash address; the
// configuration partition is only erased.
int WriteNor(const WRITER_KIND_S& kind, const WRITE_JOB_S& job)
{
    CMD_T cmd;
    if (IsConfigSlotPointer(job.pszDevice)) {
        if (!FitsOneWord(job.pszDevice))
            return -1;
        cmd.Format("%s flash_eraseall %s", kind.pszBusybox, job.pszDevice);
    } else {
        const char* target = kind.bPackage ? UPDATE_NOR_CHIP : job.pszDevice;
        if (!FitsOneWord(job.pszSource) || !FitsOneWord(target))
            return -1;
        cmd.Format("%s flashcp -g %lu -l %lu -o %lu %s %s", kind.pszBusybox, job.ulSrcOffset, job.ulLength,
                   job.ulFlashAddr, job.pszSource, target);
    }
    UPDATE_LOG("%s", cmd.c_str());
    if (RunWriteAttempts(cmd.c_str(), true) != 0)
        return -1;
    return WriteOver();
}

// The NAND write command after the erase. bMarks: the package writer tells
// the console which kind of write follows.
void ComposeNandWrite(const WRITE_JOB_S& job, bool bBoot, bool bProgram, bool bMarks, CMD_T* pCmd)
{
    if (bBoot && IsSlot(job.pszDevice, PART_UBOOT)) {
        pCmd->Format("/usr/sbin/nandwrite_mboot -g %lu -l %lu -m %s", job.ulSrcOffset, job.ulLength, job.pszSource);
    } else if (bBoot) {
        pCmd->Format("/usr/sbin/ubiupdatevol /dev/ubi0_0 --skip %lu -s %lu %s", job.ulSrcOffset, job.ulLength,
                     job.pszSource);
    } else if (bProgram) {
        pCmd->Format("/usr/sbin/nandwrite -o %s -g %lu -l %lu -m %s", job.pszDevice, job.ulSrcOffset, job.ulLength,
                     job.pszSource);
    } else {
        pCmd->Format("/usr/sbin/nandwrite -p %s -g %lu -l %lu -m %s", job.pszDevice, job.ulSrcOffset, job.ulLength,
                     job.pszSource);
    }
    if (bMarks && (bBoot || bProgram))
        UPDATE_Print(bBoot ? "MTD_BOOTLOAD\n" : "MTD_PROGRAM\n");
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

// NAND: each partition is erased through its own device, once, then written
// from the package; the configuration partition stays erased.
int WriteNand(const WRITER_KIND_S& kind, const WRITE_JOB_S& job, const WRITE_FLAGS_S& flags)
{
    if (kind.bPackage && flags.bOtherFs && IsConfigSlotPointer(job.pszDevice)) {
        CMD_T clear;
        clear.Format("rm -rf %s/*", UPDATE_RUNTIME_DIR);
        UPDATE_RunShell(clear.c_str());
        UPDATE_LOG("%s.", clear.c_str());
        return 0;
    }
    const bool eraseOnly = IsSlot(job.pszDevice, PART_CONFIG);
    // Checked before the erase: a write that cannot follow must not leave the partition empty.
    if (!FitsOneWord(job.pszDevice) || (!eraseOnly && !FitsOneWord(job.pszSource)))
        return -1;

    CMD_T cmd;
    cmd.Format("%s flash_eraseall %s", kind.pszBusybox, job.pszDevice);
    UPDATE_LOG("%s", cmd.c_str());
    const int erased = UPDATE_ExecCmd(cmd.c_str());
    if (erased != 0) {
        UPDATE_LOGFILE("Erase flash failed, err=%d", erased);
        UPDATE_LOG("Erase flash failed.");
        return erased;
    }
    if (eraseOnly)
        return WriteOver();

    ComposeNandWrite(job, flags.bBoot, flags.bProgram, kind.bPackage, &cmd);
    UPDATE_LOG("%s", cmd.c_str());
    if (RunWriteAttempts(cmd.c_str(), false) != 0)
        return -1;
    // The boot loader maps the TV configuration volume again only when told so.
    if (flags.bOtherFs && IsSlot(job.pszDevice, PART_TVCONFIG))
        g_setEnv("sync_mmap", "1");
    return WriteOver();
}

int WriteFlash(const WRITER_KIND_S& kind, const char* pszDevice, const char* pszSource, uint32_t ulFlashType,
               uint32_t ulSrcOffset, uint32_t ulLength, uint32_t ulFlashAddr)
{
    const WRITE_FLAGS_S flags = FixFlags(kind, pszDevice);
    UPDATE_LOG("Begin write flash, mtd:%s", pszDevice);
    const WRITE_JOB_S job{pszDevice, pszSource, ulSrcOffset, ulLength, ulFlashAddr};
    return ulFlashType == FLASH_TYPE_NOR ? WriteNor(kind, job) : WriteNand(kind, job, flags);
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
