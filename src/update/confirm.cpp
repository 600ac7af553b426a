/*
 * Asks the operator to approve on standard input and turns the typed line into 0 or -1.
 * UPDATE_Confirm saves the terminal settings, switches to raw mode and lets UPDATE_ReadAnswer
 * collect and echo the line byte by byte. The saved settings and their flag are shared under a
 * mutex, so the asking thread or another one may call UPDATE_RestoreTerminal, and whichever comes
 * first puts them back.
 */
#include "update/confirm.h"

#include "base/log.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <termios.h>
#include <unistd.h>

namespace {
// The settings of standard input as they were before the question, while the
// question changes them. The worker asks; the run's main thread restores them
// too when it gives up on a worker that still waits for the answer.
std::mutex g_termMutex;
bool g_termChanged = false;
struct termios g_termSaved {};

void RememberTerminal(const struct termios& saved)
{
    std::lock_guard<std::mutex> lock(g_termMutex);
    g_termSaved = saved;
    g_termChanged = true;
}

constexpr char kCarriageReturn = 13;
constexpr char kBackspace = 8;
constexpr char kEscape = 27;

void Echo(const char* text, size_t len)
{
    std::fwrite(text, 1, len, stdout);
    std::fflush(stdout);
}
} // namespace

int UPDATE_ReadAnswer(char* pszAnswer)
{
    size_t len = 0;
    bool escape = false;
    bool cursor = false;
    std::memset(pszAnswer, 0, UPDATE_ANSWER_SIZE);
    for (;;) {
        char c = 0;
        // End of input or a read error ends the line as Enter does, keeping what was typed so far.
        // Raw mode delivers Enter as 13, untranslated.
        if (read(STDIN_FILENO, &c, 1) != 1 || c == kCarriageReturn)
            break;
        if (c == kBackspace) {
            if (len > 0) {
                pszAnswer[--len] = '\0';
                Echo("\b \b", 3);
            }
            continue;
        }
        if (c == kEscape) {
            escape = true;
            continue;
        }
        // The Left key arrives as 27, '[', 'D': the first two set the flags and the D is then
        // swallowed. A '[' is dropped even with no escape before it.
        if (c == '[') {
            if (escape)
                cursor = true;
            continue;
        }
        if (cursor && c >= 'A' && c <= 'D') {
            // The end of a cursor key: it leaves no trace in the answer.
            escape = false;
            cursor = false;
            continue;
        }
        if (c < 32 || c > 126)
            continue;
        // The last byte stays zero as the terminator, so at most 511 characters are kept; later
        // ones are neither stored nor echoed.
        if (len < UPDATE_ANSWER_SIZE - 1) {
            pszAnswer[len++] = c;
            Echo(&c, 1);
        }
    }
    return 0;
}

int UPDATE_Confirm()
{
    struct termios saved {};
    const bool haveTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    // Saved before the first change, so that a restore from another thread finds the original
    // settings.
    if (haveTerminal)
        RememberTerminal(saved);
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    UPDATE_Print("\r\nplease make sure the device will not be powered off or rebooted while updating!");
    UPDATE_Print("\r\nplease confirm (y/n):");
    if (!haveTerminal || tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0)
        UPDATE_LOGFILE("Set Attributes First Failed!");
    cfmakeraw(&quiet);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    if (!haveTerminal || tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0)
        UPDATE_LOGFILE("Set Attributes Second Failed!");

    char answer[UPDATE_ANSWER_SIZE];
    UPDATE_ReadAnswer(answer);
    UPDATE_RestoreTerminal();
    return (std::strcmp(answer, "yes") == 0 || std::strcmp(answer, "y") == 0) ? 0 : -1;
}

void UPDATE_RestoreTerminal()
{
    std::lock_guard<std::mutex> lock(g_termMutex);
    if (!g_termChanged)
        return;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_termSaved);
    g_termChanged = false;
}
