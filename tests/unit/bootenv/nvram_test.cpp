/*
 * Tests reading and writing boot variables through the parameter device, with RecorderDev standing
 * in for it. A request record is built by Record, passed to one of the calls, and the outcome is
 * read from the return code, the record, the console, the update log and the device's counters.
 * ScopedDeviceIo must be alive during the calls, since it puts the test's device in place.
 */
#include "bootenv/nvram.h"

#include "base/log.h"
#include "recorder_dev.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace update_test;

// Zeroing first leaves a terminator after text shorter than its field; longer text is cut at the
// field's size.
NVRAM_PARA_S Record(const std::string& name, const std::string& value = "")
{
    NVRAM_PARA_S para;
    std::memset(&para, 0, sizeof(para));
    std::memcpy(para.szName, name.data(), std::min(name.size(), sizeof(para.szName)));
    std::memcpy(para.szValue, value.data(), std::min(value.size(), sizeof(para.szValue)));
    return para;
}

TEST(Nvram, ReadsAndWritesWholeFieldsAndClosesTheDevice)
{
    RecorderDev dev;
    ScopedDeviceIo scoped(dev);
    // The longest name and value accepted; one character more of either is refused in the last
    // test.
    const std::string name63(63, 'n');
    const std::string value1023(1023, 'v');

    NVRAM_PARA_S set = Record(name63, value1023);
    EXPECT_EQ(UPDATE_SetNvram(&set), 0);
    EXPECT_EQ(dev.vars[name63], value1023);
    // The value starts empty, so the text found afterwards must have come from the device.
    NVRAM_PARA_S get = Record(name63);
    EXPECT_EQ(UPDATE_GetNvram(&get), 0);
    EXPECT_EQ(std::string(get.szValue), value1023);

    NVRAM_PARA_S flag = Record("sync_mmap", "1");
    EXPECT_EQ(SetEnvToFlash(&flag), 0);
    EXPECT_EQ(UPDATE_SetBootVariable("sync_mmap", "0"), 0);
    EXPECT_EQ(dev.nvramWrites, (std::vector<std::string>{name63 + "=" + value1023, "sync_mmap=1", "sync_mmap=0"}));
    // One open for each of the four calls, and each is closed again.
    EXPECT_EQ(dev.nvramOpens, 4);
    EXPECT_EQ(dev.nvramOpen, 0);
}

TEST(Nvram, FailuresAreReportedAndReturnTheirCodes)
{
    TempDir dir;
    const struct {
        const char* name;
        bool missing, refuseGet, refuseSet;
        // The same fault gives -2 from UPDATE_GetNvram and UPDATE_SetNvram but -1 from
        // SetEnvToFlash.
        int get, set, setEnv;
        std::string console; // of the three calls in turn
        std::string log;     // what reached the update log
    } cases[] = {
        {"no device", true, false, false, -2, -2, -1,
         "open /dev/hal_nvram\nopen /dev/hal_nvram\nopen /dev/hal_nvram failed in SetEnvToFlash at line ",
         "]open /dev/hal_nvram\n"},
        {"requests refused", false, true, true, -2, -2, -1,
         "Failed to get nvram value of slave_bootcmd, errno(Input/output error)\n"
         "Failed to set nvram value(x) of slave_bootcmd, errno(Input/output error)\n"
         "Failed to set nvram value(x) of slave_bootcmd, errno(Input/output error)\n",
         "]Failed to set nvram value(x) of slave_bootcmd, errno(Input/output error)\n"},
        {"name not held", false, false, false, -2, 0, 0,
         "Failed to get nvram value of slave_bootcmd, errno(No such file or directory)\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderDev dev;
        ScopedDeviceIo scoped(dev);
        dev.nvramMissing = c.missing;
        dev.refuseGet = c.refuseGet;
        dev.refuseSet = c.refuseSet;
        const std::string logPath = dir / (std::string(c.name) + ".log");
        // A log file of its own for each row keeps the count below free of earlier rows.
        ASSERT_EQ(UPDATE_OpenLog(logPath.c_str()), 0);
        StdoutCapture out;
        // A failed read must leave the value alone. In the last row the name is missing because
        // this read comes before the writes.
        NVRAM_PARA_S get = Record("slave_bootcmd", "left as it was");
        EXPECT_EQ(UPDATE_GetNvram(&get), c.get);
        EXPECT_STREQ(get.szValue, "left as it was");
        NVRAM_PARA_S set = Record("slave_bootcmd", "x");
        EXPECT_EQ(UPDATE_SetNvram(&set), c.set);
        EXPECT_EQ(SetEnvToFlash(&set), c.setEnv);
        const std::string console = out.Take();
        UPDATE_CloseLog();
        // Compared as a prefix, so the source line number after "at line " is left open.
        EXPECT_EQ(console.substr(0, c.console.size()), c.console);
        // The two logged operations write their line to the log as well;
        // SetEnvToFlash speaks on the console only.
        const std::string log = ReadFile(logPath);
        EXPECT_EQ(log.find("SetEnvToFlash"), std::string::npos) << log;
        size_t logged = 0;
        for (size_t at = log.find(c.log); !c.log.empty() && at != std::string::npos; at = log.find(c.log, at + 1))
            ++logged;
        // Without a device the read and the write each log the open failure, giving 2. With
        // requests refused the text sought is the write's, logged once by UPDATE_SetNvram.
        EXPECT_EQ(logged, c.log.empty() ? 0u : c.missing ? 2u : 1u) << log;
        EXPECT_EQ(dev.nvramOpen, 0);
    }
}

// The lengths are checked before the device is opened, so not even an open is counted.
TEST(Nvram, BootVariableTooLongForTheRecordIsRefused)
{
    RecorderDev dev;
    ScopedDeviceIo scoped(dev);
    StdoutCapture out;
    EXPECT_EQ(UPDATE_SetBootVariable(std::string(64, 'n').c_str(), "1"), -1);
    EXPECT_EQ(UPDATE_SetBootVariable("sync_mmap", std::string(1024, 'v').c_str()), -1);
    out.Take();
    EXPECT_TRUE(dev.nvramWrites.empty());
    EXPECT_EQ(dev.nvramOpens, 0);
}

} // namespace
