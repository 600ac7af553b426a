/*
 * Moves the slave's boot command to another set of load addresses by taking the stored text apart
 * and building it again. The value read from the parameter device is split into commands, the last
 * of them is parsed for its addresses, and these are compared with the selector's table entry.
 * Only on a mismatch is a new text built, and only the fixup path writes it back.
 * UPDATE_CheckSlaveBootCmd runs the same read and rebuild but drops the result. The splitters cut
 * their input in place, so the rebuild works on private copies.
 */
#include "bootenv/slave_cmd.h"

#include "base/log.h"
#include "base/text.h"
#include "bootenv/nvram.h"

#include <cinttypes>
#include <cstring>
#include <string>

namespace {

constexpr const char* kSlaveBootCmd = "slave_bootcmd";
constexpr const char* kProcName = "update_nvram_ProcSlaveBootCmd";
constexpr const char* kFixupName = "update_nvram_FixupSlaveCmdEnv4Hi3536";
// Four commands are one leading command, two loads and the boot command; a fifth adds a third
// load. The rebuild relies on this layout by position, so other counts are refused.
constexpr unsigned kMinCommands = 4;
constexpr unsigned kMaxSlaveCommands = 5;

// Searched in this order.
constexpr SLAVE_MEM_INFO_S kSlaveMemInfo[] = {
    {1, 0x91000000, 0x92000000, 0x93000000},
    {0, 0x61000000, 0x62000000, 0x63000000},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The -1 for any other character, the terminator included, is what ends the digit loop in
// ParseHex.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An unsigned hexadecimal number with an optional "0x", up to the first
// character that is not a digit; too large a number reads as the largest,
// as the recorder's 32-bit strtoul gives it.
uint32_t ParseHex(const char* pszWord)
{
    // The prefix is skipped only when a digit follows it. A bare "0x" is therefore read as the
    // digit 0 and stops at the "x", giving 0.
    if (pszWord[0] == '0' && (pszWord[1] == 'x' || pszWord[1] == 'X') && HexDigit(pszWord[2]) >= 0)
        pszWord += 2;
    uint64_t value = 0;
    for (int digit = HexDigit(*pszWord); digit >= 0; digit = HexDigit(*++pszWord)) {
        value = value * 16 + static_cast<uint64_t>(digit);
        // Tested after each digit, so the 64-bit value stops growing just past 32 bits and cannot
        // wrap, however long the word is.
        if (value > UINT32_MAX)
            return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

// The copies of the commands, as the steps of the check show them.
void ReportCopies(const char* pszStep, char (*apszCopies)[UPDATE_SLAVE_CMD_SIZE], unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        UPDATE_LOG("[%s]%s. pcTmpArgv[%u]=%s, argc %u\n", kProcName, pszStep, i, apszCopies[i], n);
}

// "sf read" with the new address, then what the old command has from the
// position that follows such a prefix.
std::string RebuildSfRead(const char* pszCommand, uint32_t ulAddr)
{
    char prefix[32];
    UPDATE_FormatText(prefix, sizeof(prefix), "sf read %#" PRIx32, ulAddr);
    const size_t prefixLen = std::strlen(prefix);
    // The tail is taken by position, not by word. With the prefix "sf read 0x91000000" of 18
    // characters, "sf read 0x61000000 0x100000 0x400000" leaves " 0x100000 0x400000", so the old
    // address must be as long as the new one. A command no longer than the prefix has no tail, and
    // the length test keeps the pointer inside the text.
    const char* rest = std::strlen(pszCommand) > prefixLen ? pszCommand + prefixLen : "";
    return std::string(prefix) + " " + rest + ";";
}

} // namespace

// The stored starts point into pszValue, so they live only as long as that buffer. "a;b;" gives
// two commands, as nothing follows the last separator, while "a;;b" gives "a" and ";b", because a
// separator in first place belongs to the command.
unsigned UPDATE_SplitCommands(char* pszValue, char* apszCommands[UPDATE_MAX_COMMANDS])
{
    if (pszValue == nullptr || pszValue[0] == '\0' || strnlen(pszValue, UPDATE_SLAVE_CMD_SIZE) >= UPDATE_SLAVE_CMD_SIZE)
        return 0;
    unsigned count = 0;
    char* p = pszValue;
    while (*p != '\0') {
        // Reached only while text is left: exactly 33 commands return 33, and the start of another
        // returns 34 without writing past the table.
        if (count == UPDATE_MAX_COMMANDS)
            return UPDATE_MAX_COMMANDS + 1;
        char* const start = p;
        apszCommands[count++] = start;
        bool quoted = false;
        for (; *p != '\0'; ++p) {
            // The start test keeps p[-1] from reading before the buffer at the first command.
            const bool escaped = p != start && p[-1] == '\\';
            if (*p == '\'' && !escaped)
                quoted = !quoted;
            else if (*p == ';' && !quoted && p != start && !escaped)
                break;
        }
        if (*p == ';')
            *p++ = '\0';
    }
    return count;
}

// Blanks before a word are skipped, so a run of them makes no empty word. Quotes have no meaning
// here, unlike in UPDATE_SplitCommands.
unsigned UPDATE_SplitWords(char* pszCommand, char* apszWords[UPDATE_MAX_WORDS])
{
    unsigned count = 0;
    char* p = pszCommand;
    while (count < UPDATE_MAX_WORDS) {
        while (IsBlank(*p))
            ++p;
        if (*p == '\0')
            return count;
        apszWords[count++] = p;
        while (*p != '\0' && !IsBlank(*p))
            ++p;
        if (*p == '\0')
            return count;
        *p++ = '\0';
    }
    UPDATE_LOG("** Too many args (max. %d), parsed %d **\n", static_cast<int>(UPDATE_MAX_WORDS), static_cast<int>(count));
    return count;
}

int UPDATE_ParseBootm(char* pszLastCommand, uint32_t* pulFirst, uint32_t* pulSecond, uint32_t* pulThird)
{
    char* words[UPDATE_MAX_WORDS];
    const unsigned count = UPDATE_SplitWords(pszLastCommand, words);
    // The count includes the command word itself, so 3 means two addresses and 4 means three. On a
    // refusal the outputs are left untouched.
    if (count != 3 && count != 4)
        return -1;
    *pulFirst = ParseHex(words[1]);
    *pulSecond = ParseHex(words[2]);
    *pulThird = count == 4 ? ParseHex(words[3]) : 0;
    UPDATE_LOG("OK, SlaveCmd Env (%s) argc %u OK\n", pszLastCommand, count);
    return 0;
}

const SLAVE_MEM_INFO_S* UPDATE_FindSlaveMemInfo(unsigned uSelector)
{
    for (const SLAVE_MEM_INFO_S& info : kSlaveMemInfo)
        if (info.ucSelector == uSelector)
            return &info;
    return nullptr;
}

int update_nvram_ProcSlaveBootCmd(const char* pszCurrent, char* pszRebuilt, int* pbChanged, unsigned uSelector)
{
    *pbChanged = 0;
    // The split cuts its text: work on a copy, so the caller's value stays whole.
    char value[UPDATE_SLAVE_CMD_SIZE] = {};
    char* commands[UPDATE_MAX_COMMANDS];
    unsigned count = 0;
    // The value may come straight from the driver without a terminator, so its length is measured
    // within the field. An unterminated one leaves count at 0 and is refused below.
    if (strnlen(pszCurrent, UPDATE_SLAVE_CMD_SIZE) < UPDATE_SLAVE_CMD_SIZE) {
        UPDATE_CopyText(value, sizeof(value), pszCurrent);
        count = UPDATE_SplitCommands(value, commands);
    }
    if (count < kMinCommands || count > kMaxSlaveCommands) {
        UPDATE_LOG("Failed to decode bootcmd");
        return -1;
    }

    char copies[kMaxSlaveCommands][UPDATE_SLAVE_CMD_SIZE] = {};
    for (unsigned i = 0; i < count; ++i) {
        UPDATE_LOG("[%s]0. argv[%u]=%s, argc %u\n", kProcName, i, commands[i], count);
        UPDATE_CopyText(copies[i], sizeof(copies[i]), commands[i]);
    }

    uint32_t current[3] = {};
    // Parsing cuts this copy after its first word, so later reports show only that much of it. The
    // rebuild does not need it, as it writes the boot command anew.
    const int ret = UPDATE_ParseBootm(copies[count - 1], &current[0], &current[1], &current[2]);
    if (ret != 0) {
        UPDATE_LOG("Ooo, SlaveCmd Env (%s) parse err!!! ret %d\n", copies[count - 1], ret);
        return ret;
    }
    ReportCopies("0.1", copies, count);

    const SLAVE_MEM_INFO_S* info = UPDATE_FindSlaveMemInfo(uSelector);
    if (info == nullptr) {
        UPDATE_LOG("Failed to get img slave mem info");
        return -1;
    }
    // A boot command with two addresses leaves current[2] at 0. No table entry has 0 as its third
    // address, so the missing one cannot pass for a match.
    const uint32_t wanted[3] = {info->ulFirstAddr, info->ulSecondAddr, info->ulThirdAddr};
    // One address of the generation is enough to tell the command is already its.
    if (current[0] == wanted[0] || current[1] == wanted[1] || current[2] == wanted[2]) {
        UPDATE_LOG("[%s]SlaveCmd Env Is Correct (%#" PRIx32 ", %#" PRIx32 ", %#" PRIx32 "), nothing to fix up.\n",
                   kProcName, current[0], current[1], current[2]);
        return 0;
    }

    *pbChanged = 1;
    UPDATE_LOG("[%s]SlaveCmd Env Is InCorrect, Need to fix up to newValue(%#" PRIx32 ", %#" PRIx32 ", %#" PRIx32
               ").\n",
               kProcName, wanted[0], wanted[1], wanted[2]);
    ReportCopies("0.2", copies, count);

    // For selector 1, "sf probe 0;sf read 0x61000000 0x100000 0x400000;sf read 0x62000000 0x500000
    // 0x200000;bootm 0x61000000 0x62000000" has four commands, so two loads. They move to
    // 0x91000000 and 0x92000000, keep their remaining words, and the text ends in "bootm
    // 0x91000000 0x92000000". The first command is carried over as it is.
    const unsigned loads = count == kMaxSlaveCommands ? 3 : 2;
    std::string rebuilt = std::string(copies[0]) + ";";
    for (unsigned i = 0; i < loads; ++i)
        rebuilt += RebuildSfRead(copies[i + 1], wanted[i]);
    char bootm[64];
    // The number of addresses follows the number of loads, not what the old boot command named.
    if (loads == 3)
        UPDATE_FormatText(bootm, sizeof(bootm), "bootm %#" PRIx32 " %#" PRIx32 " %#" PRIx32, wanted[0], wanted[1],
                          wanted[2]);
    else
        UPDATE_FormatText(bootm, sizeof(bootm), "bootm %#" PRIx32 " %#" PRIx32, wanted[0], wanted[1]);
    rebuilt += bootm;

    // Cut, the command would load the slave from the wrong place or not boot it.
    if (rebuilt.size() >= UPDATE_SLAVE_CMD_SIZE) {
        UPDATE_LOG("[%s]the fixed up %s would be %zu characters, more than %zu: not written\n", kProcName,
                   kSlaveBootCmd, rebuilt.size(), UPDATE_SLAVE_CMD_SIZE - 1);
        *pbChanged = 0;
        return -1;
    }
    // Clearing the whole buffer supplies the terminator and leaves no old bytes behind the text,
    // which matters because the caller copies the full field into the driver's record.
    std::memset(pszRebuilt, 0, UPDATE_SLAVE_CMD_SIZE);
    std::memcpy(pszRebuilt, rebuilt.c_str(), rebuilt.size());
    return 0;
}

// Returns -2 when the device fails and -1 when the command cannot be rebuilt. A command already in
// order ends with 0 and no write to the device.
int update_nvram_FixupSlaveCmdEnv4Hi3536(unsigned uSelector)
{
    NVRAM_PARA_S para;
    std::memset(&para, 0, sizeof(para));
    UPDATE_CopyText(para.szName, sizeof(para.szName), kSlaveBootCmd);
    int ret = UPDATE_GetNvram(&para);
    if (ret != 0) {
        UPDATE_LOG("faild to get etnv, name %s\n", kSlaveBootCmd);
        return ret;
    }
    // The driver may fill the whole field without a terminator.
    const int valueLen = static_cast<int>(strnlen(para.szValue, sizeof(para.szValue)));
    UPDATE_LOG("%.*s\n", valueLen, para.szValue);

    char rebuilt[UPDATE_SLAVE_CMD_SIZE] = {};
    int changed = 0;
    ret = update_nvram_ProcSlaveBootCmd(para.szValue, rebuilt, &changed, uSelector);
    if (ret != 0) {
        UPDATE_LOG("[%s:%d]Proc SlaveBootCmd Env %s=>%.*s err, bChanged %d, ret %d\n", kFixupName, __LINE__,
                   kSlaveBootCmd, valueLen, para.szValue, changed, ret);
        return ret;
    }
    if (changed == 0)
        return 0;

    // Copies the full field, so the rebuilt buffer must stay at least as large as szValue; both
    // are 1024 bytes. The record is then reused for the write.
    std::memcpy(para.szValue, rebuilt, sizeof(para.szValue));
    ret = UPDATE_SetNvram(&para);
    if (ret != 0) {
        UPDATE_LOG("[%s:%d]To Fixed up Env %s=>%s err, ret %d\n", kFixupName, __LINE__, kSlaveBootCmd, rebuilt, ret);
        return ret;
    }
    UPDATE_LOG("[%s]Fixed up Env&Value::: %s => %s OK \n", kFixupName, kSlaveBootCmd, rebuilt);
    return 0;
}

// The mute lasts until return and so covers the read and the rebuild. A result of 0 means either
// that nothing needs changing or that a new command could be built; the write itself is not tried.
int UPDATE_CheckSlaveBootCmd(unsigned uSelector)
{
    const UPDATE_LogMute mute;
    NVRAM_PARA_S para;
    std::memset(&para, 0, sizeof(para));
    UPDATE_CopyText(para.szName, sizeof(para.szName), kSlaveBootCmd);
    const int ret = UPDATE_GetNvram(&para);
    if (ret != 0)
        return ret;
    char rebuilt[UPDATE_SLAVE_CMD_SIZE] = {};
    int changed = 0;
    return update_nvram_ProcSlaveBootCmd(para.szValue, rebuilt, &changed, uSelector);
}

int UPDATE_UpdateMainEnv(unsigned uSelector)
{
    const int ret = update_nvram_FixupSlaveCmdEnv4Hi3536(uSelector);
    if (ret != 0)
        UPDATE_LOG("\nFailed to update main env");
    else
        UPDATE_LOG("\nsuccess to update env");
    return ret;
}
