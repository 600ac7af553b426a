/*
 * Runs the flash writer against an in-memory flash and a recording command runner, and checks the
 * commands it starts, its console output, its result and the bytes left behind. A test selects a
 * board layout, scripts the kernel command line or the tools' exit statuses, lets the flash tools
 * act on the fake devices and then calls the writer. The layout has to be selected before a slot's
 * device is looked up, and the tools have to be hooked up before a write whose result is read
 * back. The environment writer, the run directory and the selected layout are process-wide, so the
 * fixture resets them around each test. Most tests are tables whose rows share one fixture, so
 * state that must not leak from row to row is reset inside the loop.
 */
#include "flash/writer.h"

#include "base/build_config.h"
#include "base/fd.h"
#include "base/log.h"
#include "base/rundir.h"
#include "flash/layout.h"
#include "flash/memflash.h"
#include "flash/tool_double.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using update_test::ExitedWith;
using update_test::Reply;

// The key under which tests script the kernel command line; the answer decides which root file
// system the package writer believes it runs on.
constexpr const char* kCmdline = "cat /proc/cmdline";
constexpr const char* kYaffs2 = "mem=128M console=ttyAMA0,115200 root=/dev/mtdblock5 rootfstype=yaffs2\n";
constexpr const char* kJffs2 = "mem=128M console=ttyAMA0,115200 root=/dev/mtdblock5 rootfstype=jffs2\n";
// A ubifs root matches neither yaffs2 nor jffs2, which selects the branch with the boot loader's
// own tool, the runtime file removal and the volume update.
constexpr const char* kOther = "mem=128M console=ttyAMA0,115200 root=/dev/ubiblock0_0 rootfstype=ubifs\n";
// The package path the expected command lines name, for the fixture's own file.
constexpr const char* kPackage = "/tmp/Program.bin";

// Global because the writer takes a plain function pointer, which cannot carry a fixture's state.
std::vector<std::string> g_envWrites;
// Stands in for the environment writer and reports success with 0, so nothing outside the process
// is changed. Both strings must be non-null, as they are joined into NAME=VALUE.
int RecordEnv(const char* name, const char* value)
{
    g_envWrites.push_back(std::string(name) + "=" + value);
    return 0;
}

// Picks the entry point Write() calls: kPartition is UPDATE_WritePartition, kImage is
// UPDATE_WriteImageFile. On NOR they differ in the target too: for the kernel slot the first
// writes through /dev/mtd0, the second to /dev/mtd4 itself.
enum class Writer { kPartition, kImage };

// Tests that run commands install their own recording runner and clock,
// whose flash tools then do to the in-memory flash what they would do
// (ToolEffects). The writer asks the target device for its size before it
// runs anything: an 8 MiB NOR chip and 1 MiB partitions answer. The package
// is a file of the test's own, in place of kPackage.
class WriterTest : public testing::Test {
protected:
    // Null until a test selects a board. Slot() and Write() dereference it without a check, so the
    // selection comes first and is made with ASSERT_EQ, which ends the test if it fails.
    const BOARD_LAYOUT_S* layout_ = nullptr;
    update_test::MemFlash flash_;
    // Keeps a reference to flash_, so it must stay declared after it: members are built in
    // declaration order and destroyed in reverse.
    update_test::ToolEffects tools_{flash_};
    // A pointer because the redirection is installed in SetUp, once the devices exist. Declared
    // after flash_, it is destroyed first and does not outlive the flash it refers to.
    std::unique_ptr<update_test::ScopedDeviceIo> scopedFlash_;
    update_test::TempDir dir_;
    // Built from dir_, so it has to follow it in the declaration order.
    std::string pkg_ = dir_ / "Program.bin";

    void SetUp() override
    {
        g_envWrites.clear();
        UPDATE_SetEnvWriter(RecordEnv);
        // 8 MiB in erase blocks of 64 KiB: the chip ends at 0x800000 and its last block starts at
        // 0x7f0000, the figures the refusal table works with.
        flash_.AddNor("/dev/mtd0", 8 << 20, 0x10000);
        flash_.AddNandRange("/dev/mtd", 1, 11, 1 << 20);
        flash_.AddNor("/dev/ubi0_0", 1 << 20, 0x10000); // the TV configuration's volume
        scopedFlash_ = std::make_unique<update_test::ScopedDeviceIo>(flash_);
        // 6 MiB holds the largest region a test reads: offset 0x200000 plus length 0x300000 ends
        // at 5 MiB.
        std::string bytes(6 << 20, '\0');
        // Gives neighbouring bytes different values, so that a region taken from a wrong offset
        // does not match on read back. The product is shifted and then cut to a char, which keeps
        // its bits 13 to 20: byte 0 is 0x00 and byte 1 is 0xbb. Those bits are the same whether
        // size_t has 32 or 64 bits.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 2654435761u >> 13);
        update_test::WriteFile(pkg_, bytes);
    }
    // Runs before the members are destroyed, so the in-memory flash is still installed while the
    // process-wide state is put back.
    void TearDown() override
    {
        UPDATE_RemoveRunDir();
        UPDATE_SetEnvWriter(nullptr);
        // The returned layout is dropped; the call is made for its effect on the selection, which
        // the tests change through UPDATE_SelectBoardLayoutFor.
        const BOARD_LAYOUT_S* built = nullptr;
        UPDATE_SelectBoardLayout(&built);
    }

    // Hands out the layout's own pointer, not a copy. The writer tells the configuration slot by
    // that pointer, so a test that passes an equal string from elsewhere takes another branch.
    const char* Slot(PART_SLOT_E slot) const { return layout_->astPart[slot].pszDevice; }
    // The runner's flash tools act on the in-memory flash, whose devices
    // hold nothing the test's package has (all bits clear).
    void Act(update_test::RecordingRunner& runner)
    {
        // std::ref makes the hook call tools_ itself. A stored copy would miss a Corrupt() call
        // made after Act(), which is the order the retry test uses.
        runner.onSpawn = std::ref(tools_);
        // Also wipes what the previous row wrote. The NAND program rows for both root file systems
        // write the same 20 bytes from offset 10, so without this the later one would find its
        // image in place and run no command.
        for (const update_test::FlashDevice* dev : flash_.All())
            flash_.Device(dev->path).Fill(0);
    }
    // Text naming kPackage, naming the fixture's package instead.
    std::string Sub(std::string text) const
    {
        // The search goes on behind the inserted path, so a replacement that itself contained
        // kPackage could not be replaced again and loop for ever.
        for (size_t at = text.find(kPackage); at != std::string::npos; at = text.find(kPackage, at + pkg_.size()))
            text.replace(at, std::strlen(kPackage), pkg_);
        return text;
    }
    std::vector<std::string> Sub(std::vector<std::string> lines) const
    {
        for (std::string& line : lines)
            line = Sub(line);
        return lines;
    }

    // Passes the selected layout's flash type along, so the same call exercises NOR or NAND
    // depending on the board, and returns the writer's result unchanged.
    int Write(Writer writer, const char* device, const char* source, uint32_t offset, uint32_t length,
              uint32_t address)
    {
        const auto fn = writer == Writer::kPartition ? UPDATE_WritePartition : UPDATE_WriteImageFile;
        return fn(device, source, layout_->ulFlashType, offset, length, address);
    }
};

// Every case of the command table, on a NOR board (3), a NAND board (7) and
// the NAND board with a TV configuration partition (6).
TEST_F(WriterTest, ComposesTheToolCommandOfEachCase)
{
    // One row is one write and everything it may cause. RUNDIR in the expected texts stands for
    // the run directory and is filled in by InRunDir(); the package path is filled in by Sub().
    // Rows that expect no shell command and no environment write leave out the last two fields.
    struct Case {
        const char* name;
        uint32_t board;
        Writer writer;
        PART_SLOT_E slot;
        bool copyOfPath; // the slot's path, but not its pointer
        const char* cmdline;
        // Offset and length select the region of the package. The address is a position on the NOR
        // chip: the first row's 0x100000 comes back as -o 1048576, while the 30 in the NAND rows
        // appears in no command.
        uint32_t offset, length, address;
        std::vector<std::string> spawns;
        std::string console;
        std::vector<std::string> shells = {};
        std::vector<std::string> env = {};
    };
    // In the NOR package rows the console's first line names the slot's device, while flashcp is
    // given /dev/mtd0. The configuration rows use odd figures such as 1, 2, 3 to show that an
    // erase passes none of them on, whereas the row with a copied path does write with them.
    const std::vector<Case> cases = {
        {"NOR kernel through the chip at its flash address", 3, Writer::kPartition, PART_KERNEL, false, kOther, 4096,
         1000, 0x100000, {"RUNDIR/busybox flashcp -g 4096 -l 1000 -o 1048576 /tmp/Program.bin /dev/mtd0"},
         "Begin write flash, mtd:/dev/mtd4\n"
         "RUNDIR/busybox flashcp -g 4096 -l 1000 -o 1048576 /tmp/Program.bin /dev/mtd0\n"
         "Write flash over.\n"},
        {"NOR program on yaffs2: the root file system does not matter", 3, Writer::kPartition, PART_PROGRAM, false,
         kYaffs2, 0x200000, 0x300000, 0x400000,
         {"RUNDIR/busybox flashcp -g 2097152 -l 3145728 -o 4194304 /tmp/Program.bin /dev/mtd0"},
         "Begin write flash, mtd:/dev/mtd5\n"
         "RUNDIR/busybox flashcp -g 2097152 -l 3145728 -o 4194304 /tmp/Program.bin /dev/mtd0\n"
         "Write flash over.\n"},
        {"NOR configuration partition is only erased", 3, Writer::kPartition, PART_CONFIG, false, kOther, 1, 2, 3,
         {"RUNDIR/busybox flash_eraseall /dev/mtd3"},
         "Begin write flash, mtd:/dev/mtd3\nRUNDIR/busybox flash_eraseall /dev/mtd3\nWrite flash over.\n"},
        {"NOR configuration path given by another pointer is written", 3, Writer::kPartition, PART_CONFIG, true,
         kOther, 1, 2, 3, {"RUNDIR/busybox flashcp -g 1 -l 2 -o 3 /tmp/Program.bin /dev/mtd0"},
         "Begin write flash, mtd:/dev/mtd3\nRUNDIR/busybox flashcp -g 1 -l 2 -o 3 /tmp/Program.bin /dev/mtd0\n"
         "Write flash over.\n"},
        {"NOR image through its own device", 3, Writer::kImage, PART_KERNEL, false, kOther, 0, 5000, 0,
         {"/bin/busybox flashcp -g 0 -l 5000 -o 0 /tmp/Program.bin /dev/mtd4"},
         "Begin write flash, mtd:/dev/mtd4\n/bin/busybox flashcp -g 0 -l 5000 -o 0 /tmp/Program.bin /dev/mtd4\n"
         "Write flash over.\n"},

        {"NAND boot loader, other root", 7, Writer::kPartition, PART_UBOOT, false, kOther, 2052, 786432, 0,
         {"RUNDIR/busybox flash_eraseall /dev/mtd1", "/usr/sbin/nandwrite_mboot -g 2052 -l 786432 -m /tmp/Program.bin"},
         "Begin write flash, mtd:/dev/mtd1\nRUNDIR/busybox flash_eraseall /dev/mtd1\nMTD_BOOTLOAD\n"
         "/usr/sbin/nandwrite_mboot -g 2052 -l 786432 -m /tmp/Program.bin\nWrite flash over.\n"},
        {"NAND kernel, other root", 7, Writer::kPartition, PART_KERNEL, false, kOther, 10, 20, 30,
         {"RUNDIR/busybox flash_eraseall /dev/mtd4", "/usr/sbin/nandwrite -p /dev/mtd4 -g 10 -l 20 -m /tmp/Program.bin"},
         "Begin write flash, mtd:/dev/mtd4\nRUNDIR/busybox flash_eraseall /dev/mtd4\n"
         "/usr/sbin/nandwrite -p /dev/mtd4 -g 10 -l 20 -m /tmp/Program.bin\nWrite flash over.\n"},
        {"NAND program, other root", 7, Writer::kPartition, PART_PROGRAM, false, kOther, 10, 20, 30,
         {"RUNDIR/busybox flash_eraseall /dev/mtd5", "/usr/sbin/nandwrite -p /dev/mtd5 -g 10 -l 20 -m /tmp/Program.bin"},
         "Begin write flash, mtd:/dev/mtd5\nRUNDIR/busybox flash_eraseall /dev/mtd5\n"
         "/usr/sbin/nandwrite -p /dev/mtd5 -g 10 -l 20 -m /tmp/Program.bin\nWrite flash over.\n"},
        {"NAND configuration, other root: runtime files removed", 7, Writer::kPartition, PART_CONFIG, false, kOther,
         10, 20, 30, {}, "Begin write flash, mtd:/dev/mtd3\nrm -rf /var/runtime/*.\n", {"rm -rf /var/runtime/*"}},
        {"NAND configuration path by another pointer, other root: erased", 7, Writer::kPartition, PART_CONFIG, true,
         kOther, 10, 20, 30, {"RUNDIR/busybox flash_eraseall /dev/mtd3"},
         "Begin write flash, mtd:/dev/mtd3\nRUNDIR/busybox flash_eraseall /dev/mtd3\nWrite flash over.\n"},

        {"NAND program, yaffs2", 7, Writer::kPartition, PART_PROGRAM, false, kYaffs2, 10, 20, 30,
         {"RUNDIR/busybox flash_eraseall /dev/mtd5", "/usr/sbin/nandwrite -o /dev/mtd5 -g 10 -l 20 -m /tmp/Program.bin"},
         "Begin write flash, mtd:/dev/mtd5\nRUNDIR/busybox flash_eraseall /dev/mtd5\nMTD_PROGRAM\n"
         "/usr/sbin/nandwrite -o /dev/mtd5 -g 10 -l 20 -m /tmp/Program.bin\nWrite flash over.\n"},
        {"NAND web, yaffs2", 7, Writer::kPartition, PART_WEB, false, kYaffs2, 10, 20, 30,
         {"RUNDIR/busybox flash_eraseall /dev/mtd6", "/usr/sbin/nandwrite -o /dev/mtd6 -g 10 -l 20 -m /tmp/Program.bin"},
         "Begin write flash, mtd:/dev/mtd6\nRUNDIR/busybox flash_eraseall /dev/mtd6\nMTD_PROGRAM\n"
         "/usr/sbin/nandwrite -o /dev/mtd6 -g 10 -l 20 -m /tmp/Program.bin\nWrite flash over.\n"},
        {"NAND kernel, yaffs2", 7, Writer::kPartition, PART_KERNEL, false, kYaffs2, 10, 20, 30,
         {"RUNDIR/busybox flash_eraseall /dev/mtd4", "/usr/sbin/nandwrite -p /dev/mtd4 -g 10 -l 20 -m /tmp/Program.bin"},
         "Begin write flash, mtd:/dev/mtd4\nRUNDIR/busybox flash_eraseall /dev/mtd4\n"
         "/usr/sbin/nandwrite -p /dev/mtd4 -g 10 -l 20 -m /tmp/Program.bin\nWrite flash over.\n"},
        {"NAND boot loader, yaffs2", 7, Writer::kPartition, PART_UBOOT, false, kYaffs2, 10, 20, 30,
         {"RUNDIR/busybox flash_eraseall /dev/mtd1", "/usr/sbin/nandwrite -p /dev/mtd1 -g 10 -l 20 -m /tmp/Program.bin"},
         "Begin write flash, mtd:/dev/mtd1\nRUNDIR/busybox flash_eraseall /dev/mtd1\n"
         "/usr/sbin/nandwrite -p /dev/mtd1 -g 10 -l 20 -m /tmp/Program.bin\nWrite flash over.\n"},
        {"NAND configuration, yaffs2: erased", 7, Writer::kPartition, PART_CONFIG, false, kYaffs2, 10, 20, 30,
         {"RUNDIR/busybox flash_eraseall /dev/mtd3"},
         "Begin write flash, mtd:/dev/mtd3\nRUNDIR/busybox flash_eraseall /dev/mtd3\nWrite flash over.\n"},
        {"NAND boot loader, jffs2", 7, Writer::kPartition, PART_UBOOT, false, kJffs2, 10, 20, 30,
         {"RUNDIR/busybox flash_eraseall /dev/mtd1", "/usr/sbin/nandwrite -p /dev/mtd1 -g 10 -l 20 -m /tmp/Program.bin"},
         "Begin write flash, mtd:/dev/mtd1\nRUNDIR/busybox flash_eraseall /dev/mtd1\n"
         "/usr/sbin/nandwrite -p /dev/mtd1 -g 10 -l 20 -m /tmp/Program.bin\nWrite flash over.\n"},
        {"NAND configuration, jffs2: erased", 7, Writer::kPartition, PART_CONFIG, false, kJffs2, 10, 20, 30,
         {"RUNDIR/busybox flash_eraseall /dev/mtd3"},
         "Begin write flash, mtd:/dev/mtd3\nRUNDIR/busybox flash_eraseall /dev/mtd3\nWrite flash over.\n"},

        {"NAND TV configuration, other root: sync_mmap set", 6, Writer::kPartition, PART_TVCONFIG, false, kOther, 100,
         2000, 0,
         {"RUNDIR/busybox flash_eraseall /dev/mtd9",
          "/usr/sbin/ubiupdatevol /dev/ubi0_0 --skip 100 -s 2000 /tmp/Program.bin"},
         "Begin write flash, mtd:/dev/mtd9\nRUNDIR/busybox flash_eraseall /dev/mtd9\nMTD_BOOTLOAD\n"
         "/usr/sbin/ubiupdatevol /dev/ubi0_0 --skip 100 -s 2000 /tmp/Program.bin\nWrite flash over.\n",
         {}, {"sync_mmap=1"}},
        {"NAND TV configuration, yaffs2", 6, Writer::kPartition, PART_TVCONFIG, false, kYaffs2, 100, 2000, 0,
         {"RUNDIR/busybox flash_eraseall /dev/mtd9",
          "/usr/sbin/nandwrite -p /dev/mtd9 -g 100 -l 2000 -m /tmp/Program.bin"},
         "Begin write flash, mtd:/dev/mtd9\nRUNDIR/busybox flash_eraseall /dev/mtd9\n"
         "/usr/sbin/nandwrite -p /dev/mtd9 -g 100 -l 2000 -m /tmp/Program.bin\nWrite flash over.\n"},

        {"NAND image of the program: -o whatever the root", 7, Writer::kImage, PART_PROGRAM, false, kOther, 0, 5000, 0,
         {"/bin/busybox flash_eraseall /dev/mtd5", "/usr/sbin/nandwrite -o /dev/mtd5 -g 0 -l 5000 -m /tmp/Program.bin"},
         "Begin write flash, mtd:/dev/mtd5\n/bin/busybox flash_eraseall /dev/mtd5\n"
         "/usr/sbin/nandwrite -o /dev/mtd5 -g 0 -l 5000 -m /tmp/Program.bin\nWrite flash over.\n"},
        {"NAND image of the web partition", 7, Writer::kImage, PART_WEB, false, kOther, 0, 5000, 0,
         {"/bin/busybox flash_eraseall /dev/mtd6", "/usr/sbin/nandwrite -o /dev/mtd6 -g 0 -l 5000 -m /tmp/Program.bin"},
         "Begin write flash, mtd:/dev/mtd6\n/bin/busybox flash_eraseall /dev/mtd6\n"
         "/usr/sbin/nandwrite -o /dev/mtd6 -g 0 -l 5000 -m /tmp/Program.bin\nWrite flash over.\n"},
        {"NAND image of the boot loader: no boot tool", 7, Writer::kImage, PART_UBOOT, false, kOther, 0, 5000, 0,
         {"/bin/busybox flash_eraseall /dev/mtd1", "/usr/sbin/nandwrite -p /dev/mtd1 -g 0 -l 5000 -m /tmp/Program.bin"},
         "Begin write flash, mtd:/dev/mtd1\n/bin/busybox flash_eraseall /dev/mtd1\n"
         "/usr/sbin/nandwrite -p /dev/mtd1 -g 0 -l 5000 -m /tmp/Program.bin\nWrite flash over.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new runner and clock for each row, so the recorded commands and pauses belong to that
        // row alone. Each is declared before the scope object that installs it and so outlives it.
        update_test::RecordingRunner runner;
        update_test::ScopedRunner scoped(runner);
        update_test::FakeClock clock;
        update_test::ScopedClock scopedClock(clock);
        ASSERT_EQ(UPDATE_SelectBoardLayoutFor(c.board, &layout_), 0);
        runner.AnswerOutput(kCmdline, c.cmdline);
        // SetUp runs once for the whole table, so the list has to be emptied here as well, or the
        // sync_mmap row's entry would show up in the rows after it.
        g_envWrites.clear();
        // Same characters at another address. On NAND with another root, the slot's own pointer
        // makes the writer remove the runtime files, and this copy makes it erase /dev/mtd3. The
        // string must live until the write has returned.
        const std::string copy = Slot(c.slot);
        const char* device = c.copyOfPath ? copy.c_str() : Slot(c.slot);

        Act(runner);

        // Capture starts just before the write and ends right after it, so the exact comparison of
        // the console text sees the writer's lines and not those of the test framework.
        update_test::StdoutCapture console;
        const int result = Write(c.writer, device, pkg_.c_str(), c.offset, c.length, c.address);
        const std::string out = console.Take();

        EXPECT_EQ(result, 0);
        // Compares the whole list, so an extra command, a missing one or a write ahead of its
        // erase fails the row.
        EXPECT_EQ(runner.spawns, update_test::InRunDir(Sub(c.spawns)));
        EXPECT_EQ(out, update_test::InRunDir(Sub(c.console)));
        EXPECT_EQ(runner.shells, c.shells);
        EXPECT_EQ(g_envWrites, c.env);
        // The package writer probes the root file system on every write, the image writer never.
        EXPECT_EQ(runner.pipes.size(), c.writer == Writer::kPartition ? 3u : 0u);
        // A write that succeeds at the first attempt must not pause; the one-second waits belong
        // to retries.
        EXPECT_TRUE(clock.sleeps.empty());
    }
}

// A failed attempt is a tool that fails, or one that succeeds over wrong
// bytes: the partition read back does not hold the image. A NAND partition
// is erased again before the attempt after a wrong one (its pages cannot be
// written twice); flashcp erases its own blocks.
TEST_F(WriterTest, RetriesAFailedWriteTenTimesOneSecondApart)
{
    // The counts are for the whole call, all attempts together. The messages are fragments that
    // must occur somewhere in the output, not the full text.
    struct Case {
        const char* name;
        uint32_t board;
        const char* failing; // prefix of the write command that fails
        // Handed out to the matching commands in order. A list shorter than the number of attempts
        // keeps serving: the single failing reply covers all ten.
        std::vector<Reply> replies;
        unsigned wrong;      // successful writes that land a wrong byte first
        size_t writes;       // write commands started
        size_t erases;       // NAND erases
        size_t pauses;
        int result;
        std::vector<std::string> messages;
    };
    Reply fail;
    fail.waitStatuses = {ExitedWith(1)};
    const Reply ok; // exits with 0
    // Ten attempts have nine pauses, since none follows the last, and the number in the messages
    // counts from 0, so the tenth is [9]. A NAND tool that exits with an error is retried on the
    // one erase already made. Wrong bytes cost an erase for each new attempt: two wrong writes and
    // a good one give 3 writes, 3 erases and 2 pauses.
    const std::vector<Case> cases = {
        {"NOR write always fails", 3, "RUNDIR/busybox flashcp", {fail}, 0, 10, 0, 9, -1,
         {"NOR flash write failed[0] error [1]\n", "NOR flash write failed[9] error [1]\n",
          "NOR flash write final failed.\n"}},
        {"NAND write always fails", 7, "/usr/sbin/nandwrite", {fail}, 0, 10, 1, 9, -1,
         {"NAND flash write failed[0].\n", "NAND flash write failed[9].\n", "NAND flash write final failed.\n"}},
        {"NOR write succeeds at the third attempt", 3, "RUNDIR/busybox flashcp", {fail, fail, ok}, 0, 3, 0, 2, 0,
         {"NOR flash write failed[1] error [1]\n", "Write flash over.\n"}},
        {"NAND write succeeds at the third attempt", 7, "/usr/sbin/nandwrite", {fail, fail, ok}, 0, 3, 1, 2, 0,
         {"NAND flash write failed[1].\n", "Write flash over.\n"}},
        {"NAND write lands wrong bytes twice", 7, "/usr/sbin/nandwrite", {ok}, 2, 3, 3, 2, 0,
         {"/dev/mtd4 does not hold its image: it differs at 0x63\nNAND flash write failed[0].\n"
          "RUNDIR/busybox flash_eraseall /dev/mtd4\n",
          "NAND flash write failed[1].\n", "Write flash over.\n"}},
        {"NAND write always lands wrong bytes", 7, "/usr/sbin/nandwrite", {ok}, 10, 10, 10, 9, -1,
         {"/dev/mtd4 does not hold its image: it differs at 0x63\nNAND flash write failed[9].\n"
          "NAND flash write final failed.\n"}},
        {"NOR write lands wrong bytes once", 3, "RUNDIR/busybox flashcp", {ok}, 1, 2, 0, 1, 0,
         {"/dev/mtd4 does not hold its image: /dev/mtd0 differs at 0x63\nNOR flash write failed[0] error [0]\n",
          "Write flash over.\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        update_test::RecordingRunner runner;
        update_test::ScopedRunner scoped(runner);
        update_test::FakeClock clock;
        update_test::ScopedClock scopedClock(clock);
        ASSERT_EQ(UPDATE_SelectBoardLayoutFor(c.board, &layout_), 0);
        Act(runner);
        // The expanded prefix is used twice, to script the replies and later to count the
        // attempts, so both refer to the same commands.
        const std::string failing = update_test::InRunDir(c.failing);
        runner.Answer(failing, c.replies);
        // Byte 99 is the last of the 100-byte image, hence "differs at 0x63" in the messages. The
        // device is where the bytes land: the whole chip for NOR, the kernel partition for NAND.
        // Setting it in each row, even to 0 times, replaces any count left over from an earlier
        // row.
        tools_.Corrupt(c.board == 3 ? "/dev/mtd0" : "/dev/mtd4", c.wrong, 99);

        update_test::StdoutCapture console;
        // No kernel command line is scripted, because the kernel slot is written with the same
        // nandwrite -p on each root file system the command table tries for it.
        const int result = UPDATE_WritePartition(Slot(PART_KERNEL), pkg_.c_str(), layout_->ulFlashType, 0, 100, 0);
        const std::string out = console.Take();

        EXPECT_EQ(result, c.result);
        size_t writes = 0;
        size_t erases = 0;
        const std::string erase = update_test::InRunDir("RUNDIR/busybox flash_eraseall");
        for (const std::string& cmd : runner.spawns) {
            // rfind with position 0 looks at the start of the string alone, so this counts the
            // commands that begin with the prefix.
            writes += cmd.rfind(failing, 0) == 0;
            erases += cmd.rfind(erase, 0) == 0;
        }
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(erases, c.erases);
        // With parentheses this is a list of c.pauses ones, a one-second sleep for each pause.
        // Braces would make it a list of two numbers.
        EXPECT_EQ(clock.sleeps, std::vector<unsigned>(c.pauses, 1));
        for (const std::string& message : c.messages)
            EXPECT_NE(out.find(update_test::InRunDir(message)), std::string::npos) << message << "\nin:\n" << out;
    }
}

// The erase runs once, and its failure ends the write: no nandwrite, no pause, no second attempt.
// The tool's exit status is handed back as the result, so callers can see values other than 0 and
// -1.
TEST_F(WriterTest, AFailedNandEraseIsNotRepeatedAndGivesItsStatus)
{
    update_test::RecordingRunner runner;
    update_test::ScopedRunner scoped(runner);
    update_test::FakeClock clock;
    update_test::ScopedClock scopedClock(clock);
    ASSERT_EQ(UPDATE_SelectBoardLayoutFor(7, &layout_), 0);
    // Matches by prefix without the device, so whichever partition the writer erases would get
    // status 2.
    runner.AnswerStatus(update_test::InRunDir("RUNDIR/busybox flash_eraseall"), 2);
    update_test::TempDir dir;
    ASSERT_EQ(UPDATE_OpenLog((dir / "update.log").c_str()), 0);

    update_test::StdoutCapture console;
    const int result = UPDATE_WritePartition(Slot(PART_PROGRAM), pkg_.c_str(), layout_->ulFlashType, 0, 100, 0);
    const std::string out = console.Take();
    // Closed before the file is read back, so that its contents are complete, and before the
    // directory holding it is removed.
    UPDATE_CloseLog();

    EXPECT_EQ(result, 2);
    EXPECT_EQ(runner.spawns, update_test::InRunDir(std::vector<std::string>{"RUNDIR/busybox flash_eraseall /dev/mtd5"}));
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(out, update_test::InRunDir(
                       "Begin write flash, mtd:/dev/mtd5\nRUNDIR/busybox flash_eraseall /dev/mtd5\nErase flash failed.\n"));
    const std::string log = update_test::ReadFile(dir / "update.log");
    // The status appears in the log line; the console line above says only that the erase failed.
    EXPECT_NE(log.find("Erase flash failed, err=2\n"), std::string::npos) << log;
}

// A write that could not run to its end is refused before its first
// command: nothing is erased. UPDATE_PlanWrite says the same without
// running anything, and passes what the writer would run.
TEST_F(WriterTest, RefusesBeforeTheEraseWhatCannotRunToItsEnd)
{
    // Each row goes through both the plan and the write, and both must give the same verdict and
    // the same message.
    struct Case {
        const char* name;
        uint32_t board;
        Writer writer;
        PART_SLOT_E slot;
        std::string source;
        uint32_t offset, length, address;
        std::string message; // empty: the write can run
        bool chipWithoutInfo = false; // the NOR chip does not answer MEMGETINFO
    };
    // 5 characters of "/tmp/" and 59 more make 64, one above the limit of 63.
    const std::string longPath = "/tmp/" + std::string(59, 'p'); // 64 characters: one word too long
    // Fills the path up to exactly 63 characters, the 1 being the slash: a directory path of 20
    // characters gets a name of 42. The subtraction is unsigned, so the directory path has to be
    // shorter than 62 characters for a usable name to remain.
    const std::string path63 = dir_ / std::string(63 - dir_.path().size() - 1, 'p');
    // This row's write really runs, so the file must exist and hold at least the 100 bytes it asks
    // for.
    update_test::WriteFile(path63, std::string(4096, 'x'));
    const std::string longRefusal = "Refuse to write flash: \"" + longPath +
                                    "\" is 64 characters, more than the 63 the command runner takes in one word\n";
    // NOR bounds count whole erase blocks. At 0x7f0000, 0x10000 bytes end at 0x800000 and fit; one
    // byte more rounds up to 0x810000. 0xffff0000 plus 0x20000 is 0x100010000, which cut to 32
    // bits would be 0x10000 and seem to fit. The NOR image row is rounded by its own device's 128
    // KiB blocks, from 0x100001 to 0x120000. NAND compares the length with the partition size, and
    // the package offset does not count.
    const std::vector<Case> cases = {
        {"NOR source with a blank", 3, Writer::kPartition, PART_KERNEL, "/tmp/my update/Program.bin", 0, 100, 0,
         "Refuse to write flash: \"/tmp/my update/Program.bin\" contains a blank or tab and cannot be passed to the "
         "flash tool\n"},
        {"NAND source with a tab", 7, Writer::kPartition, PART_KERNEL, "/tmp/my\tupdate/Program.bin", 0, 100, 0,
         "Refuse to write flash: \"/tmp/my\\tupdate/Program.bin\" contains a blank or tab and cannot be passed to "
         "the flash tool\n"},
        {"NAND image with a blank", 7, Writer::kImage, PART_KERNEL, "/tmp/my update/uImage", 0, 100, 0,
         "Refuse to write flash: \"/tmp/my update/uImage\" contains a blank or tab and cannot be passed to the "
         "flash tool\n"},
        {"NOR source word too long for the runner", 3, Writer::kPartition, PART_KERNEL, longPath, 0, 100, 0,
         longRefusal},
        {"NAND source word too long: not even the erase runs", 7, Writer::kPartition, PART_KERNEL, longPath, 0, 100,
         0, longRefusal},
        {"NAND source of 63 characters", 7, Writer::kPartition, PART_KERNEL, path63, 0, 100, 0, ""},
        {"NOR length 0 would copy the whole source", 3, Writer::kPartition, PART_KERNEL, pkg_, 4096, 0, 0,
         "Refuse to write flash: nothing to write to /dev/mtd4 (length 0)\n"},
        {"NAND length 0", 7, Writer::kPartition, PART_PROGRAM, pkg_, 4096, 0, 0,
         "Refuse to write flash: nothing to write to /dev/mtd5 (length 0)\n"},
        {"NOR last block of the chip", 3, Writer::kPartition, PART_KERNEL, pkg_, 0, 0x10000, 0x7f0000, ""},
        {"NOR one byte more needs a block past the chip", 3, Writer::kPartition, PART_KERNEL, pkg_, 0, 0x10001,
         0x7f0000,
         "Refuse to write flash: 65537 bytes at flash address 0x7f0000, erased in whole blocks up to 0x810000, reach "
         "past the end of /dev/mtd0 (0x800000 bytes)\n"},
        {"NOR address past 4 GiB with the blocks", 3, Writer::kPartition, PART_KERNEL, pkg_, 0, 0x20000,
         0xffff0000,
         "Refuse to write flash: 131072 bytes at flash address 0xffff0000, erased in whole blocks up to 0x100010000, "
         "reach past the end of /dev/mtd0 (0x800000 bytes)\n"},
        {"NOR image bounded by its own device", 3, Writer::kImage, PART_KERNEL, pkg_, 0, (1 << 20) + 1, 0,
         "Refuse to write flash: 1048577 bytes at flash address 0x0, erased in whole blocks up to 0x120000, reach past "
         "the end of /dev/mtd4 (0x100000 bytes)\n"},
        {"NAND partition filled exactly", 7, Writer::kPartition, PART_PROGRAM, pkg_, 4096, 1 << 20, 0, ""},
        {"NAND one byte more than the partition", 7, Writer::kPartition, PART_PROGRAM, pkg_, 4096, (1 << 20) + 1,
         0, "Refuse to write flash: 1048577 bytes do not fit /dev/mtd5 (1048576 bytes)\n"},
        {"NAND configuration is only erased: no length needed", 7, Writer::kPartition, PART_CONFIG, longPath, 0, 0, 0,
         ""},
        {"a chip that is no flash", 3, Writer::kPartition, PART_KERNEL, pkg_, 4096, 100, 0,
         "Refuse to write flash: cannot read the size of /dev/mtd0 (error Inappropriate ioctl for device)\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(UPDATE_SelectBoardLayoutFor(c.board, &layout_), 0);
        // Written for each row, back to 0 as well, because the device lives through the whole
        // table and would otherwise keep the fault.
        flash_.Device("/dev/mtd0").faults.infoErrno = c.chipWithoutInfo ? ENOTTY : 0;
        // The plan goes first, then the real write, each with its own runner, so a command started
        // while planning cannot be mistaken for one of the write.
        for (const bool justCheck : {true, false}) {
            update_test::RecordingRunner runner;
            update_test::ScopedRunner scoped(runner);
            update_test::FakeClock clock;
            update_test::ScopedClock scopedClock(clock);
            // With yaffs2 the configuration row is a spawned flash_eraseall. With another root it
            // would be a shell command, spawns would stay empty and the check for a started
            // command would fail.
            runner.AnswerOutput(kCmdline, kYaffs2);
            Act(runner);

            update_test::StdoutCapture console;
            UPDATE_WRITE_PLAN_S plan;
            const int result =
                justCheck ? UPDATE_PlanWrite(c.writer == Writer::kImage, Slot(c.slot), c.source.c_str(),
                                             layout_->ulFlashType, c.offset, c.length, c.address, &plan)
                          : Write(c.writer, Slot(c.slot), c.source.c_str(), c.offset, c.length, c.address);
            const std::string out = console.Take();

            if (c.message.empty()) {
                EXPECT_EQ(result, 0) << out;
                // Reads both ways: a plan must have started nothing, and a real write must have
                // started something.
                EXPECT_EQ(runner.spawns.empty(), justCheck) << out;
                EXPECT_EQ(out.find("Refuse"), std::string::npos) << out;
            } else {
                EXPECT_EQ(result, -1);
                EXPECT_TRUE(runner.spawns.empty()) << "nothing is erased or written";
                EXPECT_TRUE(runner.shells.empty());
                // The writer prints its opening line before it refuses; the plan prints the
                // refusal alone.
                const std::string begin = justCheck ? "" : std::string("Begin write flash, mtd:") + Slot(c.slot) + "\n";
                EXPECT_EQ(out, begin + c.message);
            }
            // Holds after refusals and successes alike: each device opened to ask its size or read
            // it back has been closed again.
            EXPECT_EQ(flash_.OpenCount(), 0u);
        }
    }
}

// Before its first command the writer compares the partition with what the
// write would leave: equal, it is left as it is, with a line saying so.
// Anything else is written: a stray byte in the tail, a configuration
// clear, a TV configuration volume, a plan that says the write must run.
TEST_F(WriterTest, LeavesAPartitionThatHoldsWhatTheWriteWouldLeave)
{
    // Each row writes once, may then disturb a byte, and writes again with the same plan; left
    // tells whether the second run must do nothing. It comes last without a default, so rows spell
    // out the fields before it.
    struct Case {
        const char* name;
        uint32_t board;
        PART_SLOT_E slot;
        const char* cmdline;
        uint32_t offset, length, address;
        const char* dirty = nullptr; // a device with a byte changed after the first write
        uint64_t dirtyAt = 0;
        bool mustWrite = false;      // the plan says the write runs
        bool left;
    };
    // On NAND the rest of the partition counts, up to its last byte at (1 << 20) - 1. On NOR the
    // comparison ends with the last erase block touched: 0x100000 plus 100000 is 0x1186a0, rounded
    // up to 0x120000. So a change at 0x11ffff forces a write, and one at 0x120000 does not.
    const std::vector<Case> cases = {
        {"NAND kernel", 7, PART_KERNEL, kOther, 4096, 300000, 0, nullptr, 0, false, true},
        {"NAND kernel, a byte of the tail not erased", 7, PART_KERNEL, kOther, 4096, 300000, 0, "/dev/mtd4",
         (1 << 20) - 1, false, false},
        {"NAND kernel, a byte of the image changed", 7, PART_KERNEL, kOther, 4096, 300000, 0, "/dev/mtd4", 200000,
         false, false},
        {"NAND kernel, the plan marks it changed by the run", 7, PART_KERNEL, kOther, 4096, 300000, 0, nullptr, 0,
         true, false},
        {"NOR kernel through the chip", 3, PART_KERNEL, kOther, 4096, 100000, 0x100000, nullptr, 0, false, true},
        {"NOR kernel, a byte of its last erase block's tail", 3, PART_KERNEL, kOther, 4096, 100000, 0x100000,
         "/dev/mtd0", 0x11ffff, false, false},
        {"NOR kernel, the block after it does not count", 3, PART_KERNEL, kOther, 4096, 100000, 0x100000,
         "/dev/mtd0", 0x120000, false, true},
        {"NAND configuration clear", 7, PART_CONFIG, kYaffs2, 0, 0, 0, nullptr, 0, false, false},
        {"NAND TV configuration volume", 6, PART_TVCONFIG, kOther, 4096, 3000, 0, nullptr, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(UPDATE_SelectBoardLayoutFor(c.board, &layout_), 0);
        update_test::RecordingRunner runner;
        update_test::ScopedRunner scoped(runner);
        update_test::FakeClock clock;
        update_test::ScopedClock scopedClock(clock);
        runner.AnswerOutput(kCmdline, c.cmdline);
        Act(runner);
        UPDATE_WRITE_PLAN_S plan;
        ASSERT_EQ(UPDATE_PlanWrite(false, Slot(c.slot), pkg_.c_str(), layout_->ulFlashType, c.offset, c.length,
                                   c.address, &plan), 0);
        // Used in the line that reports a partition left as it is, which is checked word for word
        // below.
        plan.pszLabel = "uImage";
        // Can only withdraw the permission to skip: where the plan already denies it, it stays
        // denied.
        plan.bMaySkip = plan.bMaySkip && !c.mustWrite;
        const base::UniqueFd source = base::OpenFile(pkg_.c_str(), O_RDONLY);
        UPDATE_FLASH_IMAGE_S image;
        // The image borrows the descriptor; source keeps ownership and stays open until the end of
        // the iteration, which covers both runs.
        image.iFd = source.Get();
        image.ullFileOffset = c.offset;
        // The first run has to write, since Act() has filled the devices with zeros, and so leaves
        // what the second run will compare with.
        ASSERT_EQ(UPDATE_RunWrite(&plan, &image), 0);
        // Flipping one bit changes the byte whatever it held, erased or part of the image.
        if (c.dirty != nullptr)
            flash_.Device(c.dirty).data[c.dirtyAt] ^= 0x01;
        // The runner still holds the commands of the first run, so the second is judged by the
        // growth of this sum. Shell commands are included, so work done that way would be noticed
        // too.
        const size_t before = runner.spawns.size() + runner.shells.size();

        update_test::StdoutCapture console;
        EXPECT_EQ(UPDATE_RunWrite(&plan, &image), 0);
        const std::string out = console.Take();

        const std::string leftLine = std::string(Slot(c.slot)) + " already holds uImage: left as it is\n";
        if (c.left) {
            // The exact text shows that a skipped write prints neither a command nor the closing
            // "Write flash over." line.
            EXPECT_EQ(out, "Begin write flash, mtd:" + std::string(Slot(c.slot)) + "\n" + leftLine);
            EXPECT_EQ(runner.spawns.size() + runner.shells.size(), before) << "no erase, no write";
        } else {
            EXPECT_EQ(out.find(leftLine), std::string::npos) << out;
            EXPECT_GT(runner.spawns.size() + runner.shells.size(), before);
            EXPECT_NE(out.find("Write flash over.\n"), std::string::npos) << out;
        }
        EXPECT_EQ(flash_.OpenCount(), 0u);
    }
}

// The configuration partition stays erased: an erase that exits 0 but
// leaves it as it was fails the write (it is not repeated).
TEST_F(WriterTest, AConfigurationClearThatLeavesDataFails)
{
    // Act() is deliberately absent: without the hook the spawned erase exits with 0 and changes
    // nothing in the flash.
    update_test::RecordingRunner runner;
    update_test::ScopedRunner scoped(runner);
    update_test::FakeClock clock;
    update_test::ScopedClock scopedClock(clock);
    ASSERT_EQ(UPDATE_SelectBoardLayoutFor(7, &layout_), 0);
    // With yaffs2 and the slot's own pointer the configuration is cleared by flash_eraseall; with
    // another root the runtime files would be removed instead and no partition checked.
    runner.AnswerOutput(kCmdline, kYaffs2);
    flash_.Device("/dev/mtd3").data[0x4242] = 0; // the tool below erases nothing

    update_test::StdoutCapture console;
    // The tool itself reported success, so there is no exit status to hand back and the failed
    // check gives -1.
    EXPECT_EQ(UPDATE_WritePartition(Slot(PART_CONFIG), pkg_.c_str(), layout_->ulFlashType, 0, 0, 0), -1);
    const std::string out = console.Take();

    EXPECT_EQ(runner.spawns, update_test::InRunDir(std::vector<std::string>{"RUNDIR/busybox flash_eraseall /dev/mtd3"}));
    EXPECT_EQ(out, update_test::InRunDir("Begin write flash, mtd:/dev/mtd3\nRUNDIR/busybox flash_eraseall /dev/mtd3\n"
                                         "/dev/mtd3 is not erased: it differs at 0x4242\nErase flash failed.\n"));
}

// The list serves as a count: the collectors are killed by index from 0 up, and the names in
// /proc/mtd play no part.
TEST_F(WriterTest, StopsTheGarbageCollectorOfEveryListedMtdDevice)
{
    update_test::RecordingRunner runner;
    update_test::ScopedRunner scoped(runner);
    // A second in-memory device set takes the place of the fixture's for this test, since
    // /proc/mtd is read through the same device interface.
    update_test::MemFlash files;
    update_test::ScopedDeviceIo scopedIo(files);
    // Five lines but four devices: the heading must not be counted, or a fifth command for mtd4
    // would follow.
    files.AddFile("/proc/mtd", "dev:    size   erasesize  name\n"
                               "mtd0: 00c0000 00020000 \"uboot\"\n"
                               "mtd1: 0080000 00020000 \"env\"\n"
                               "mtd2: 0a00000 00020000 \"config\"\n"
                               "mtd3: 0800000 00020000 \"kernel\"\n");
    EXPECT_EQ(UPDATE_CountMtdDevices(), 4);

    update_test::StdoutCapture console;
    UPDATE_KillJffs2Gc();
    const std::string out = console.Take();

    EXPECT_EQ(runner.shells, (std::vector<std::string>{"killall -9 jffs2_gcd_mtd0", "killall -9 jffs2_gcd_mtd1",
                                                         "killall -9 jffs2_gcd_mtd2", "killall -9 jffs2_gcd_mtd3"}));
    EXPECT_EQ(out, "kill cmd killall -9 jffs2_gcd_mtd0\nkill cmd killall -9 jffs2_gcd_mtd1\n"
                   "kill cmd killall -9 jffs2_gcd_mtd2\nkill cmd killall -9 jffs2_gcd_mtd3\n");
    // The list has been read by the count and by the kill, and both must have closed it.
    EXPECT_EQ(files.OpenCount(), 0u);
}

// A list that cannot be opened counts as no devices: the error is printed and no kill command is
// run.
TEST_F(WriterTest, WithoutAnMtdListNothingIsKilled)
{
    update_test::RecordingRunner runner;
    update_test::ScopedRunner scoped(runner);
    update_test::MemFlash files;
    update_test::ScopedDeviceIo scopedIo(files);
    // Makes the open fail as for a file that does not exist, which gives the error text expected
    // below.
    files.AddMissing("/proc/mtd");

    update_test::StdoutCapture console;
    UPDATE_KillJffs2Gc();
    const std::string out = console.Take();

    EXPECT_TRUE(runner.shells.empty());
    EXPECT_EQ(out, "Failed to open No such file or directory\n");
}

} // namespace
