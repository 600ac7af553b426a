// Single instance, running from RAM, and the pass-through relaunch.
#include "update/relocate.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/rundir.h"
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
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kSelfPathSize = 64;   // "/proc/self/exe" is read into this many bytes
constexpr size_t kPidLineSize = 500;   // one line of pidof's output

bool RunsAsRelaunchedUpdater()
{
    char self[kSelfPathSize];
    return UPDATE_ReadSelfPath(self, sizeof(self)) == 0 && UPDATE_SelfRole(self) == UPDATE_SELF_E::kRelaunched;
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

// Removes the run's own directory when it goes out of scope.
class RunDirScope {
public:
    RunDirScope() = default;
    ~RunDirScope() { UPDATE_RemoveRunDir(); }
    RunDirScope(const RunDirScope&) = delete;
    RunDirScope& operator=(const RunDirScope&) = delete;
};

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
    // Read from pidof itself: an output file in the shared "/tmp" would be
    // written through whatever link is planted at its name.
    FixedText<UPDATE_CMD_MAX + 1> cmd;
    if (!cmd.Format("pidof %s", UPDATE_ShellQuote(pszName).c_str()))
        return -1;
    char line[kPidLineSize] = {};
    const int got = sys::CurrentRunner().PipeReadLine(cmd.c_str(), line, sizeof(line));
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
    return count;
}

UPDATE_SELF_E UPDATE_SelfRole(const char* pszSelf)
{
    if (std::strcmp(pszSelf, UPDATE_MEM_COPY) == 0)
        return UPDATE_SELF_E::kRamCopy;
    if (std::strcmp(pszSelf, UPDATE_TOOL_RUNNER) == 0)
        return UPDATE_SELF_E::kRelaunched;
    // Only a run of this user can have made a file in one of its run directories.
    const size_t dirLength = UPDATE_RunDirPrefix(pszSelf);
    UPDATE_RUN_FILE_T dir;
    if (dirLength == 0 || dirLength >= UPDATE_RUN_FILE_T::kCapacity)
        return UPDATE_SELF_E::kInstalled;
    UPDATE_CopyTextN(dir.data(), UPDATE_RUN_FILE_T::kCapacity, pszSelf, dirLength);
    if (!UPDATE_IsOwnRunDir(dir.c_str()))
        return UPDATE_SELF_E::kInstalled;
    const char* name = pszSelf + dirLength + 1;
    if (std::strcmp(name, UPDATE_RUN_MEM_COPY) == 0)
        return UPDATE_SELF_E::kRamCopy;
    if (std::strcmp(name, UPDATE_RUN_TOOL_RUNNER) == 0)
        return UPDATE_SELF_E::kRelaunched;
    return UPDATE_SELF_E::kInstalled;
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
    switch (UPDATE_SelfRole(self)) {
    case UPDATE_SELF_E::kRamCopy: {
        // The run goes on with the directory its first image made the copy in.
        const size_t dirLength = UPDATE_RunDirPrefix(self);
        if (dirLength > 0) {
            self[dirLength] = '\0';
            UPDATE_AdoptRunDir(self);
        }
        return 0;
    }
    case UPDATE_SELF_E::kRelaunched:
        return 0;
    case UPDATE_SELF_E::kInstalled:
        break;
    }

    // The copy is of the image that runs, into the run's own directory: a
    // file at a name in the shared "/tmp" could be replaced between the copy
    // and its start.
    UPDATE_RUN_FILE_T copy;
    if (!UPDATE_RunFile(UPDATE_RUN_MEM_COPY, &copy))
        return -1;
    const base::UniqueFd image = base::OpenSelfImage();
    if (!image.Valid() || base::CopyFdAfresh(image, copy.c_str(), 0755) != 0) {
        UPDATE_LOG("failed to copy %s to %s: %s\n", UPDATE_LogText(self).c_str(), copy.c_str(), std::strerror(errno));
        return -1;
    }
    std::fflush(nullptr);
    sys::CurrentPlatform().Exec(copy.c_str(), argv);
    UPDATE_LOG("failed to start progress %s \n", copy.c_str());
    return -1;
}

namespace {

// The descriptor of the lock, handed down to every process the run starts.
constexpr const char* kLockFdVariable = "UPDATE_LOCK_FD";

// The inherited descriptor of the lock file, or -1.
int InheritedLock(const char* pszLockFile)
{
    const char* text = std::getenv(kLockFdVariable);
    if (text == nullptr || *text == '\0')
        return -1;
    char* end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    struct stat held {};
    struct stat file {};
    // Never through a link: the lock file is the file of that name itself.
    if (*end != '\0' || fd < 0 || fd > INT_MAX || ::fstat(static_cast<int>(fd), &held) != 0 ||
        ::lstat(pszLockFile, &file) != 0 || !S_ISREG(file.st_mode) || held.st_dev != file.st_dev ||
        held.st_ino != file.st_ino)
        return -1;
    return static_cast<int>(fd);
}

// Why what stands at the lock's name is no update's lock, or nullptr when it
// may be one: a regular file of this user with no other name.
const char* ForeignLock(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return "a symbolic link";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_uid != ::geteuid())
        return "a file of another user";
    if (st.st_nlink != 1)
        return "a file with more than one name";
    return nullptr;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A regular file of this user at pszLockFile, opened as the file lstat saw
// (never a device, FIFO or link); invalid when it has changed meanwhile.
base::UniqueFd OpenOwnLock(const char* pszLockFile, const struct stat& seen)
{
    base::UniqueFd fd(::open(pszLockFile, O_RDWR | O_NOFOLLOW | O_NONBLOCK), sys::RealDev());
    struct stat st {};
    if (fd.Valid() && (::fstat(fd.Get(), &st) != 0 || !SameFile(st, seen)))
        fd.Reset();
    return fd;
}

enum class TRY_E {
    kHeld,   // *pFd holds it
    kBusy,   // another update holds it
    kFailed, // errno says why
    kAgain,  // what stood at the name changed under the attempt, or was not a lock
};

TRY_E LockError() { return errno == EWOULDBLOCK ? TRY_E::kBusy : TRY_E::kFailed; }

// One attempt to hold the lock at pszLockFile in *pFd.
TRY_E TryLock(const char* pszLockFile, base::UniqueFd* pFd)
{
    struct stat st {};
    base::UniqueFd fd;
    if (::lstat(pszLockFile, &st) != 0) {
        if (errno != ENOENT)
            return TRY_E::kFailed;
        fd = base::UniqueFd(::open(pszLockFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600), sys::RealDev());
        if (!fd.Valid())
            return errno == EEXIST ? TRY_E::kAgain : TRY_E::kFailed;
    } else {
        const char* foreign = ForeignLock(st);
        const bool own = S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
        if (own) {
            fd = OpenOwnLock(pszLockFile, st);
            if (!fd.Valid())
                return TRY_E::kAgain;
        }
        if (foreign != nullptr) {
            // A second name may have been given to the lock of an update that
            // runs: its holder keeps it, and it stays.
            if (own && flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
                return LockError();
            const UPDATE_LogOpenWhile log;
            UPDATE_LOG("the lock file %s is %s, not an update's lock: it is removed and made anew", pszLockFile, foreign);
            return base::RemoveForRun(pszLockFile) == 0 ? TRY_E::kAgain : TRY_E::kFailed;
        }
    }
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return LockError();
    // The name must still be this file: another update may have made the
    // lock anew meanwhile, and it is that file every later update locks.
    struct stat held {};
    if (::fstat(fd.Get(), &held) != 0 || ::lstat(pszLockFile, &st) != 0 || !SameFile(held, st) || st.st_nlink != 1)
        return TRY_E::kAgain;
    *pFd = std::move(fd);
    return TRY_E::kHeld;
}

} // namespace

UPDATE_INSTANCE_E UPDATE_LockInstance(const char* pszLockFile)
{
    // An flock lock belongs to the open file, which every process the run
    // starts inherits (the descriptor is not closed on exec): the lock lives
    // until the last of them has ended, so that no update writes beside a
    // flash tool of a run that was killed. The RAM copy (the same process)
    // and the package's updater find the descriptor named in the environment.
    struct HELD_S {
        base::UniqueFd fd;
        pid_t taker;
    };
    static std::vector<HELD_S> held;
    const int inherited = InheritedLock(pszLockFile);
    if (inherited >= 0 && flock(inherited, LOCK_EX | LOCK_NB) == 0) {
        for (const HELD_S& own : held)
            if (own.fd.Get() == inherited && own.taker == getpid())
                return UPDATE_INSTANCE_E::kHeld;
        return UPDATE_INSTANCE_E::kHeldByAncestor;
    }
    // A file that another user made or linked there is no update's lock:
    // were it taken, its owner could hold it for ever or remove it under a
    // running update. It is made anew, this user's own in the sticky "/tmp".
    constexpr int kAttempts = 4;
    base::UniqueFd fd;
    TRY_E got = TRY_E::kAgain;
    for (int attempt = 0; attempt < kAttempts && got == TRY_E::kAgain; ++attempt)
        got = TryLock(pszLockFile, &fd);
    switch (got) {
    case TRY_E::kHeld:
        break;
    case TRY_E::kBusy:
        return UPDATE_INSTANCE_E::kBusy;
    case TRY_E::kAgain:
        errno = EAGAIN;
        return UPDATE_INSTANCE_E::kFailed;
    case TRY_E::kFailed:
        return UPDATE_INSTANCE_E::kFailed;
    }
    char text[16];
    std::snprintf(text, sizeof(text), "%d", fd.Get());
    if (setenv(kLockFdVariable, text, 1) != 0)
        return UPDATE_INSTANCE_E::kFailed;
    held.push_back(HELD_S{std::move(fd), getpid()});
    return UPDATE_INSTANCE_E::kTaken;
}

int UPDATE_ClaimInstance()
{
    switch (UPDATE_LockInstance(UPDATE_INSTANCE_LOCK)) {
    case UPDATE_INSTANCE_E::kTaken:
        // No other update runs: what earlier ones left in "/tmp" goes
        // before this run needs the room.
        UPDATE_RemoveLeftoverRunDirs();
        return 0;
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
    // The run's own files (the verified copy, the package's updater) go with
    // it on every way out: the package's updater has finished with them.
    const RunDirScope runDir;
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

    UPDATE_CopyText(localPath, sizeof(localPath), UPDATE_PackageInUse(localPath));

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
