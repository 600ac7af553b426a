// Test doubles for the platform seams: a recording command runner, a fake
// clock and a fake process-1 platform. Each Scoped* installs one for the life
// of a test and restores the real system afterwards.
#pragma once

#include "sys/library.h"
#include "sys/sys.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace update_test {

// Raw wait statuses as waitpid reports them.
int ExitedWith(int code);
int KilledBy(int sig);
int StoppedBy(int sig);
int Continued();

struct Reply {
    std::vector<int> waitStatuses{ExitedWith(0)}; // Spawn: reported in turn by Wait
    std::string output;                           // PipeReadLine: the command's output
    bool started = true;                          // false: the command cannot be started
};

class RecordingRunner : public sys::Runner {
public:
    // Commands that begin with prefix get the replies in turn; the last one
    // then stays. Later rules are consulted first. RUNDIR in prefix stands
    // for whichever run directory the command names (RunDirAsWord).
    void Answer(const std::string& prefix, std::vector<Reply> replies);
    void AnswerStatus(const std::string& prefix, int exitCode);
    void AnswerOutput(const std::string& prefix, const std::string& output);

    // Every command in order: shell lines as given, spawned argv joined by
    // single spaces, pipe commands as given.
    std::vector<std::string> commands;
    std::vector<std::string> shells;
    std::vector<std::string> spawns;
    std::vector<std::string> pipes;

    // What the tftp and ftp clients bring: a client line that names path
    // writes bytes there, as a client writes its local file by name.
    void Serve(const std::string& path, const std::string& bytes);
    // What a spawned program does when it succeeds (its last wait status
    // is an exit with 0), given its words: a double of its effect.
    std::function<void(const std::vector<std::string>&)> onSpawn;

    int Shell(const char* cmd) override;
    int PipeReadLine(const char* cmd, char* buf, size_t size) override;
    pid_t Spawn(char* const argv[], void (*execFailed)(int)) override;
    pid_t Wait(pid_t pid, int* status) override;

private:
    struct Rule {
        std::string prefix;
        std::deque<Reply> replies;
    };
    Reply Next(const std::string& cmd);
    std::recursive_mutex mutex_; // the worker thread of an update run uses it too
    std::vector<Rule> rules_;
    std::vector<std::pair<std::string, std::string>> served_;
    std::deque<int> pendingWaits_;
    pid_t nextPid_ = 4242;
};

class ScopedRunner {
public:
    explicit ScopedRunner(sys::Runner& runner) { sys::SetRunner(&runner); }
    ~ScopedRunner() { sys::SetRunner(nullptr); }
};

// Records every sleep. Each second may take a little real time, for tests in
// which another thread must get ahead while one watches; safe across threads.
class FakeClock : public sys::Clock {
public:
    explicit FakeClock(unsigned realMicrosPerSecond = 0) : realMicrosPerSecond_(realMicrosPerSecond) {}
    std::vector<unsigned> sleeps; // seconds, in order
    unsigned long long micros = 0;
    void Sleep(unsigned seconds) override;
    void SleepMicros(unsigned us) override;
    // Its own time: all it has slept.
    unsigned long long NowMicros() override;
    std::vector<unsigned> Sleeps();

private:
    std::mutex mutex_;
    unsigned realMicrosPerSecond_;
};

class ScopedClock {
public:
    explicit ScopedClock(sys::Clock& clock) { sys::SetClock(&clock); }
    ~ScopedClock() { sys::SetClock(nullptr); }
};

class FakePlatform : public sys::Platform {
public:
    int syncs = 0;
    std::vector<int> initSignals;
    std::vector<std::string> execs;
    // What "/proc/self/exe" names: by default a run already in RAM, so that
    // it goes on without re-executing itself. Other links are read for real.
    std::string selfExe = "/tmp/memupdate";
    // The file opened as the running executable's image; empty: the real one.
    std::string selfImage;
    void Sync() override { ++syncs; }
    int SignalInit(int sig) override
    {
        initSignals.push_back(sig);
        return 0;
    }
    int Exec(const char* path, char* const argv[]) override;
    ssize_t ReadLink(const char* path, char* buf, size_t size) override;
    int OpenSelfImage() override;
};

class ScopedPlatform {
public:
    explicit ScopedPlatform(sys::Platform& platform) { sys::SetPlatform(&platform); }
    ~ScopedPlatform() { sys::SetPlatform(nullptr); }
};

class ScopedDeviceIo {
public:
    explicit ScopedDeviceIo(sys::DeviceIo& io) { sys::SetDeviceIo(&io); }
    ~ScopedDeviceIo() { sys::SetDeviceIo(nullptr); }
};

// A recorder whose root lacks some shared libraries: opening one of them
// fails as the system's loader fails for a missing file; the others open
// for real.
class MissingLibraries : public sys::Loader {
public:
    explicit MissingLibraries(std::vector<std::string> missing) : missing_(std::move(missing)) {}
    std::vector<std::string> opened; // every soname asked for, in order
    void* Open(const char* soname) override;
    void* Symbol(void* library, const char* name) override { return sys::RealLoader().Symbol(library, name); }
    std::string Error() override;

private:
    std::vector<std::string> missing_;
    std::string error_;
};

class ScopedLoader {
public:
    explicit ScopedLoader(sys::Loader& loader) { sys::SetLoader(&loader); }
    ~ScopedLoader() { sys::SetLoader(nullptr); }
};

// Captures what the code under test writes to standard output.
class StdoutCapture {
public:
    // The captured text is kept in a file of dir.
    explicit StdoutCapture(const char* dir = "/tmp");
    ~StdoutCapture();
    std::string Take(); // stops capturing and returns the text; shows it too if a check failed meanwhile

private:
    int savedFd_ = -1;
    std::string path_;
    bool done_ = false;
    bool failedBefore_ = false;
};

// An argument vector as main receives it: the words, then a null pointer.
class Argv {
public:
    explicit Argv(std::vector<std::string> words);
    int Count() const { return static_cast<int>(words_.size()); }
    char** Data() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
// data at offset of the file at path (made if missing, kept otherwise): a
// file with a hole before offset takes no room for it. False when it fails.
bool WriteAt(const std::string& path, uint64_t offset, const std::string& data);
// An executable shell script at path: "#!/bin/sh", then body.
void WriteScript(const std::string& path, const std::string& body = "");
// The run's own file name in its directory ("/tmp/update-run.XXXXXX/name",
// the directory made on first use), as the code under test names it.
std::string RunFile(const std::string& name);
// The text with every "RUNDIR" replaced by the run's directory: expected
// command lines and messages that name the run's own files.
std::string InRunDir(std::string text);
std::vector<std::string> InRunDir(std::vector<std::string> texts);
// The other way round, for what a whole run said after its directory has
// gone: every run directory ("/tmp/update-run.XXXXXX") in text as "RUNDIR".
std::string RunDirAsWord(std::string text);

// A child process that holds something (a lock, a file) until it is let go:
// body runs in the child and returns 0 once it holds what it is to hold.
class Holder {
public:
    template <typename Body>
    explicit Holder(Body body)
    {
        if (!Start())
            Finish(body());
    }
    ~Holder() { Release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    // The child said it holds it.
    bool Held();
    // Lets it go and waits for the child's end.
    void Release();

private:
    bool Start();               // true in the parent
    [[noreturn]] void Finish(int held); // the child: says so, then waits to be let go
    pid_t pid_ = -1;
    int ready_ = -1;
    int release_ = -1;
    int childReady_ = -1;
    int childRelease_ = -1;
    int held_ = -1; // -1: not asked yet
};

// A private temporary directory, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace update_test
