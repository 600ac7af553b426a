// Running commands, the one-time stop of the recorder's daemons, removal of
// temporary files and the reboot sequence.
#pragma once

#include <cstddef>

// Runs the line through the shell: 0, the command's exit status 1..255, or -1
// when the shell cannot start or the command was ended by a signal.
int UPDATE_RunShell(const char* pszCmd);
// Splits the line at blanks and tabs and starts the program directly (no shell):
// its exit status, -1 for a refused line, a signal or a failed wait, or the
// system error number when the argument block cannot be allocated.
int UPDATE_ExecCmd(const char* pszCmd);
// Starts argv[0] with argv and waits for it, reporting stops and continuations.
int UPDATE_SpawnWait(char* const argv[]);

constexpr unsigned UPDATE_CMD_MAX = 511;     // characters of a command line
constexpr unsigned UPDATE_ARG_MAX_NUM = 30;  // words of an UPDATE_ExecCmd line
constexpr unsigned UPDATE_ARG_MAX_LEN = 63;  // characters of one such word

// Whether UPDATE_ExecCmd takes a command line, found without running it, so
// that a caller can refuse a line before it does anything that the command
// was to complete (an erase before its write).
enum class UPDATE_CMD_FIT_E {
    kFits,
    kTooLong,      // more than 511 characters
    kTooManyWords, // a 31st word
    kWordTooLong,  // a word of 64 characters or more
    kNoWord,       // nothing to start
};
struct UPDATE_CMD_FIT_S {
    UPDATE_CMD_FIT_E eVerdict;
    size_t ulLength; // characters of the line (kTooLong) or of the refused word
    size_t ulWords;  // words before the refused one
    size_t ulWordAt; // where the refused word starts in the line
};
UPDATE_CMD_FIT_S UPDATE_CheckCmdLine(const char* pszCmd);

// Stops the recorder's application processes ("killall daemon core") once.
void UPDATE_KillDaemons();
bool UPDATE_DaemonsStopped();
void UPDATE_ResetDaemonsStopped(); // process start and tests

int UPDATE_CleanTemp();
int UPDATE_CleanAll();

// Three times sleep, sync and TERM to init; then the kernel's reset request.
void UPDATE_Reboot();

// The path of the running executable ("/proc/self/exe") into a buffer of
// ulSize bytes: 0, or the error number (ENAMETOOLONG when it does not fit
// with its terminator).
int UPDATE_ReadSelfPath(char* pszPath, size_t ulSize);
