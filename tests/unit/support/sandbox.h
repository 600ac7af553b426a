// Runs a test body in a private mount and PID namespace, where it is process 1
// and "/tmp" and "/var" are fresh tmpfs mounts (with "/var/log" and
// "/var/runtime/log"). Code that writes the updater's fixed paths, signals
// process 1 or writes the reset file runs only in here, never on the host.
#pragma once

#include <functional>

#include <gtest/gtest.h>

namespace update_test {

enum class SandboxResult { kPassed, kFailed, kUnavailable };

struct SandboxOptions {
    // Also mount a tmpfs on /proc holding an empty "/proc/rmc/test".
    bool fakeProc = false;
    // Also a network namespace of its own, with only its loopback up: test
    // servers listen there, never on the machine's own network.
    bool privateNet = false;
};

// A TCP socket listening on 127.0.0.1 at a port the system chose (*pPort),
// for the test servers of a sandbox with its own network; -1 on failure.
int ListenOnLoopback(int* pPort);

// The body's gtest assertions are reported from inside; the result says
// whether any of them failed. kUnavailable when namespaces cannot be made
// (not root): the caller skips.
SandboxResult RunInSandbox(const std::function<void()>& body, SandboxOptions options = {});

} // namespace update_test

#define EXPECT_IN_SANDBOX(...)                                                              \
    do {                                                                                    \
        const auto sandboxResult_ = ::update_test::RunInSandbox(__VA_ARGS__);               \
        if (sandboxResult_ == ::update_test::SandboxResult::kUnavailable)                   \
            GTEST_SKIP() << "needs a private mount and PID namespace (run as root)";        \
        EXPECT_EQ(sandboxResult_, ::update_test::SandboxResult::kPassed) << "see above";    \
    } while (0)
