// The slave chip's boot command "slave_bootcmd": U-Boot commands that load the
// slave's images with "sf read" and start them with "bootm". Firmware
// generations load them at different addresses; the repair moves the command
// to the addresses of the chosen generation.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t UPDATE_SLAVE_CMD_SIZE = 1024;  // the value, its commands and the rebuilt value
constexpr unsigned UPDATE_MAX_COMMANDS = 33;    // command starts the split table takes
constexpr unsigned UPDATE_MAX_WORDS = 32;       // words of one command, as U-Boot's limit

// The load addresses one generation expects.
struct SLAVE_MEM_INFO_S {
    uint8_t ucSelector;
    uint32_t ulFirstAddr;
    uint32_t ulSecondAddr;
    uint32_t ulThirdAddr;
};

// Cuts the value in place into commands at ";" as U-Boot's command line does
// (not inside single quotes, not after a backslash, not as a command's first
// character) and stores their starts: the number of commands, 0 for a missing
// or empty value or one of 1024 characters or more. A value with more commands
// than the table takes gives UPDATE_MAX_COMMANDS + 1, with the table full.
unsigned UPDATE_SplitCommands(char* pszValue, char* apszCommands[UPDATE_MAX_COMMANDS]);
// Cuts a command in place into words at blanks and tabs: the number of words.
// After 32 words with more text left it stops with a report; those 32 count.
unsigned UPDATE_SplitWords(char* pszCommand, char* apszWords[UPDATE_MAX_WORDS]);
// Reads the load addresses of a "bootm" command (a copy; it is cut): 0 with
// the addresses filled (the third 0 when it names two), -1 unless the command
// has 3 or 4 words.
int UPDATE_ParseBootm(char* pszLastCommand, uint32_t* pulFirst, uint32_t* pulSecond, uint32_t* pulThird);
// The table entry of the selector, or nullptr.
const SLAVE_MEM_INFO_S* UPDATE_FindSlaveMemInfo(unsigned uSelector);

// Checks the current value against the selector's addresses. 0 with *pbChanged
// 0 when nothing is to be done, or 1 with the rebuilt value in pszRebuilt
// (UPDATE_SLAVE_CMD_SIZE bytes); -1 on any failure, also when the rebuilt
// value would not fit 1023 characters (it is never cut).
int update_nvram_ProcSlaveBootCmd(const char* pszCurrent, char* pszRebuilt, int* pbChanged, unsigned uSelector);
// Reads "slave_bootcmd" from the parameter device, repairs it and writes it
// back when it changed: 0, or the failing step's code.
int update_nvram_FixupSlaveCmdEnv4Hi3536(unsigned uSelector);
// The repair with its closing report; selector 0 or 1.
int UPDATE_UpdateMainEnv(unsigned uSelector);
// Whether the repair to the selector's addresses would succeed, found by
// reading and rebuilding the command without writing it and without the
// repair's reports: 0, or the code the repair would end with.
int UPDATE_CheckSlaveBootCmd(unsigned uSelector);
