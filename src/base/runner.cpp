#include "base/runner.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/paths.h"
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

int UPDATE_ExecCmd(const char* pszCmd)
{
    const size_t len = std::strlen(pszCmd);
    if (len > UPDATE_CMD_MAX) {
        UPDATE_LOG("Invalid argument: cmd len %d\n", static_cast<int>(len));
        return -1;
    }
    std::unique_ptr<char[]> block(new (std::nothrow) char[kArgSlots * kArgSlotSize]);
    if (!block)
        return errno != 0 ? errno : ENOMEM;
    std::memset(block.get(), 0, kArgSlots * kArgSlotSize);

    char work[UPDATE_CMD_MAX + 1];
    UPDATE_CopyText(work, sizeof(work), pszCmd);

    std::array<char*, kArgSlots> argv{};
    size_t count = 0;
    char* save = nullptr;
    for (char* word = strtok_r(work, " \t", &save); word != nullptr; word = strtok_r(nullptr, " \t", &save)) {
        const size_t wordLen = std::strlen(word);
        if (count >= UPDATE_ARG_MAX_NUM || wordLen > UPDATE_ARG_MAX_LEN) {
            UPDATE_LOG("Invalid argument: arg num %d arg len %d\n", static_cast<int>(count), static_cast<int>(wordLen));
            return -1;
        }
        char* slot = block.get() + count * kArgSlotSize;
        UPDATE_CopyText(slot, kArgSlotSize, word);
        argv[count++] = slot;
    }
    if (count == 0) {
        // Nothing to start; the system call would fail on an empty path anyway.
        UPDATE_LOG("Invalid argument: arg num %d arg len %d\n", 0, 0);
        return -1;
    }
    argv[count] = nullptr;
    return UPDATE_SpawnWait(argv.data());
}

void UPDATE_KillDaemons()
{
    g_daemonsStopped = true;
    UPDATE_RunShell("killall daemon core");
    // Let the stopped processes release flash and memory before going on.
    sys::Sleep(1);
}

bool UPDATE_DaemonsStopped() { return g_daemonsStopped; }
void UPDATE_ResetDaemonsStopped() { g_daemonsStopped = false; }

int UPDATE_CleanTemp()
{
    FixedText<128> cmd;
    cmd.Format("rm -rf %s %s", UPDATE_DOWNLOADED_PACKAGE, UPDATE_PS_RESULT_FILE);
    return UPDATE_RunShell(cmd.c_str());
}

int UPDATE_CleanAll()
{
    UPDATE_CleanTemp();
    FixedText<128> cmd;
    cmd.Format("rm -rf %s", UPDATE_RATE_FILE);
    return UPDATE_RunShell(cmd.c_str());
}

void UPDATE_Reboot()
{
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
    if (ulSize == 0)
        return ENAMETOOLONG;
    const ssize_t len = sys::CurrentPlatform().ReadLink(UPDATE_SELF_EXE, pszPath, ulSize);
    if (len < 0) {
        const int err = errno;
        pszPath[0] = '\0';
        return err;
    }
    if (static_cast<size_t>(len) >= ulSize) {
        pszPath[0] = '\0';
        return ENAMETOOLONG;
    }
    pszPath[len] = '\0';
    return 0;
}
