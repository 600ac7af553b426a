#include "support/sandbox.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace update_test {
namespace {

constexpr int kUnavailableCode = 77;

bool MountTmpfs(const char* where)
{
    if (mount("tmpfs", where, "tmpfs", 0, "mode=0755") != 0) {
        std::perror(where);
        return false;
    }
    return true;
}

bool PrepareFileSystems(const SandboxOptions& options)
{
    if (!MountTmpfs("/tmp") || !MountTmpfs("/var"))
        return false;
    mkdir("/var/log", 0755);
    mkdir("/var/runtime", 0755);
    mkdir("/var/runtime/log", 0755);
    if (options.fakeProc) {
        if (!MountTmpfs("/proc"))
            return false;
        mkdir("/proc/rmc", 0755);
        const int fd = open("/proc/rmc/test", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        close(fd);
    }
    return true;
}

// fork() of glibc crashes the child under qemu-arm's user-mode emulation (the
// armhf test run); a bare clone with SIGCHLD works on both builds. The test
// process is single-threaded here, so nothing in the copy is left half-held.
pid_t CloneProcess() { return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)); }

int WaitCode(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

SandboxResult RunInSandbox(const std::function<void()>& body, SandboxOptions options)
{
    std::fflush(nullptr);
    const pid_t outer = CloneProcess();
    if (outer < 0)
        return SandboxResult::kUnavailable;
    if (outer == 0) {
        if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0)
            _exit(kUnavailableCode);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(kUnavailableCode);
        const pid_t init = CloneProcess();
        if (init < 0)
            _exit(1);
        if (init == 0) {
            // Process 1 of the new namespace.
            if (!PrepareFileSystems(options))
                _exit(kUnavailableCode);
            body();
            std::fflush(nullptr);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        _exit(WaitCode(init));
    }
    const int code = WaitCode(outer);
    if (code == kUnavailableCode)
        return SandboxResult::kUnavailable;
    return code == 0 ? SandboxResult::kPassed : SandboxResult::kFailed;
}

} // namespace update_test
