#include "support/sandbox.h"

#include "support/fakes.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace update_test {
namespace {

// The sandbox is a fresh copy of this test executable, started by unshare in
// new mount and PID namespaces, that runs the same test and only the body of
// the same call. A fresh process rather than a fork keeps the copy a plain
// single program whatever the test process did before (threads, gtest state).
constexpr const char* kCallVariable = "UPDATE_SANDBOX_CALL";
// The cross build runs its tests through an emulator and names it here, its
// words separated by blanks.
constexpr const char* kEmulatorVariable = "UPDATE_TEST_EMULATOR";
constexpr int kUnavailableCode = 77;
constexpr int kCopyTimeoutMs = 240000;

// A fresh tmpfs on where. The test's own build tree may lie below it (a
// checkout in /tmp): that directory is bound back into the new file system,
// so the test executable stays where "/proc/self/exe" says it is.
bool MountTmpfs(const char* where)
{
    char self[4096] = {};
    std::string keep;
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) > 0) {
        const std::string path(self);
        const std::string prefix = std::string(where) + "/";
        if (path.compare(0, prefix.size(), prefix) == 0)
            keep = path.substr(0, path.rfind('/'));
    }
    const int keepFd = keep.empty() ? -1 : open(keep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (mount("tmpfs", where, "tmpfs", 0, "mode=0755") != 0) {
        std::perror(where);
        if (keepFd >= 0)
            close(keepFd);
        return false;
    }
    if (keepFd < 0)
        return true;
    for (size_t pos = keep.find('/', 1); pos != std::string::npos; pos = keep.find('/', pos + 1))
        mkdir(keep.substr(0, pos).c_str(), 0755);
    mkdir(keep.c_str(), 0755);
    const std::string source = "/proc/self/fd/" + std::to_string(keepFd);
    const bool bound = mount(source.c_str(), keep.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!bound)
        std::perror(keep.c_str());
    close(keepFd);
    return bound;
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

bool LoopbackUp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", sizeof(req.ifr_name) - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    if (!up)
        std::perror("lo");
    close(fd);
    return up;
}

// Numbers the sandbox calls of the running test, from 1.
int NextCallIndex()
{
    static const ::testing::TestInfo* test = nullptr;
    static int calls = 0;
    const ::testing::TestInfo* now = ::testing::UnitTest::GetInstance()->current_test_info();
    if (now != test) {
        test = now;
        calls = 0;
    }
    return ++calls;
}

std::vector<std::string> SplitList(const char* text)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == ' ') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += *p;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

int SpawnSandboxedCopy(int index, const SandboxOptions& options)
{
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
        return kUnavailableCode;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();

    // --kill-child: when the wait below gives up, the copy goes with unshare.
    std::vector<std::string> args = {"unshare", "--mount", "--pid", "--fork", "--kill-child", "--propagation", "private"};
    if (options.privateNet)
        args.insert(args.begin() + 1, "--net");
    if (const char* emulator = std::getenv(kEmulatorVariable))
        for (const std::string& part : SplitList(emulator))
            args.push_back(part);
    args.insert(args.end(), {self, filter, "--gtest_brief=1"});
    Argv argv(std::move(args));

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, kCallVariable, std::strlen(kCallVariable)) != 0)
            env.emplace_back(*e);
    env.push_back(std::string(kCallVariable) + "=" + std::to_string(index));
    Argv envp(std::move(env));

    std::fflush(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "unshare", nullptr, nullptr, argv.Data(), envp.Data()) != 0)
        return kUnavailableCode;
    // Process 1 ignores the signals an emulator sends itself when its program
    // crashes, so such a copy would never end: give up after a while.
    for (int waited = 0;; waited += 10) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        if (done < 0 && errno != EINTR)
            return 1;
        if (waited >= kCopyTimeoutMs) {
            ADD_FAILURE() << "the sandboxed copy did not end within " << kCopyTimeoutMs / 1000 << " s";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return 1;
        }
        usleep(10000);
    }
}

} // namespace

int ListenOnLoopback(int* pPort)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *pPort = ntohs(addr.sin_port);
    return fd;
}

SandboxResult RunInSandbox(const std::function<void()>& body, SandboxOptions options)
{
    const int index = NextCallIndex();
    if (const char* wanted = std::getenv(kCallVariable)) {
        // This is the sandboxed copy: run only the body of the call it was made for.
        if (std::atoi(wanted) != index)
            return SandboxResult::kPassed;
        if (getpid() != 1 || !PrepareFileSystems(options) || (options.privateNet && !LoopbackUp()))
            _exit(kUnavailableCode);
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    if (geteuid() != 0)
        return SandboxResult::kUnavailable;
    const int code = SpawnSandboxedCopy(index, options);
    if (code == kUnavailableCode)
        return SandboxResult::kUnavailable;
    return code == 0 ? SandboxResult::kPassed : SandboxResult::kFailed;
}

} // namespace update_test
