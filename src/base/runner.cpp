/*
 * Runs commands by two routes, through the shell or by a direct spawn, and builds cleanup and the
 * daemon stop on the shell route. UPDATE_ExecCmd has its line checked by UPDATE_CheckCmdLine,
 * copies the words into fixed slots and passes them to UPDATE_SpawnWait. That function fills
 * g_execFailLog before the child exists, because the child reports a failed exec through it.
 */
#include "base/runner.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/package_key.h"
#include "base/paths.h"
#include "base/rundir.h"
#include "base/text.h"
#include "sys/sys.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/wait.h>

namespace {
// Written by the worker; read by the main thread when its watch has ended,
// possibly while a stalled worker still runs.
std::atomic<bool> g_daemonsStopped{false};

// The argument block: 31 slots of 64 bytes, at most 30 words and the end mark.
constexpr size_t kArgSlots = UPDATE_ARG_MAX_NUM + 1;
constexpr size_t kArgSlotSize = UPDATE_ARG_MAX_LEN + 1;

// Prepared by the parent before vfork; the child only formats into a stack buffer.
UPDATE_RAW_LOG_S g_execFailLog;

void ReportExecFailure(int err)
{
    char text[160];
    std::snprintf(text, sizeof(text), "Failed to exe cmd %s\n", strerror(err));
    UPDATE_WriteRawLog(&g_execFailLog, text);
}
} // namespace

int UPDATE_RunShell(const char* pszCmd)
{
    const int status = sys::CurrentRunner().Shell(pszCmd);
    // Tested before the macros, since -1 means that there is no wait status to decode.
    if (status == -1)
        return -1;
    if (WIFSIGNALED(status))
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return -1;
}

int UPDATE_SpawnWait(char* const argv[])
{
    UPDATE_PrepareRawLog(&g_execFailLog, __FILE__, __LINE__);
    const pid_t pid = sys::CurrentRunner().Spawn(argv, ReportExecFailure);
    if (pid < 0) {
        UPDATE_LOG("Failed to vfork %s\n", strerror(errno));
        return pid;
    }
    // A stopped or continued child still exists, so the wait goes on; an exit, a killing signal or
    // a failed wait ends it.
    for (;;) {
        int status = 0;
        if (sys::CurrentRunner().Wait(pid, &status) != pid) {
            UPDATE_LOG("Failed to waitpid %s\n", strerror(errno));
            return -1;
        }
        if (WIFSIGNALED(status)) {
            UPDATE_LOG("%d killed by signal %d\n", static_cast<int>(pid), WTERMSIG(status));
            return -1;
        }
        if (WIFSTOPPED(status)) {
            UPDATE_LOG("%d stopped by signal %d\n", static_cast<int>(pid), WSTOPSIG(status));
            continue;
        }
        if (WIFCONTINUED(status)) {
            UPDATE_LOG("%d continued by signal\n", static_cast<int>(pid));
            continue;
        }
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
    }
}

namespace {
constexpr const char* kWordSeparators = " \t";
} // namespace

UPDATE_CMD_FIT_S UPDATE_CheckCmdLine(const char* pszCmd)
{
    UPDATE_CMD_FIT_S fit{UPDATE_CMD_FIT_E::kFits, std::strlen(pszCmd), 0, 0};
    if (fit.ulLength > UPDATE_CMD_MAX) {
        fit.eVerdict = UPDATE_CMD_FIT_E::kTooLong;
        return fit;
    }
    // Steps over words as strtok_r will split them in UPDATE_ExecCmd, so the check and the split
    // agree. In "ls  -l" the first word has length 2 and the two blanks move the position to 4.
    for (size_t at = std::strspn(pszCmd, kWordSeparators); pszCmd[at] != '\0';) {
        const size_t len = std::strcspn(pszCmd + at, kWordSeparators);
        // Tested before the word is counted: a 31st word is refused with ulWords at 30. When it is
        // also too long, the verdict is kTooManyWords.
        if (fit.ulWords >= UPDATE_ARG_MAX_NUM || len > UPDATE_ARG_MAX_LEN) {
            fit.eVerdict = fit.ulWords >= UPDATE_ARG_MAX_NUM ? UPDATE_CMD_FIT_E::kTooManyWords
                                                            : UPDATE_CMD_FIT_E::kWordTooLong;
            fit.ulLength = len;
            fit.ulWordAt = at;
            return fit;
        }
        ++fit.ulWords;
        at += len;
        at += std::strspn(pszCmd + at, kWordSeparators);
    }
    // An empty or blank line gets here; the reset also clears ulLength, which for three blanks
    // would still be 3.
    if (fit.ulWords == 0)
        fit = UPDATE_CMD_FIT_S{UPDATE_CMD_FIT_E::kNoWord, 0, 0, 0};
    return fit;
}

int UPDATE_ExecCmd(const char* pszCmd)
{
    const UPDATE_CMD_FIT_S fit = UPDATE_CheckCmdLine(pszCmd);
    switch (fit.eVerdict) {
    case UPDATE_CMD_FIT_E::kFits:
        break;
    case UPDATE_CMD_FIT_E::kTooLong:
        UPDATE_LOG("Invalid argument: cmd len %d\n", static_cast<int>(fit.ulLength));
        return -1;
    case UPDATE_CMD_FIT_E::kTooManyWords:
    case UPDATE_CMD_FIT_E::kWordTooLong:
    case UPDATE_CMD_FIT_E::kNoWord: // the system call would fail on an empty path anyway
        UPDATE_LOG("Invalid argument: arg num %d arg len %d\n", static_cast<int>(fit.ulWords),
                   static_cast<int>(fit.ulLength));
        return -1;
    }
    std::unique_ptr<char[]> block(new (std::nothrow) char[kArgSlots * kArgSlotSize]);
    if (!block)
        return errno != 0 ? errno : ENOMEM;
    std::memset(block.get(), 0, kArgSlots * kArgSlotSize);

    // strtok_r writes terminators into its input, so it works on a copy; 512 bytes hold the
    // longest accepted line.
    char work[UPDATE_CMD_MAX + 1];
    UPDATE_CopyText(work, sizeof(work), pszCmd);

    // The line fits: every word has its slot.
    std::array<char*, kArgSlots> argv{};
    size_t count = 0;
    char* save = nullptr;
    for (char* word = strtok_r(work, kWordSeparators, &save); word != nullptr;
         word = strtok_r(nullptr, kWordSeparators, &save)) {
        // Slots lie 64 bytes apart, so the third word starts at byte 128 of the block.
        char* slot = block.get() + count * kArgSlotSize;
        UPDATE_CopyText(slot, kArgSlotSize, word);
        argv[count++] = slot;
    }
    // The count is at most 30 here, so the end mark always has a place in the 31 entries.
    argv[count] = nullptr;
    return UPDATE_SpawnWait(argv.data());
}

void UPDATE_KillDaemons()
{
    // Set before the command runs and whatever it returns: the flag says that a stop was asked
    // for, not that it succeeded.
    g_daemonsStopped = true;
    UPDATE_RunShell("killall daemon core");
    // Let the stopped processes release flash and memory before going on.
    sys::Sleep(1);
}

bool UPDATE_DaemonsStopped() { return g_daemonsStopped; }
void UPDATE_ResetDaemonsStopped() { g_daemonsStopped = false; }

int UPDATE_CleanTemp()
{
    UPDATE_RemoveRunDir();
    FixedText<128> cmd;
    // A fetched signature goes with its package; there is none unless one is asked for.
    const bool signature = UPDATE_SignatureRequired();
    // The separating blank is an argument of its own, so the command has no trailing blank when no
    // signature is asked for.
    cmd.Format("rm -rf %s %s%s%s", UPDATE_DOWNLOADED_PACKAGE, UPDATE_PS_RESULT_FILE, signature ? " " : "",
               signature ? UPDATE_DOWNLOADED_SIGNATURE : "");
    return UPDATE_RunShell(cmd.c_str());
}

int UPDATE_CleanAll()
{
    // This result is dropped; the one returned concerns the progress file alone.
    UPDATE_CleanTemp();
    FixedText<128> cmd;
    cmd.Format("rm -rf %s", UPDATE_RATE_FILE);
    return UPDATE_RunShell(cmd.c_str());
}

void UPDATE_Reboot()
{
    // The waits add up to 9 seconds. Each round syncs before it signals init, so that written data
    // is on its way out before a shutdown begins.
    static constexpr unsigned kDelays[] = {6, 2, 1};
    for (const unsigned delay : kDelays) {
        sys::Sleep(delay);
        sys::CurrentPlatform().Sync();
        sys::CurrentPlatform().SignalInit(SIGTERM);
    }
    const base::UniqueFd reset = base::OpenDevice(UPDATE_RESET_FILE, O_WRONLY);
    if (reset.Valid())
        sys::Dev().Write(reset.Get(), "r", 1);
}

int UPDATE_ReadSelfPath(char* pszPath, size_t ulSize)
{
    // Refused first, because the failure paths below store a terminator at pszPath[0].
    if (ulSize == 0)
        return ENAMETOOLONG;
    const ssize_t len = sys::CurrentPlatform().ReadLink(UPDATE_SELF_EXE, pszPath, ulSize);
    if (len < 0) {
        const int err = errno;
        pszPath[0] = '\0';
        return err;
    }
    // readlink adds no terminator and cuts a long path to the buffer size, so a full buffer counts
    // as too small: with 16 bytes, a length of 15 fits and 16 is refused.
    if (static_cast<size_t>(len) >= ulSize) {
        pszPath[0] = '\0';
        return ENAMETOOLONG;
    }
    pszPath[len] = '\0';
    return 0;
}
