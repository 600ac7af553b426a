/*
 * Connects the platform seams to the real system and holds the hooks through which doubles replace
 * it. A caller goes through a free function or an accessor, which looks at the hook on each call
 * and falls back to the real object when it is null, so a newly installed double serves from the
 * next call on. The base forms of Runner's three shell methods work together through one kept
 * status, while RealRunner replaces all three with a real background process group.
 */
#include "sys/sys.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace sys {
namespace {

class RealRunner final : public Runner {
public:
    int Shell(const char* cmd) override { return std::system(cmd); }

    int PipeReadLine(const char* cmd, char* buf, size_t size) override
    {
        FILE* pipe = popen(cmd, "r");
        if (pipe == nullptr)
            return -1;
        // A blank line still counts as a line, since fgets stores its newline. On 0 the buffer
        // holds nothing from the command, so callers must look at the result first. The command's
        // own exit status is dropped.
        const bool got = std::fgets(buf, static_cast<int>(size), pipe) != nullptr;
        pclose(pipe);
        return got ? 1 : 0;
    }

    pid_t Spawn(char* const argv[], void (*execFailed)(int)) override
    {
        // vfork: starting a tool from the large updater must not copy its memory.
        const pid_t pid = vfork();
        // The child runs in the parent's memory while the parent is suspended, until execv or
        // _exit. Whatever execFailed changes is therefore changed in the parent too, and it must
        // not start lengthy work.
        if (pid == 0) {
            execv(argv[0], argv);
            if (execFailed != nullptr)
                execFailed(errno);
            // _exit and not exit: exit would run the parent's exit handlers and flush its stdio
            // buffers from the child.
            _exit(1);
        }
        return pid;
    }

    // Also returns for a child that was merely stopped or continued, so the caller must examine
    // the status before it takes the child as ended.
    pid_t Wait(pid_t pid, int* status) override { return waitpid(pid, status, WUNTRACED | WCONTINUED); }

    pid_t ShellStart(const char* cmd) override
    {
        // posix_spawn starts the shell without copying the updater's memory,
        // as vfork does, and puts it at the head of its own process group.
        posix_spawnattr_t attr;
        if (posix_spawnattr_init(&attr) != 0)
            return -1;
        int err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group numbered as the child's own pid; ShellSignal relies on that
        // when it negates the pid.
        if (err == 0)
            err = posix_spawnattr_setpgroup(&attr, 0);
        pid_t pid = -1;
        char shell[] = "/bin/sh";
        char dashC[] = "-c";
        char* const argv[] = {shell, dashC, const_cast<char*>(cmd), nullptr};
        if (err == 0)
            err = posix_spawn(&pid, shell, nullptr, &attr, argv, environ);
        posix_spawnattr_destroy(&attr);
        // posix_spawn and the attribute calls return their error instead of setting errno. It is
        // stored after the destroy call, so that nothing overwrites it before the caller reads it.
        if (err != 0) {
            errno = err;
            return -1;
        }
        return pid;
    }

    pid_t ShellPoll(pid_t pid, int* status) override { return waitpid(pid, status, WNOHANG); }

    int ShellSignal(pid_t pid, int sig) override { return ::kill(-pid, sig); }
};

class RealClock final : public Clock {
public:
    void Sleep(unsigned seconds) override
    {
        unsigned left = seconds;
        // A signal ends sleep early and it returns the seconds left: a sleep of 10 interrupted
        // after 3 returns 7, and the loop sleeps those 7.
        while (left > 0)
            left = ::sleep(left);
    }
    void SleepMicros(unsigned micros) override { ::usleep(micros); }
    void SleepUnlessWoken(unsigned seconds) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The flag is tested before the first wait, which is how an earlier Wake ends the sleep at
        // once, and again after each spurious wakeup.
        cond_.wait_for(lock, std::chrono::seconds(seconds), [this] { return woken_; });
        // Uses up the wake, so it shortens one sleep only. Several wakes before a sleep count as
        // one.
        woken_ = false;
    }
    void Wake() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            woken_ = true;
        }
        cond_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool woken_ = false;
};

class RealDeviceIo final : public DeviceIo {
public:
    int Open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
    int Close(int fd) override { return ::close(fd); }
    ssize_t Read(int fd, void* buf, size_t len) override { return ::read(fd, buf, len); }
    ssize_t Write(int fd, const void* buf, size_t len) override { return ::write(fd, buf, len); }
    off_t Seek(int fd, off_t offset, int whence) override { return ::lseek(fd, offset, whence); }
    int Ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    int Fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
};

class RealPlatform final : public Platform {
public:
    void Sync() override { ::sync(); }
    int SignalInit(int sig) override { return ::kill(1, sig); }
    int Exec(const char* path, char* const argv[]) override { return ::execv(path, argv); }
    ssize_t ReadLink(const char* path, char* buf, size_t size) override { return ::readlink(path, buf, size); }
    int OpenSelfImage() override { return ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC); }
};

// Never destroyed: after a stalled run the detached worker may still call a
// seam while the process runs its exit-time destructors.
RealRunner& g_realRunner = *new RealRunner;
RealClock& g_realClock = *new RealClock;
RealDeviceIo& g_realDev = *new RealDeviceIo;
RealPlatform& g_realPlatform = *new RealPlatform;

// The hooks do not own their doubles and are read without a lock: install a double before another
// thread uses the seam, and keep it alive until it is replaced.
Runner* g_runner = nullptr;
Clock* g_clock = nullptr;
DeviceIo* g_dev = nullptr;
Platform* g_platform = nullptr;

} // namespace

pid_t Runner::ShellStart(const char* cmd)
{
    startedStatus_ = Shell(cmd);
    if (startedStatus_ == -1)
        return -1;
    // Any positive number serves: ShellPoll reports the kept status for it.
    return 1;
}

// The line has already ended inside ShellStart, so the first poll reports it finished and 0 (still
// running) is never returned.
pid_t Runner::ShellPoll(pid_t pid, int* status)
{
    *status = startedStatus_;
    return pid;
}

// Nothing is left to signal here. A double that overrides this with a real kill must override
// ShellStart too: the base pid 1, negated, would address every process the caller may signal.
int Runner::ShellSignal(pid_t, int) { return 0; }

void SetRunner(Runner* runner) { g_runner = runner; }
Runner& CurrentRunner() { return g_runner != nullptr ? *g_runner : g_realRunner; }

unsigned long long Clock::NowMicros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example 2 s and 3500 ns give 2000003. The seconds are widened before the multiplication,
    // which could overflow a 32-bit time_t.
    return static_cast<unsigned long long>(now.tv_sec) * 1000000ULL +
           static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
}

void SetClock(Clock* clock) { g_clock = clock; }
void Sleep(unsigned seconds) { (g_clock != nullptr ? *g_clock : static_cast<Clock&>(g_realClock)).Sleep(seconds); }
void SleepMicros(unsigned micros)
{
    (g_clock != nullptr ? *g_clock : static_cast<Clock&>(g_realClock)).SleepMicros(micros);
}
void SleepUnlessWoken(unsigned seconds)
{
    (g_clock != nullptr ? *g_clock : static_cast<Clock&>(g_realClock)).SleepUnlessWoken(seconds);
}
void Wake() { (g_clock != nullptr ? *g_clock : static_cast<Clock&>(g_realClock)).Wake(); }
unsigned long long NowMicros() { return (g_clock != nullptr ? *g_clock : static_cast<Clock&>(g_realClock)).NowMicros(); }

void SetDeviceIo(DeviceIo* io) { g_dev = io; }
DeviceIo& Dev() { return g_dev != nullptr ? *g_dev : g_realDev; }
DeviceIo& RealDev() { return g_realDev; }

void SetPlatform(Platform* platform) { g_platform = platform; }
Platform& CurrentPlatform() { return g_platform != nullptr ? *g_platform : g_realPlatform; }

void IgnoreSignal(int sig) { std::signal(sig, SIG_IGN); }

} // namespace sys
