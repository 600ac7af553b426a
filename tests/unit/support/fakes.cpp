/*
 * Stands in for commands, time, process replacement and library loading in tests, and supplies
 * helpers for files, captured output and child processes. The runner starts no process: Shell,
 * PipeReadLine and Spawn record the command, then take their result from Next, which looks through
 * the rules added by Answer. Spawn also queues the wait statuses that later Wait calls hand out.
 * The runner and the clock guard their state with mutexes, because the code under test may use
 * them from several threads.
 */
#include "support/fakes.h"

#include "base/rundir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace update_test {

// These build statuses in Linux's layout. The exit code sits in the second byte, so 3 becomes
// 0x300, and a killing signal sits in the low seven bits, so 9 stays 9.
int ExitedWith(int code) { return (code & 0xff) << 8; }
int KilledBy(int sig) { return sig & 0x7f; }
// The low byte 0x7f marks a stop and the signal moves to the second byte: 19 gives 0x137f.
int StoppedBy(int sig) { return ((sig & 0xff) << 8) | 0x7f; }
int Continued() { return 0xffff; }

// Adds a rule and leaves older ones in place. A rule given no replies never matches, because Next
// passes over it.
void RecordingRunner::Answer(const std::string& prefix, std::vector<Reply> replies)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    rules_.push_back(Rule{prefix, std::deque<Reply>(replies.begin(), replies.end())});
}

// The code is wrapped as a raw wait status, which is what both Shell and Wait hand back.
void RecordingRunner::AnswerStatus(const std::string& prefix, int exitCode)
{
    Reply reply;
    reply.waitStatuses = {ExitedWith(exitCode)};
    Answer(prefix, {reply});
}

void RecordingRunner::AnswerOutput(const std::string& prefix, const std::string& output)
{
    Reply reply;
    reply.output = output;
    Answer(prefix, {reply});
}

// Searches from the newest rule to the oldest, so a test can override a general rule later. The
// prefix is tried against the command as given and with its run directory written as RUNDIR.
// Replies A and B are served as A, B, B and so on. A command without a rule gets the default
// reply: started, exit 0, no output.
Reply RecordingRunner::Next(const std::string& cmd)
{
    // The callers already hold this mutex, which works only because it is recursive.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string asWord = RunDirAsWord(cmd);
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        if ((cmd.compare(0, it->prefix.size(), it->prefix) != 0 &&
             asWord.compare(0, it->prefix.size(), it->prefix) != 0) ||
            it->replies.empty())
            continue;
        Reply reply = it->replies.front();
        if (it->replies.size() > 1)
            it->replies.pop_front();
        return reply;
    }
    return Reply{};
}

// If a path is served twice, both contents are written in turn and the later one remains.
void RecordingRunner::Serve(const std::string& path, const std::string& bytes)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    served_.emplace_back(path, bytes);
}

int RecordingRunner::Shell(const char* cmd)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    commands.push_back(cmd);
    shells.push_back(cmd);
    // The added space lets a path at the very end of the line match as a whole word, so "/tmp/a"
    // is not found in "/tmp/ab".
    const std::string line = std::string(cmd) + " ";
    // The file is written before the reply is looked up, so it appears even when the rule makes
    // the client fail.
    if (line.find("tftp -g ") != std::string::npos || line.find("ftpget ") != std::string::npos) {
        for (const auto& file : served_)
            if (line.find(" " + file.first + " ") != std::string::npos)
                WriteFile(file.first, file.second);
    }
    const Reply reply = Next(cmd);
    if (!reply.started)
        return -1;
    // Returns a raw wait status: an exit code of 1 comes back as 256. Only the first status of the
    // reply is used.
    return reply.waitStatuses.empty() ? 0 : reply.waitStatuses.front();
}

// Returns 1 with a line, 0 without output and -1 when the command cannot start; buf is written
// only for 1. Each call counts as a new run of the command, so text after the first line is
// dropped.
int RecordingRunner::PipeReadLine(const char* cmd, char* buf, size_t size)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    commands.push_back(cmd);
    pipes.push_back(cmd);
    const Reply reply = Next(cmd);
    if (!reply.started)
        return -1;
    // With fewer than two bytes there is no room for a character and the terminating null.
    if (reply.output.empty() || size < 2)
        return 0;
    // fgets: up to size - 1 characters, through the first newline.
    size_t n = 0;
    while (n < reply.output.size() && n + 1 < size) {
        buf[n] = reply.output[n];
        ++n;
        // The check follows the copy, so the newline stays in the line: "ab\ncd" gives "ab\n" when
        // there is room.
        if (buf[n - 1] == '\n')
            break;
    }
    buf[n] = '\0';
    return 1;
}

pid_t RecordingRunner::Spawn(char* const argv[], void (*)(int))
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::string joined;
    std::vector<std::string> words;
    for (char* const* arg = argv; *arg != nullptr; ++arg) {
        if (!joined.empty())
            joined += ' ';
        joined += *arg;
        words.emplace_back(*arg);
    }
    commands.push_back(joined);
    spawns.push_back(joined);
    const Reply reply = Next(joined);
    // Fails as fork does when no process can be made, with errno set for the caller.
    if (!reply.started) {
        errno = EAGAIN;
        return -1;
    }
    // Replaces statuses left over from an earlier spawn, so Wait serves one child at a time, the
    // latest.
    pendingWaits_.assign(reply.waitStatuses.begin(), reply.waitStatuses.end());
    // The effect takes place at the spawn, before any Wait. The lock is still held, but onSpawn
    // may call the runner from this thread.
    if (onSpawn && !reply.waitStatuses.empty() && reply.waitStatuses.back() == ExitedWith(0))
        onSpawn(words);
    return nextPid_++;
}

// The pid does not select a child; it is only handed back. Once the statuses are used up, the call
// fails with ECHILD, as waitpid does when no child is left.
pid_t RecordingRunner::Wait(pid_t pid, int* status)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (pendingWaits_.empty()) {
        errno = ECHILD;
        return -1;
    }
    *status = pendingWaits_.front();
    pendingWaits_.pop_front();
    return pid;
}

void FakeClock::Sleep(unsigned seconds)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sleeps.push_back(seconds);
    }
    // The real pause happens after the lock is released, so other threads can use the clock
    // meanwhile. With 1000 real microseconds per second, Sleep(3) takes about 3 ms.
    if (realMicrosPerSecond_ != 0)
        usleep(seconds * realMicrosPerSecond_);
}

void FakeClock::SleepMicros(unsigned us)
{
    std::lock_guard<std::mutex> lock(mutex_);
    micros += us;
}

// Time moves only through sleeping: sleeps of 2 and 3 seconds plus 500 microseconds give 5000500.
// The product is taken in 64 bits, as 32 would overflow past 4294 seconds.
unsigned long long FakeClock::NowMicros()
{
    std::lock_guard<std::mutex> lock(mutex_);
    unsigned long long now = micros;
    for (unsigned seconds : sleeps)
        now += seconds * 1000000ULL;
    return now;
}

// Returns a copy made under the lock, so the caller can go through it while another thread sleeps.
std::vector<unsigned> FakeClock::Sleeps()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps;
}

// Records the path followed by the whole argv, so argv[0] appears as a second word. It always
// fails, because a successful exec would not return to the test.
int FakePlatform::Exec(const char* path, char* const argv[])
{
    std::string joined = path;
    for (char* const* arg = argv; *arg != nullptr; ++arg)
        joined += std::string(" ") + *arg;
    execs.push_back(joined);
    errno = ENOEXEC;
    return -1;
}

int FakePlatform::OpenSelfImage()
{
    return selfImage.empty() ? ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC) : ::open(selfImage.c_str(), O_RDONLY | O_CLOEXEC);
}

ssize_t FakePlatform::ReadLink(const char* path, char* buf, size_t size)
{
    if (std::strcmp(path, "/proc/self/exe") != 0)
        return readlink(path, buf, size);
    // Cuts the name to the buffer and adds no terminating null, as readlink does, so the caller
    // must use the returned length.
    const size_t n = std::min(size, selfExe.size());
    std::memcpy(buf, selfExe.data(), n);
    return static_cast<ssize_t>(n);
}

void* MissingLibraries::Open(const char* soname)
{
    // Recorded before the outcome is known, so names that fail to open are listed too.
    opened.push_back(soname);
    for (const std::string& name : missing_)
        if (name == soname) {
            error_ = name + ": cannot open shared object file: No such file or directory";
            return nullptr;
        }
    void* library = sys::RealLoader().Open(soname);
    // The message is copied only on failure; a later success leaves the previous error text in
    // place.
    if (library == nullptr)
        error_ = sys::RealLoader().Error();
    return library;
}

std::string MissingLibraries::Error() { return error_; }

// Redirects the descriptor itself, so output from child processes that inherit it is caught along
// with printf. Flushing first sends text that is still buffered to the old destination.
StdoutCapture::StdoutCapture(const char* dir)
{
    std::fflush(stdout);
    std::string tmpl = std::string(dir) + "/update-stdout-XXXXXX";
    const int fd = mkstemp(&tmpl[0]);
    path_ = tmpl;
    savedFd_ = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    // Descriptor 1 now keeps the file open, so this second one is not needed.
    close(fd);
    failedBefore_ = ::testing::Test::HasFailure();
}

std::string StdoutCapture::Take()
{
    if (!done_) {
        // Must come before the descriptor is restored, or buffered text would go to the real
        // output and be missing from the capture.
        std::fflush(stdout);
        dup2(savedFd_, STDOUT_FILENO);
        close(savedFd_);
        done_ = true;
    }
    const std::string text = ReadFile(path_);
    // The file is gone after the first call, so a second Take returns an empty string.
    unlink(path_.c_str());
    // A failure reported while capturing went into the capture: show it.
    if (!failedBefore_ && ::testing::Test::HasFailure()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    return text;
}

StdoutCapture::~StdoutCapture()
{
    if (!done_)
        Take();
}

// The pointers lead into the strings of words_, so they are taken only after the words have
// reached their final place, and words_ must not change afterwards.
Argv::Argv(std::vector<std::string> words) : words_(std::move(words))
{
    for (std::string& word : words_)
        pointers_.push_back(&word[0]);
    pointers_.push_back(nullptr);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// A short write counts as failure. The file is not truncated, so data outside the written range
// stays.
bool WriteAt(const std::string& path, uint64_t offset, const std::string& data)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(data.size());
    // close comes first in the condition, so the descriptor is released even when the write
    // failed.
    return close(fd) == 0 && ok;
}

void WriteScript(const std::string& path, const std::string& body)
{
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    // Sets the mode outright, so the script is executable whatever the process mask is.
    chmod(path.c_str(), 0755);
}

TempDir::TempDir()
{
    char tmpl[] = "/tmp/update-test-XXXXXX";
    const char* made = mkdtemp(tmpl);
    path_ = made != nullptr ? made : "/tmp";
}

TempDir::~TempDir()
{
    // "/tmp" is the fallback for when no directory could be made, and it must never be deleted.
    if (path_ != "/tmp") {
        const std::string cmd = "rm -rf '" + path_ + "'";
        if (std::system(cmd.c_str()) != 0) {
            // Nothing useful to do about a leftover directory in a test.
        }
    }
}

} // namespace update_test

namespace update_test {

std::string RunFile(const std::string& name)
{
    UPDATE_RUN_FILE_T path;
    EXPECT_TRUE(UPDATE_RunFile(name.c_str(), &path)) << name;
    return path.c_str();
}

// Sets up two pipes, one for the child's report and one for the parent's release, then forks. If a
// pipe cannot be made it returns true without a child, and Held then says false.
bool Holder::Start()
{
    int ready[2] = {-1, -1};
    int release[2] = {-1, -1};
    if (pipe(ready) != 0 || pipe(release) != 0)
        return true;
    // Output still buffered would be copied into the child by fork and could then be written
    // twice.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        close(release[1]);
        childReady_ = ready[1];
        childRelease_ = release[0];
        return false;
    }
    // The parent must drop its copy of the write end; otherwise a child that dies without
    // reporting would leave Held blocked instead of giving it an end of file.
    close(ready[1]);
    close(release[0]);
    ready_ = ready[0];
    release_ = release[1];
    return true;
}

// Sends body's result, where 0 means it holds the thing, then blocks until Release writes. If the
// parent goes away, the read ends and the child exits with 2. _exit skips the destructors and exit
// handlers inherited from the test.
void Holder::Finish(int held)
{
    char c = static_cast<char>(held);
    if (write(childReady_, &c, 1) != 1 || read(childRelease_, &c, 1) != 1)
        _exit(2);
    _exit(0);
}

// Blocks until the child reports or ends. The byte can be read only once, so the answer is kept.
// Ask before Release, which closes the pipe.
bool Holder::Held()
{
    if (held_ < 0) {
        char c = 1;
        held_ = ready_ >= 0 && read(ready_, &c, 1) == 1 && c == 0 ? 1 : 0;
    }
    return held_ == 1;
}

void Holder::Release()
{
    // Makes a second call harmless, as when the destructor follows an explicit Release.
    if (release_ < 0)
        return;
    if (write(release_, "x", 1) != 1) {
        // the child has ended already
    }
    close(release_);
    close(ready_);
    release_ = ready_ = -1;
    // Waits for the child to end, so what it held is free again by the time Release returns.
    waitpid(pid_, nullptr, 0);
}

std::string InRunDir(std::string text)
{
    const char* dir = UPDATE_RunDir();
    EXPECT_NE(dir, nullptr);
    const std::string word = "RUNDIR";
    // Each search resumes where the last replacement began. Without a run directory the loop does
    // not start and the text comes back unchanged.
    for (size_t at = text.find(word); dir != nullptr && at != std::string::npos; at = text.find(word, at))
        text.replace(at, word.size(), dir);
    return text;
}

std::string RunDirAsWord(std::string text)
{
    // The six characters are the part that differs from run to run: "/tmp/update-run.Ab12Cd/x"
    // becomes "RUNDIR/x".
    static const std::regex dir("/tmp/update-run\\.[A-Za-z0-9]{6}");
    return std::regex_replace(text, dir, "RUNDIR");
}

std::vector<std::string> InRunDir(std::vector<std::string> texts)
{
    for (std::string& text : texts)
        text = InRunDir(text);
    return texts;
}

} // namespace update_test
