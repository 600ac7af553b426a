// Thin platform seams: the only code that starts commands, sleeps, talks to
// device nodes with ioctl or signals process 1. Each seam is a small interface
// with one process-wide hook; nullptr (the default) means the real system.
// Unit tests install doubles; the shipped binary never does.
#pragma once

#include <sys/types.h>
#include <sys/stat.h>
#include <cstddef>

namespace sys {

// ---- Commands --------------------------------------------------------------
class Runner {
public:
    virtual ~Runner() = default;
    // Runs the line through "/bin/sh -c"; returns the raw status of system(3).
    virtual int Shell(const char* cmd) = 0;
    // Starts the command with its standard output readable and reads the first
    // line as fgets would (at most size - 1 characters). Returns -1 when the
    // command cannot be started, 0 when nothing could be read, 1 for a line.
    virtual int PipeReadLine(const char* cmd, char* buf, size_t size) = 0;
    // Creates a child running argv[0] (a path; no PATH search) with argv.
    // When the image cannot be replaced the child calls execFailed(errno) and
    // ends with status 1. Returns the child's pid, or -1 with errno set.
    virtual pid_t Spawn(char* const argv[], void (*execFailed)(int err)) = 0;
    // waitpid(pid, status, WUNTRACED | WCONTINUED).
    virtual pid_t Wait(pid_t pid, int* status) = 0;

    // Starts the line through "/bin/sh -c" as the leader of a process group
    // of its own, so that the shell and every program it started can be
    // ended together, and returns at once: the shell's pid, or -1 with errno
    // set. The base form runs the line to its end through Shell and keeps
    // its status for ShellPoll, so a double that answers Shell serves both.
    virtual pid_t ShellStart(const char* cmd);
    // waitpid(pid, status, WNOHANG) for a line ShellStart started: pid once it
    // has ended (status as system(3) reports it), 0 while it runs, -1 on error.
    virtual pid_t ShellPoll(pid_t pid, int* status);
    // kill(-pid, sig): the process group ShellStart made for the line.
    virtual int ShellSignal(pid_t pid, int sig);

private:
    int startedStatus_ = 0; // the base ShellStart's line, already ended
};
void SetRunner(Runner* runner);
Runner& CurrentRunner();

// ---- Time ------------------------------------------------------------------
class Clock {
public:
    virtual ~Clock() = default;
    virtual void Sleep(unsigned seconds) = 0;
    virtual void SleepMicros(unsigned micros) = 0;
    // A monotonic time in microseconds, for measuring how long a sleep took;
    // the real clock's unless a double keeps its own time.
    virtual unsigned long long NowMicros();
    // Sleep, cut short by Wake: a wake given before the sleep began ends it
    // at once. A double that keeps its own time sleeps as Sleep does.
    virtual void SleepUnlessWoken(unsigned seconds) { Sleep(seconds); }
    virtual void Wake() {}
};
void SetClock(Clock* clock);
void Sleep(unsigned seconds);
void SleepUnlessWoken(unsigned seconds);
void Wake();
void SleepMicros(unsigned micros);
unsigned long long NowMicros();

// ---- Device nodes ----------------------------------------------------------
// File-descriptor level access used for MTD devices, the parameter device and
// the kernel's reset file. Doubles may serve some paths and pass the rest on.
class DeviceIo {
public:
    virtual ~DeviceIo() = default;
    virtual int Open(const char* path, int flags, mode_t mode) = 0;
    virtual int Close(int fd) = 0;
    virtual ssize_t Read(int fd, void* buf, size_t len) = 0;
    virtual ssize_t Write(int fd, const void* buf, size_t len) = 0;
    virtual off_t Seek(int fd, off_t offset, int whence) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual int Fstat(int fd, struct stat* st) = 0;
};
void SetDeviceIo(DeviceIo* io);
DeviceIo& Dev();
// The real implementation, for doubles that pass unknown paths through.
DeviceIo& RealDev();

// ---- Process 1 and the file systems ---------------------------------------
class Platform {
public:
    virtual ~Platform() = default;
    virtual void Sync() = 0;
    // kill(1, sig): inside the recorder this asks init to reboot.
    virtual int SignalInit(int sig) = 0;
    // execv(path, argv); returns only on failure.
    virtual int Exec(const char* path, char* const argv[]) = 0;
    // readlink(path): the bytes stored (not terminated), or -1 with errno set.
    // The running executable is learnt through it.
    virtual ssize_t ReadLink(const char* path, char* buf, size_t size) = 0;
    // The image of the running executable, opened for reading (the kernel's
    // "/proc/self/exe", whatever has become of its path since): a
    // descriptor, or -1 with errno set.
    virtual int OpenSelfImage() = 0;
};
void SetPlatform(Platform* platform);
Platform& CurrentPlatform();

// ---- Signal dispositions ----------------------------------------------------
// SIG_IGN for sig; it stays with the process across exec and is inherited by
// the commands it starts.
void IgnoreSignal(int sig);

} // namespace sys
