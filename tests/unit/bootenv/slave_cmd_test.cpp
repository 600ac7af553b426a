/*
 * Tests splitting a slave boot command into commands and words, reading its bootm addresses, and
 * rebuilding it with the load addresses of the chosen generation. The first tests call the
 * splitting functions directly, the next go through update_nvram_ProcSlaveBootCmd by way of Check,
 * and the last run UPDATE_UpdateMainEnv against a parameter device in memory. Console text is part
 * of what is checked throughout. The splitters cut their input in place, so each test hands them a
 * writable, terminated copy.
 */
#include "bootenv/slave_cmd.h"

#include "recorder_dev.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace update_test;

constexpr const char* kOld =
    "sf probe 0;sf read 0x61000000 0x100000 0x400000;sf read 0x62000000 0x500000 0x800000;bootm 0x61000000 0x62000000";
// The double blanks belong to the expected result: the new text ends in a blank, and the rest of
// the old command begins with its own.
constexpr const char* kNew = "sf probe 0;sf read 0x91000000  0x100000 0x400000;sf read 0x92000000  0x500000 "
                             "0x800000;bootm 0x91000000 0x92000000";

std::vector<std::string> Commands(const std::string& value, unsigned* count = nullptr)
{
    std::vector<char> text(value.begin(), value.end());
    text.push_back('\0');
    char* starts[UPDATE_MAX_COMMANDS];
    const unsigned n = UPDATE_SplitCommands(text.data(), starts);
    if (count != nullptr)
        *count = n;
    // The count returned can exceed the table, 34 for 33 entries, so it is capped before the table
    // is read. The strings are copied here because starts points into text, which ends with this
    // function.
    return std::vector<std::string>(starts, starts + std::min(n, UPDATE_MAX_COMMANDS));
}

// Repeat("c", 3, ";") gives "c;c;c", with no separator at either end.
std::string Repeat(const std::string& part, unsigned n, const std::string& separator)
{
    std::string text;
    for (unsigned i = 0; i < n; ++i)
        text += (i == 0 ? "" : separator) + part;
    return text;
}

// A command's first character is taken without being tested as a separator. In "a;;b" the first
// ";" ends "a", the second starts the next command, and the result is "a" and ";b". A value of
// 1023 characters is still split, while 1024 gives no commands at all.
TEST(SlaveCmdSplit, CommandsFollowUBootsRules)
{
    const struct {
        std::string value;
        std::vector<std::string> commands;
    } cases[] = {
        {"a;b c;d", {"a", "b c", "d"}},
        {"echo 'x;y';b", {"echo 'x;y'", "b"}},          // inside quotes
        {"a\\;b;c", {"a\\;b", "c"}},                     // after a backslash
        {";a;b", {";a", "b"}},                            // a command's first character
        {"a;;b", {"a", ";b"}},
        {"a;b;", {"a", "b"}},                             // nothing after the last ";"
        {"'a;b", {"'a;b"}},                               // quotes never closed
        {"\\'a;b'", {"\\'a", "b'"}},                      // an escaped quote opens nothing
        {"", {}},
        {std::string(1023, 'x'), {std::string(1023, 'x')}},
        {std::string(1024, 'x'), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Commands(c.value), c.commands) << c.value;
    // A null value gives 0 commands without use of the table, which may then be null as well.
    EXPECT_EQ(UPDATE_SplitCommands(nullptr, nullptr), 0u);

    unsigned count = 0;
    EXPECT_EQ(Commands(Repeat("c", 33, ";"), &count).size(), 33u);
    EXPECT_EQ(count, 33u);
    EXPECT_EQ(Commands(Repeat("c", 34, ";"), &count).size(), 33u); // the table is full, more is said
    // One more than the table holds: this is how a caller learns that commands were left out.
    EXPECT_EQ(count, 34u);
}

// Blanks and tabs separate words, and runs of them or blanks at the ends make no empty words. The
// 32nd word passes silently; a 33rd is dropped with a message.
TEST(SlaveCmdSplit, WordsStopAfter32)
{
    const struct {
        std::string command;
        std::vector<std::string> words;
        std::string console;
    } cases[] = {
        {"bootm 0x1 0x2", {"bootm", "0x1", "0x2"}, ""},
        {" \tsf  read\t0x1 ", {"sf", "read", "0x1"}, ""},
        {"", {}, ""},
        {Repeat("w", 32, " "), std::vector<std::string>(32, "w"), ""},
        {Repeat("w", 33, " "), std::vector<std::string>(32, "w"), "** Too many args (max. 32), parsed 32 **\n"},
    };
    for (const auto& c : cases) {
        std::vector<char> text(c.command.begin(), c.command.end());
        text.push_back('\0');
        char* words[UPDATE_MAX_WORDS];
        StdoutCapture out;
        const unsigned n = UPDATE_SplitWords(text.data(), words);
        EXPECT_EQ(out.Take(), c.console);
        // Unlike the command count, n counts just the words stored, 32 for 33 given, so it needs
        // no cap.
        EXPECT_EQ(std::vector<std::string>(words, words + n), c.words) << c.command;
    }
}

// bootm takes two or three addresses, read as hexadecimal with or without 0x. A third that is not
// given is set to 0. Reading stops at the first non-digit, so 0x1zz gives 1 and a bare 0x gives 0;
// 0xfffffffff needs 36 bits and becomes 0xffffffff.
TEST(SlaveCmdSplit, BootmAddresses)
{
    const struct {
        std::string command;
        int result;
        uint32_t first, second, third;
    } cases[] = {
        {"bootm 0x61000000 0x62000000", 0, 0x61000000, 0x62000000, 0},
        {"bootm 61000000 0X62000000 0x63000000", 0, 0x61000000, 0x62000000, 0x63000000},
        {"bootm 0x1zz 0x 0xfffffffff", 0, 0x1, 0, 0xffffffff}, // up to a non-digit; too large saturates
        {"bootm 0x61000000", -1, 7, 7, 7},
        {"bootm 1 2 3 4", -1, 7, 7, 7},
    };
    for (const auto& c : cases) {
        std::vector<char> text(c.command.begin(), c.command.end());
        text.push_back('\0');
        // Preset to 7 to show that a refused command leaves all three outputs untouched.
        uint32_t a = 7, b = 7, t = 7;
        StdoutCapture out;
        EXPECT_EQ(UPDATE_ParseBootm(text.data(), &a, &b, &t), c.result) << c.command;
        const std::string console = out.Take();
        EXPECT_EQ((std::vector<uint32_t>{a, b, t}), (std::vector<uint32_t>{c.first, c.second, c.third})) << c.command;
        // rfind at position 0 tests that the console starts with this text; the word count after
        // it is left open.
        if (c.result == 0)
            EXPECT_EQ(console.rfind("OK, SlaveCmd Env (bootm) argc ", 0), 0u) << console;
        else
            EXPECT_EQ(console, "");
    }
}

struct Proc {
    int result = 0;
    int changed = 0;
    // Filled in only if the call succeeded and reported a change, so an empty string means there
    // was nothing to take.
    std::string rebuilt;
    std::string console;
};

Proc Check(const std::string& value, unsigned selector)
{
    Proc p;
    char rebuilt[UPDATE_SLAVE_CMD_SIZE];
    // Filled with a visible character, so that nothing in the result can pass for a terminator the
    // call did not write.
    std::memset(rebuilt, 'z', sizeof(rebuilt));
    StdoutCapture out;
    p.result = update_nvram_ProcSlaveBootCmd(value.c_str(), rebuilt, &p.changed, selector);
    p.console = out.Take();
    if (p.result == 0 && p.changed == 1)
        p.rebuilt = rebuilt;
    return p;
}

// The bootm addresses alone decide whether a repair is needed, and one that belongs to the
// generation is enough, even if the sf read commands name others. The number of commands decides
// how many addresses the new bootm gets: two for four commands, three for five, whatever the old
// one had.
TEST(SlaveCmdRepair, RebuildsWithTheGenerationsAddresses)
{
    const std::string probe = "sf probe 0;";
    const struct {
        const char* name;
        std::string value;
        // 1 selects the addresses starting at 0x91000000, 0 those starting at 0x61000000.
        unsigned selector;
        // Each sf read becomes the new prefix with a blank, then the old command from its 19th
        // character on, as "sf read 0x61000000" is 18 long. "sf read 0x6100000 1 2" thus keeps "1
        // 2", while "sf read 0x610000 1 2" keeps just " 2". A command of 18 characters or fewer
        // keeps nothing.
        std::string rebuilt; // empty: nothing to change
    } cases[] = {
        {"the worked example", kOld, 1, kNew},
        {"its result again", kNew, 1, ""},
        {"and back, one blank more", kNew, 0,
         "sf probe 0;sf read 0x61000000   0x100000 0x400000;sf read 0x62000000   0x500000 0x800000;"
         "bootm 0x61000000 0x62000000"},
        {"five commands, bootm with two addresses", probe + "sf read 0x61000000 1 2;sf read 0x62000000 3 4;"
                                                            "sf read 0x63000000 5 6;bootm 0x61000000 0x62000000",
         1,
         "sf probe 0;sf read 0x91000000  1 2;sf read 0x92000000  3 4;sf read 0x93000000  5 6;"
         "bootm 0x91000000 0x92000000 0x93000000"},
        {"four commands, bootm with three addresses",
         probe + "sf read 0x61000000 1 2;sf read 0x62000000 3 4;bootm 0x61000000 0x62000000 0x63000000", 1,
         "sf probe 0;sf read 0x91000000  1 2;sf read 0x92000000  3 4;bootm 0x91000000 0x92000000"},
        {"one address of the generation is enough",
         probe + "sf read 0x1 1 2;sf read 0x2 3 4;bootm 0x91000000 0x2", 1, ""},
        {"an old address one character shorter", probe + "sf read 0x6100000 1 2;sf read 0x6200000 3 4;bootm 1 2", 1,
         "sf probe 0;sf read 0x91000000 1 2;sf read 0x92000000 3 4;bootm 0x91000000 0x92000000"},
        {"a still shorter one loses what follows the prefix",
         probe + "sf read 0x610000 1 2;sf read 0x620000 3 4;bootm 1 2", 1,
         "sf probe 0;sf read 0x91000000  2;sf read 0x92000000  4;bootm 0x91000000 0x92000000"},
        {"a command no longer than the prefix", probe + "sf read;sf read 0x620000;bootm 1 2", 1,
         "sf probe 0;sf read 0x91000000 ;sf read 0x92000000 ;bootm 0x91000000 0x92000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Proc p = Check(c.value, c.selector);
        EXPECT_EQ(p.result, 0) << p.console;
        EXPECT_EQ(p.changed, c.rebuilt.empty() ? 0 : 1);
        EXPECT_EQ(p.rebuilt, c.rebuilt);
        // "Is InCorrect" does not contain this text, so the search tells the two reports apart.
        const bool correct = p.console.find("SlaveCmd Env Is Correct (") != std::string::npos;
        EXPECT_EQ(correct, c.rebuilt.empty()) << p.console;
    }
}

TEST(SlaveCmdRepair, RefusesWhatItCannotRepair)
{
    // Four commands and a closing ";", so that adding "x;bootm 1 2" makes six, one more than can
    // be repaired.
    const std::string five = "a;sf read 0x61000000 1;sf read 0x62000000 2;sf read 0x63000000 3;";
    const struct {
        const char* name;
        std::string value;
        unsigned selector;
        std::string report; // the last line of the console
    } cases[] = {
        {"three commands", "a;b;bootm 1 2", 1, "Failed to decode bootcmd\n"},
        {"six commands", five + "x;bootm 1 2", 1, "Failed to decode bootcmd\n"},
        {"bootm with five words", "a;b;c;bootm 1 2 3 4", 1, "Ooo, SlaveCmd Env (bootm) parse err!!! ret -1\n"},
        {"bootm alone", "a;b;c;bootm", 1, "Ooo, SlaveCmd Env (bootm) parse err!!! ret -1\n"},
        {"selector 2", kOld, 2, "Failed to get img slave mem info\n"},
        {"a rebuilt value past 1023 characters",
         std::string(1023 - 49, 'p') + ";sf read 0x610 1;sf read 0x620 2;bootm 0x1 0x2", 1,
         "[update_nvram_ProcSlaveBootCmd]the fixed up slave_bootcmd would be 1042 characters, more than 1023: "
         "not written\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last row is 974 + 46 = 1020 characters long and so is accepted as input. Rebuilt it
        // would be 974 + 2 x 20 + 28 = 1042, which no longer fits.
        ASSERT_LT(c.value.size(), 1024u);
        const Proc p = Check(c.value, c.selector);
        EXPECT_EQ(p.result, -1);
        EXPECT_EQ(p.changed, 0);
        // Must hold before the next line, where a shorter console would make the subtraction wrap
        // round and substr throw.
        ASSERT_GE(p.console.size(), c.report.size());
        EXPECT_EQ(p.console.substr(p.console.size() - c.report.size()), c.report) << p.console;
    }
}

// "-fix 1" through the parameter device: the whole transcript of the worked
// example, then a second run that finds it correct and writes nothing.
TEST(SlaveCmdRepair, FixesTheValueOnTheParameterDeviceOnce)
{
    RecorderDev dev;
    ScopedDeviceIo scoped(dev);
    dev.vars["slave_bootcmd"] = kOld;
    StdoutCapture out;
    EXPECT_EQ(UPDATE_UpdateMainEnv(1), 0);
    const std::string p = "[update_nvram_ProcSlaveBootCmd]";
    // The first list shows the bootm command whole. The later two show just "bootm", because
    // reading its addresses cut the text at the blanks in place. The "Need to fix up" line names
    // all three addresses of the generation, though four commands use two.
    EXPECT_EQ(out.Take(),
              std::string(kOld) + "\n" + p + "0. argv[0]=sf probe 0, argc 4\n" + p +
                  "0. argv[1]=sf read 0x61000000 0x100000 0x400000, argc 4\n" + p +
                  "0. argv[2]=sf read 0x62000000 0x500000 0x800000, argc 4\n" + p +
                  "0. argv[3]=bootm 0x61000000 0x62000000, argc 4\n"
                  "OK, SlaveCmd Env (bootm) argc 3 OK\n" +
                  p + "0.1. pcTmpArgv[0]=sf probe 0, argc 4\n" + p +
                  "0.1. pcTmpArgv[1]=sf read 0x61000000 0x100000 0x400000, argc 4\n" + p +
                  "0.1. pcTmpArgv[2]=sf read 0x62000000 0x500000 0x800000, argc 4\n" + p +
                  "0.1. pcTmpArgv[3]=bootm, argc 4\n" + p +
                  "SlaveCmd Env Is InCorrect, Need to fix up to newValue(0x91000000, 0x92000000, 0x93000000).\n" + p +
                  "0.2. pcTmpArgv[0]=sf probe 0, argc 4\n" + p +
                  "0.2. pcTmpArgv[1]=sf read 0x61000000 0x100000 0x400000, argc 4\n" + p +
                  "0.2. pcTmpArgv[2]=sf read 0x62000000 0x500000 0x800000, argc 4\n" + p +
                  "0.2. pcTmpArgv[3]=bootm, argc 4\n"
                  "[update_nvram_FixupSlaveCmdEnv4Hi3536]Fixed up Env&Value::: slave_bootcmd => " +
                  kNew + " OK \n\nsuccess to update env\n");
    EXPECT_EQ(dev.vars["slave_bootcmd"], kNew);

    StdoutCapture again;
    EXPECT_EQ(UPDATE_UpdateMainEnv(1), 0);
    const std::string second = again.Take();
    // The third address is 0 because the repaired bootm has two.
    EXPECT_NE(second.find(p + "SlaveCmd Env Is Correct (0x91000000, 0x92000000, 0), nothing to fix up.\n"),
              std::string::npos)
        << second;
    // Holds the first run's write alone, which shows that the second run wrote nothing.
    EXPECT_EQ(dev.nvramWrites, std::vector<std::string>{"slave_bootcmd=" + std::string(kNew)});
    EXPECT_EQ(dev.nvramOpen, 0);
}

TEST(SlaveCmdRepair, FailuresEndWithTheReportAndWriteNothing)
{
    const struct {
        const char* name;
        const char* value; // nullptr: the device holds no such variable
        bool refuseSet;
        // -2 stands for a failed read or write of the variable, -1 for a value that cannot be
        // repaired.
        int result;
        std::string report;
    } cases[] = {
        {"no variable", nullptr, false, -2, "faild to get etnv, name slave_bootcmd\n\nFailed to update main env\n"},
        {"not a slave boot command", "bootm", false, -1,
         "]Proc SlaveBootCmd Env slave_bootcmd=>bootm err, bChanged 0, ret -1\n\nFailed to update main env\n"},
        {"write refused", kOld, true, -2,
         "]To Fixed up Env slave_bootcmd=>" + std::string(kNew) + " err, ret -2\n\nFailed to update main env\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderDev dev;
        ScopedDeviceIo scoped(dev);
        if (c.value != nullptr)
            dev.vars["slave_bootcmd"] = c.value;
        dev.refuseSet = c.refuseSet;
        StdoutCapture out;
        EXPECT_EQ(UPDATE_UpdateMainEnv(1), c.result);
        const std::string console = out.Take();
        ASSERT_GE(console.size(), c.report.size()) << console;
        EXPECT_EQ(console.substr(console.size() - c.report.size()), c.report) << console;
        // A refused write is not recorded either, so this also holds in the row where the write
        // was tried.
        EXPECT_TRUE(dev.nvramWrites.empty());
        // Asked with count before vars is indexed, since indexing a map adds the missing name and
        // would hide that it was not there.
        EXPECT_EQ(dev.vars.count("slave_bootcmd"), c.value != nullptr ? 1u : 0u);
        if (c.value != nullptr) {
            EXPECT_EQ(dev.vars["slave_bootcmd"], c.value);
        }
    }
}

} // namespace
