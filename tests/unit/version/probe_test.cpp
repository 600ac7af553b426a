/*
 * Tests the probes that learn about the running system from the output of "cat" commands on kernel
 * files. A recording runner takes the place of real commands: it is given a reply for a command
 * line, installed for the scope of one case, and asked afterwards which pipes were opened. The
 * value probes copy text into a caller's buffer, while the root file system probes answer 0 for
 * yes and -1 for no.
 */
#include "support/fakes.h"
#include "version/version.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using update_test::RecordingRunner;
using update_test::Reply;
using update_test::ScopedRunner;

// A command that cannot start and one that prints nothing are separate inputs with the same
// outcome, "Unknown" and -1.
struct ValueProbeCase {
    const char* name;
    std::string output;
    bool started;
    std::string value;
    int result;
};

Reply PipeReply(const ValueProbeCase& c)
{
    Reply reply;
    reply.output = c.output;
    reply.started = c.started;
    return reply;
}

// Both value probes read the first output line of their command without its
// last character.
TEST(ValueProbe, FirstLineWithoutItsLastCharacter)
{
    // Success depends on a line having been read, not on its content: a lone newline gives an
    // empty value with 0. The last character is dropped whatever it is, so "A" without a newline
    // also ends up empty.
    const ValueProbeCase cases[] = {
        {"line", "NVR-7-4K\nsecond\n", true, "NVR-7-4K", 0},
        {"one letter", "A\n", true, "A", 0},
        {"no newline loses a real character", "A", true, "", 0},
        {"newline alone", "\n", true, "", 0},
        {"no output", "", true, "Unknown", -1},
        {"cannot start", "", false, "Unknown", -1},
        // 255 characters are read, one is dropped, the rest is cut to 127.
        {"long line", std::string(300, 'x') + "\n", true, std::string(127, 'x'), 0},
    };
    struct Probe {
        const char* command;
        int (*fn)(char*);
    };
    const Probe probes[] = {{"cat /proc/board_type", UPDATE_GetBoardType}, {"cat /proc/uboot_rev", UPDATE_GetUbootRev}};
    for (const Probe& probe : probes) {
        for (const ValueProbeCase& c : cases) {
            SCOPED_TRACE(std::string(probe.command) + ": " + c.name);
            RecordingRunner runner;
            runner.Answer(probe.command, {PipeReply(c)});
            // Declared after the runner, so it is destroyed first and never outlasts the runner it
            // refers to.
            ScopedRunner scoped(runner);
            char value[UPDATE_VERSION_TEXT_SIZE];
            // Leaves no zero byte in the buffer, so the text comparison below also depends on the
            // probe writing its own terminator, on failure too.
            std::fill(std::begin(value), std::end(value), '#');
            EXPECT_EQ(probe.fn(value), c.result);
            EXPECT_EQ(std::string(value), c.value);
            EXPECT_EQ(runner.pipes, std::vector<std::string>{probe.command});
        }
    }
}

struct RootfsCase {
    const char* name;
    std::string cmdline;
    bool started;
    int yaffs2;
    int jffs2;
    int squashfs;
};

TEST(RootfsProbe, NamesTheFileSystemInTheFirst255Characters)
{
    // 249 filler characters plus "yaffs2" make exactly 255, so that name is still seen whole while
    // "jffs2" behind it is not. With 255 fillers all three names fall outside.
    const RootfsCase cases[] = {
        {"yaffs2", "mem=256M root=/dev/mtdblock4 rootfstype=yaffs2 rw\n", true, 0, -1, -1},
        {"jffs2", "root=/dev/mtdblock3 rootfstype=jffs2\n", true, -1, 0, -1},
        {"squashfs", "root=/dev/mtdblock5 rootfstype=squashfs ro", true, -1, -1, 0},
        {"case-sensitive", "rootfstype=YAFFS2 Jffs2 SquashFS\n", true, -1, -1, -1},
        {"ends at character 255", std::string(249, 'x') + "yaffs2 jffs2\n", true, 0, -1, -1},
        {"after character 255", std::string(255, 'x') + "yaffs2 jffs2 squashfs\n", true, -1, -1, -1},
        {"no output", "", true, -1, -1, -1},
        {"cannot start", "", false, -1, -1, -1},
    };
    for (const RootfsCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRunner runner;
        Reply reply;
        reply.output = c.cmdline;
        reply.started = c.started;
        // This one reply has to serve all three probes below.
        runner.Answer("cat /proc/cmdline", {reply});
        ScopedRunner scoped(runner);
        EXPECT_EQ(UPDATE_IsRootfsYaffs2(), c.yaffs2);
        EXPECT_EQ(UPDATE_IsRootfsJffs2(), c.jffs2);
        EXPECT_EQ(UPDATE_IsRootfsSquashfs(), c.squashfs);
        // Nothing is cached: every probe reads the command line again.
        EXPECT_EQ(runner.pipes, std::vector<std::string>(3, "cat /proc/cmdline"));
    }
}

} // namespace
