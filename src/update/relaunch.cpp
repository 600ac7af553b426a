// Single instance, running from RAM, and the pass-through relaunch.
#include "update/relocate.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/runner.h"
#include "base/status.h"
#include "base/text.h"
#include "fetch/fetch.h"
#include "flash/layout.h"
#include "install/handover.h"
#include "package/package.h"
#include "sys/sys.h"
#include "update/args.h"
#include "update/update.h"
#include "version/admission.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kSelfPathSize = 64;   // "/proc/self/exe" is read into this many bytes
constexpr size_t kPidLineSize = 500;   // one line of pidof's output
constexpr int kAncestorSteps = 32;     // how far up the process tree a lock holder is looked for

// The parent of a process, from "/proc/PID/stat", or -1.
pid_t ParentOf(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%ld/stat", static_cast<long>(pid));
    const base::FilePtr file(std::fopen(path, "re"));
    if (!file)
        return -1;
    char line[1024] = {};
    if (std::fgets(line, sizeof(line), file.get()) == nullptr)
        return -1;
    // "PID (COMM) STATE PPID ...": the name may hold blanks and parentheses.
    const char* end = std::strrchr(line, ')');
    long ppid = -1;
    if (end == nullptr || std::sscanf(end + 1, " %*c %ld", &ppid) != 1)
        return -1;
    return static_cast<pid_t>(ppid);
}

bool IsAncestor(pid_t holder)
{
    pid_t pid = getppid();
    for (int step = 0; step < kAncestorSteps && pid > 0; ++step) {
        if (pid == holder)
            return true;
        if (pid == 1)
            return false;
        pid = ParentOf(pid);
    }
    return false;
}

bool RunsAsRelaunchedUpdater()
{
    char self[kSelfPathSize];
    return UPDATE_ReadSelfPath(self, sizeof(self)) == 0 && std::strcmp(self, UPDATE_TOOL_RUNNER) == 0;
}

// The package's checksum against its head's 4th field, as an install call
// checks it; "-force" is about versions and does not skip this.
int CheckPackage(const char* pszPackage)
{
    char head[UPDATE_VERSION_HEAD_SIZE] = {};
    {
        const base::UniqueFd fd = base::OpenFile(pszPackage, O_RDONLY | O_CLOEXEC);
        if (!fd.Valid() || base::ReadFull(fd, head, sizeof(head)) < 0)
            return -1;
    }
    uint32_t expected = 0;
    if (UPDATE_GetHeadCrc(head, &expected) != 0)
        return -1;
    return UPDATE_CheckPackageCrc(expected, pszPackage);
}

// The package's updater entry for this board, or nullptr when it carries none.
const UPDATE_SUBIMG_S* UpdaterEntry(const UPDATE_SUBIMG_TABLE_S& table)
{
    uint32_t index = 0;
    if (!UPDATE_UpdaterIndex(UPDATE_CurrentLayout(), &index))
        return nullptr;
    const UPDATE_SUBIMG_S* entry = table.At(index);
    return entry != nullptr && entry->FileLength != 0 ? entry : nullptr;
}

} // namespace

int UPDATE_CountPidLine(const char* pszLine)
{
    const size_t len = std::strcspn(pszLine, "\n");
    if (len == 0)
        return 0;
    int count = 1;
    for (size_t i = 0; i < len; ++i)
        if (pszLine[i] == ' ')
            ++count;
    return count;
}

int FUNC_CountPid(const char* pszName)
{
    FixedText<UPDATE_CMD_MAX + 1> cmd;
    if (!cmd.Format("pidof %s > %s", UPDATE_ShellQuote(pszName).c_str(), UPDATE_PS_RESULT_FILE))
        return -1;
    UPDATE_RunShell(cmd.c_str());

    FixedText<64> cat;
    cat.Format("cat %s", UPDATE_PS_RESULT_FILE);
    char line[kPidLineSize] = {};
    const int got = sys::CurrentRunner().PipeReadLine(cat.c_str(), line, sizeof(line));
    if (got < 0) {
        UPDATE_LOGFILE_NOEOL("FUNC_CountPid(),open pipeline err");
        return -1;
    }
    if (got == 0) {
        UPDATE_LOGFILE_NOEOL("fgets psResult file failed");
        return -1;
    }
    const int count = UPDATE_CountPidLine(line);
    UPDATE_LOGFILE("Runing %s count is: %d\n", UPDATE_LogText(pszName).c_str(), count);
    FixedText<64> remove;
    remove.Format("rm -rf %s", UPDATE_PS_RESULT_FILE);
    UPDATE_RunShell(remove.c_str());
    return count;
}

int UPDATE_ExecFromMemory(char** argv)
{
    // The log is not open yet: these messages must reach the console, or a
    // failed copy would end in a reboot without a word.
    char self[kSelfPathSize];
    const int err = UPDATE_ReadSelfPath(self, sizeof(self));
    if (err != 0) {
        UPDATE_LOG("read update link failed, error: %s\n", std::strerror(err));
        return -1;
    }
    if (std::strcmp(self, UPDATE_MEM_COPY) == 0 || std::strcmp(self, UPDATE_TOOL_RUNNER) == 0)
        return 0;

    FixedText<UPDATE_CMD_MAX + 1> cmd;
    cmd.Format("cp  -f %s %s", UPDATE_ShellQuote(self).c_str(), UPDATE_MEM_COPY);
    const int ret = UPDATE_RunShell(cmd.c_str());
    if (ret != 0) {
        UPDATE_LOG("failed to exec cmd %s, iRet %d\n", UPDATE_LogText(cmd.c_str()).c_str(), ret);
        return ret;
    }
    std::fflush(nullptr);
    sys::CurrentPlatform().Exec(UPDATE_MEM_COPY, argv);
    UPDATE_LOG("failed to start progress %s \n", UPDATE_MEM_COPY);
    return -1;
}

UPDATE_INSTANCE_E UPDATE_LockInstance(const char* pszLockFile)
{
    // Never closed: closing any descriptor of the file would drop this
    // process's lock. Not closed on exec either, so that the RAM copy (the same
    // process) keeps the lock it took before the copy was made.
    static std::vector<base::UniqueFd> held;
    base::UniqueFd fd(::open(pszLockFile, O_RDWR | O_CREAT | O_NOFOLLOW, 0600), sys::RealDev());
    if (!fd.Valid())
        return UPDATE_INSTANCE_E::kFailed;
    // The holder may end between the two requests: ask again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(fd.Get(), F_SETLK, &lock) == 0) {
            held.push_back(std::move(fd));
            return UPDATE_INSTANCE_E::kHeld;
        }
        if (errno != EAGAIN && errno != EACCES)
            return UPDATE_INSTANCE_E::kFailed;
        struct flock holder {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        if (fcntl(fd.Get(), F_GETLK, &holder) != 0)
            return UPDATE_INSTANCE_E::kFailed;
        if (holder.l_type != F_UNLCK)
            return IsAncestor(holder.l_pid) ? UPDATE_INSTANCE_E::kHeldByAncestor : UPDATE_INSTANCE_E::kBusy;
    }
    return UPDATE_INSTANCE_E::kBusy;
}

int UPDATE_ClaimInstance()
{
    switch (UPDATE_LockInstance(UPDATE_INSTANCE_LOCK)) {
    case UPDATE_INSTANCE_E::kHeld:
    case UPDATE_INSTANCE_E::kHeldByAncestor:
        return 0;
    case UPDATE_INSTANCE_E::kBusy:
        UPDATE_Print("Update is running, please wait.\n");
        return -1;
    case UPDATE_INSTANCE_E::kFailed:
        break;
    }
    UPDATE_Print("cannot take the update lock %s: %s\n", UPDATE_INSTANCE_LOCK, std::strerror(errno));
    return -1;
}

int RelocateUpdate(const UPDATE_PARA_S* pstPara, const UPDATE_PASSTHROUGH_T* pszPassThrough)
{
    int ret = UPDATE_CheckRemoteAddr(pstPara);
    if (ret != 0)
        return ret;
    // Say first what was not understood: a typo then shows before anything
    // is fetched or started.
    if (pszPassThrough->empty()) {
        UPDATE_LOG("words not understood are too long to hand on to the package's own updater");
        return -1;
    }
    UPDATE_LOG("%swords not understood: %s-> handed to the package's own updater", UPDATE_StartMarker(),
               UPDATE_LogText(pszPassThrough->c_str()).c_str());
    // A relaunched updater hands over no further: its package's updater is
    // itself, and would be started again with the same words.
    if (RunsAsRelaunchedUpdater()) {
        UPDATE_LOG("this updater was started by another one and hands nothing on");
        return -1;
    }
    if (UPDATE_ClaimInstance() != 0)
        return -1;
    UPDATE_IgnoreStopSignals();

    char remoteName[UPDATE_PATH_SIZE] = {};
    char localPath[UPDATE_PATH_SIZE] = {};
    UPDATE_BuildPackagePaths(pstPara, remoteName, localPath);
    ret = UPDATE_FetchPackageFile(pstPara->usTransType, pstPara->szRemote.c_str(), pstPara->szUser.c_str(),
                                  pstPara->szPassword.c_str(), remoteName, pstPara->szCloudUrl.c_str());
    if (ret != 0) {
        UPDATE_LOG("Get File failed.");
        UPDATE_Fail(ret);
        return ret;
    }

    const UPDATE_SUBIMG_TABLE_S table = UPDATE_OpenPackage(localPath);
    if (table.Empty()) {
        UPDATE_LOG("update failed! please try again!");
        UPDATE_Fail(-1);
        return -1;
    }
    const UPDATE_SUBIMG_S* updater = UpdaterEntry(table);
    if (updater == nullptr) {
        UPDATE_LOG("RelocateUpdate failed.");
        UPDATE_Fail(0);
        return -1;
    }
    // The package's own code is about to run: it must be the package's.
    if (CheckPackage(localPath) != 0) {
        UPDATE_LOG("update check crc failed.");
        UPDATE_Fail(-4);
        return -4;
    }
    uint64_t size = 0;
    const UPDATE_ENTRY_ERR_E err = UPDATE_GetPackageSize(localPath, &size) == 0
                                       ? UPDATE_CheckSubImageEntry(updater, table.Count(), size)
                                       : UPDATE_ENTRY_ERR_E::kPastEnd;
    if (err != UPDATE_ENTRY_ERR_E::kNone) {
        UPDATE_LOG("the package's updater \"%s\" %s", UPDATE_LogText(updater->FileName, UPDATE_SUBIMG_NAME_SIZE).c_str(),
                   UPDATE_EntryErrText(err));
        UPDATE_LOG("RelocateUpdate failed.");
        UPDATE_Fail(-1);
        return -1;
    }
    // Its command line is known to fit before anything of it is extracted.
    char dir[UPDATE_PATH_SIZE] = {};
    ret = UPDATE_GetPackageDir(localPath, dir, sizeof(dir));
    if (ret != 0)
        return ret;
    UPDATE_OPTION_TEXT_T options{};
    UPDATE_RELAUNCH_CMD_T cmd;
    if (UPDATE_BuildRelaunchOptions(pstPara, pszPassThrough, &options) != 0 ||
        UPDATE_BuildRelaunchCommand(dir, options.c_str(), &cmd) != 0) {
        UPDATE_LOG("the words for the package's own updater are longer than %zu characters",
                   UPDATE_OPTION_TEXT_T::kCapacity - 1);
        return -1;
    }
    ret = UPDATE_ExtractUpdater(updater, localPath);
    if (ret != 0) {
        UPDATE_LOG("RelocateUpdate failed.");
        UPDATE_Fail(ret);
        return ret;
    }
    return UPDATE_LaunchUpdater(dir, options.c_str());
}
