#include "fetch/client.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/status.h"
#include "base/text.h"
#include "fetch/fetch.h"
#include "sys/sys.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using CAUSE_T = FixedText<256>;

// How often a running client is looked at: soon after it starts, so that a
// quick fetch is not held up, then less often.
constexpr unsigned kFirstLookUs = 10000;
constexpr unsigned kLastLookUs = 200000;
// A client asked to end (TERM) gets this long before it is killed.
constexpr unsigned long long kTermGraceUs = 2000000;
// What of the update log's new text is searched for the client's complaint.
constexpr off_t kComplaintWindow = 2048;

struct ATTEMPT_S {
    bool bDone;     // the client exited with status 0
    bool bTimedOut; // nothing arrived for too long, by our count or the client's own
    CAUSE_T szCause;
};

int64_t FileSize(const char* pszPath)
{
    struct stat st;
    return stat(pszPath, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

off_t LogSize()
{
    struct stat st;
    return stat(UPDATE_LOG_FILE, &st) == 0 ? st.st_size : 0;
}

// An entry of the updater's own: "YYYY-MM-DD HH:MM:SS[".
bool IsOwnEntry(const std::string& line)
{
    static constexpr char kShape[] = "0000-00-00 00:00:00[";
    if (line.size() < sizeof(kShape) - 1)
        return false;
    for (size_t i = 0; i + 1 < sizeof(kShape); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (kShape[i] == '0' ? !digit : line[i] != kShape[i])
            return false;
    }
    return true;
}

// The client's last complaint: the last line it appended to the update log
// since ulFrom (the log's size when it started), "" when it wrote none.
std::string ClientComplaint(off_t ulFrom)
{
    const base::UniqueFd fd = base::OpenFile(UPDATE_LOG_FILE, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st;
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= ulFrom)
        return "";
    const off_t from = std::max(ulFrom, st.st_size - kComplaintWindow);
    std::string text(static_cast<size_t>(st.st_size - from), '\0');
    if (lseek(fd.Get(), from, SEEK_SET) != from)
        return "";
    const ssize_t got = base::ReadFull(fd, &text[0], text.size());
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    std::string last;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty() && !IsOwnEntry(line))
            last = line;
        at = end + 1;
    }
    return last;
}

// Waits up to ullUs for the client to end: true once it has (and is reaped).
bool AwaitEnd(pid_t pid, unsigned long long ullUs)
{
    int status = 0;
    const unsigned long long from = sys::NowMicros();
    for (;;) {
        if (sys::CurrentRunner().ShellPoll(pid, &status) != 0)
            return true;
        if (sys::NowMicros() - from >= ullUs)
            return false;
        sys::SleepMicros(kFirstLookUs);
    }
}

// Ends the client's process group: asked first, then killed. One that does
// not go even then (stuck in the kernel) is left behind, not waited for.
void EndClient(pid_t pid)
{
    sys::CurrentRunner().ShellSignal(pid, SIGTERM);
    if (AwaitEnd(pid, kTermGraceUs))
        return;
    sys::CurrentRunner().ShellSignal(pid, SIGKILL);
    if (!AwaitEnd(pid, kTermGraceUs))
        UPDATE_LOGFILE("the client %d does not end; it is left behind", static_cast<int>(pid));
}

// One run of the line, watched: done, or why not.
ATTEMPT_S RunAttempt(const UPDATE_CLIENT_JOB_S& job, const char* pszCmd)
{
    ATTEMPT_S out{};
    const off_t logFrom = job.bLogged ? LogSize() : 0;
    // The client writes its file by name in the shared "/tmp": what lies
    // there (an earlier run's file, a planted link) goes first, and every
    // attempt starts from nothing.
    ::unlink(job.pszLocalFile);
    sys::Runner& runner = sys::CurrentRunner();
    const pid_t pid = runner.ShellStart(pszCmd);
    if (pid < 0) {
        out.szCause.Format("the shell could not be started: %s", strerror(errno));
        return out;
    }
    int64_t size = FileSize(job.pszLocalFile);
    unsigned long long lastByte = sys::NowMicros();
    unsigned look = kFirstLookUs;
    int status = 0;
    for (;;) {
        const pid_t ended = runner.ShellPoll(pid, &status);
        if (ended == pid)
            break;
        if (ended < 0) {
            out.szCause.Format("the client was lost: %s", strerror(errno));
            return out;
        }
        const int64_t now = FileSize(job.pszLocalFile);
        if (now != size) {
            size = now;
            lastByte = sys::NowMicros();
            UPDATE_NoteActivity();
        } else if (sys::NowMicros() - lastByte >= UPDATE_FETCH_SILENCE_LIMIT * 1000000ULL) {
            EndClient(pid);
            out.bTimedOut = true;
            out.szCause.Format("nothing arrived for %u s: the client was ended", UPDATE_FETCH_SILENCE_LIMIT);
            return out;
        }
        sys::SleepMicros(look);
        look = std::min(look * 2, kLastLookUs);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        out.bDone = true;
        return out;
    }
    const std::string complaint = job.bLogged ? ClientComplaint(logFrom) : std::string();
    out.bTimedOut = complaint.find("timeout") != std::string::npos;
    CAUSE_T how;
    if (WIFEXITED(status))
        how.Format("exit status %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        how.Format("ended by signal %d", WTERMSIG(status));
    else
        how.Set("ended");
    if (complaint.empty())
        out.szCause.Set(how.c_str());
    else
        out.szCause.Format("%s (%s)", UPDATE_LogText(complaint.c_str()).c_str(), how.c_str());
    return out;
}

void LogClientCommand(const UPDATE_CLIENT_JOB_S& job, int iBlockSize)
{
    char shown[UPDATE_FETCH_CMD_SIZE] = {};
    UPDATE_FormatClientJob(&job, UPDATE_PASSWORD_MASK, iBlockSize, shown, sizeof(shown) - 1);
    UPDATE_LOGFILE("loading cmd: %s", UPDATE_LogText(shown).c_str());
}

} // namespace

bool UPDATE_FormatClientCommand(uint16_t usTransType, const char* pszServer, const char* pszUser,
                                const char* pszPassword, const char* pszRemoteName, const char* pszLocalFile,
                                int iBlockSize, char* pszCmd, size_t cap)
{
    if (usTransType == UPDATE_TRANS_TFTP)
        return UPDATE_FormatText(pszCmd, cap, "tftp -g -r %s -l %s %s -b %d", UPDATE_ShellQuote(pszRemoteName).c_str(),
                                 UPDATE_ShellQuote(pszLocalFile).c_str(), UPDATE_ShellQuote(pszServer).c_str(),
                                 iBlockSize);
    return UPDATE_FormatText(pszCmd, cap, "ftpget -u %s -p %s %s %s %s", UPDATE_ShellQuote(pszUser).c_str(),
                             UPDATE_ShellQuote(pszPassword).c_str(), UPDATE_ShellQuote(pszServer).c_str(),
                             UPDATE_ShellQuote(pszLocalFile).c_str(), UPDATE_ShellQuote(pszRemoteName).c_str());
}

bool UPDATE_FormatClientJob(const UPDATE_CLIENT_JOB_S* pstJob, const char* pszPassword, int iBlockSize, char* pszCmd,
                            size_t cap)
{
    if (!pstJob->bLogged)
        return UPDATE_FormatClientCommand(pstJob->usTransType, pstJob->pszServer, pstJob->pszUser, pszPassword,
                                          pstJob->pszRemoteName, pstJob->pszLocalFile, iBlockSize, pszCmd, cap);
    char client[UPDATE_FETCH_CMD_SIZE];
    return UPDATE_FormatClientCommand(pstJob->usTransType, pstJob->pszServer, pstJob->pszUser, pszPassword,
                                      pstJob->pszRemoteName, pstJob->pszLocalFile, iBlockSize, client,
                                      sizeof(client) - 1) &&
           UPDATE_FormatText(pszCmd, cap, "mkdir -p %s;%s 2>>%s", UPDATE_TMP_DIR, client, UPDATE_LOG_FILE);
}

int UPDATE_RunClientJob(const UPDATE_CLIENT_JOB_S* pstJob)
{
    const bool tftp = pstJob->usTransType == UPDATE_TRANS_TFTP;
    int block = UPDATE_TFTP_BLOCK_SIZE;
    const unsigned long long start = sys::NowMicros();
    CAUSE_T cause;
    for (unsigned attempt = 1;; ++attempt) {
        char cmd[UPDATE_FETCH_CMD_SIZE] = {};
        if (!UPDATE_FormatClientJob(pstJob, pstJob->pszPassword, block, cmd, sizeof(cmd) - 1)) {
            UPDATE_LOG("fetch command longer than %zu characters refused", sizeof(cmd) - 2);
            return -1;
        }
        const ATTEMPT_S out = RunAttempt(*pstJob, cmd);
        if (out.bDone) {
            UPDATE_LOGFILE("fetch: %" PRId64 " bytes of %s in %u attempts, %llu ms", FileSize(pstJob->pszLocalFile),
                           UPDATE_LogText(pstJob->pszRemoteName).c_str(), attempt,
                           (sys::NowMicros() - start) / 1000ULL);
            return 0;
        }
        cause = out.szCause;
        UPDATE_LOGFILE("fetch attempt %u of %u failed: %s", attempt, UPDATE_FETCH_ATTEMPTS, cause.c_str());
        if (attempt == UPDATE_FETCH_ATTEMPTS)
            break;
        if (tftp && out.bTimedOut && block != UPDATE_TFTP_FRAME_BLOCK_SIZE) {
            block = UPDATE_TFTP_FRAME_BLOCK_SIZE;
            LogClientCommand(*pstJob, block);
        }
        sys::Sleep(UPDATE_FETCH_PAUSES[attempt - 1]);
    }
    UPDATE_LOG("fetching %s failed %u times, the last time: %s", UPDATE_LogText(pstJob->pszRemoteName).c_str(),
               UPDATE_FETCH_ATTEMPTS, cause.c_str());
    return -1;
}
