#include "base/rundir.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/paths.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kTmpPrefix[] = "/tmp/";
constexpr char kRunDirStem[] = "update-run.";
constexpr size_t kUniqueLength = 6; // the letters and digits mkdtemp puts in place of "XXXXXX"

std::mutex g_mutex;
FixedText<64> g_dir{};

// "update-run.XXXXXX" as mkdtemp makes it.
bool IsRunDirName(const char* pszName)
{
    if (std::strncmp(pszName, kRunDirStem, sizeof(kRunDirStem) - 1) != 0)
        return false;
    const char* unique = pszName + sizeof(kRunDirStem) - 1;
    for (size_t i = 0; i < kUniqueLength; ++i)
        if (!std::isalnum(static_cast<unsigned char>(unique[i])))
            return false;
    return unique[kUniqueLength] == '\0';
}

// "/tmp/update-run.XXXXXX", the first n characters of pszPath.
bool IsRunDirPath(const char* pszPath, size_t n)
{
    constexpr size_t kLength = sizeof(kTmpPrefix) - 1 + sizeof(kRunDirStem) - 1 + kUniqueLength;
    if (n != kLength || std::strncmp(pszPath, kTmpPrefix, sizeof(kTmpPrefix) - 1) != 0)
        return false;
    char name[kLength + 1];
    UPDATE_CopyTextN(name, sizeof(name), pszPath + sizeof(kTmpPrefix) - 1, n - (sizeof(kTmpPrefix) - 1));
    return IsRunDirName(name);
}

bool IsOwnRunDirStat(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

bool IsCurrentRunDir(const char* pszPath, size_t n)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return !g_dir.empty() && n == g_dir.size() && std::strncmp(pszPath, g_dir.c_str(), n) == 0;
}

} // namespace

const char* UPDATE_RunDir()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_dir.empty())
        return g_dir.c_str();
    char name[] = "/tmp/update-run.XXXXXX";
    if (::mkdtemp(name) == nullptr)
        return nullptr;
    // Stored only after mkdtemp succeeded, so a failed call leaves g_dir empty and the next one
    // tries again.
    g_dir.Set(name);
    // Points into g_dir: not to be used after UPDATE_RemoveRunDir.
    return g_dir.c_str();
}

void UPDATE_RemoveRunDir()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_dir.empty())
        return;
    base::RemoveTree(AT_FDCWD, g_dir.c_str());
    g_dir.Clear();
}

bool UPDATE_RunFile(const char* pszName, UPDATE_RUN_FILE_T* pPath)
{
    const char* dir = UPDATE_RunDir();
    if (dir == nullptr) {
        UPDATE_LOG("cannot make a directory of the run in %s: %s", UPDATE_TMP_DIR, std::strerror(errno));
        return false;
    }
    return pPath->Format("%s/%s", dir, pszName);
}

size_t UPDATE_RunDirPrefix(const char* pszPath)
{
    const char* slash = std::strrchr(pszPath, '/');
    if (slash == nullptr || slash[1] == '\0')
        return 0;
    const size_t n = static_cast<size_t>(slash - pszPath);
    return IsRunDirPath(pszPath, n) ? n : 0;
}

bool UPDATE_IsOwnRunDir(const char* pszDir)
{
    struct stat st {};
    return IsRunDirPath(pszDir, std::strlen(pszDir)) && ::lstat(pszDir, &st) == 0 && IsOwnRunDirStat(st);
}

bool UPDATE_AdoptRunDir(const char* pszDir)
{
    if (!UPDATE_IsOwnRunDir(pszDir))
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dir.Set(pszDir);
    return true;
}

bool UPDATE_InRunOwnedDir(const char* pszPath)
{
    const char* slash = std::strrchr(pszPath, '/');
    if (slash == nullptr || slash[1] == '\0')
        return false;
    const size_t n = static_cast<size_t>(slash - pszPath);
    return (n == std::strlen(UPDATE_TMP_DIR) && std::strncmp(pszPath, UPDATE_TMP_DIR, n) == 0) ||
           IsCurrentRunDir(pszPath, n);
}

void UPDATE_RemoveLeftoverRunDirs()
{
    const std::unique_ptr<DIR, int (*)(DIR*)> tmp(::opendir(UPDATE_TMP_DIR), ::closedir);
    if (!tmp)
        return;
    const int tmpFd = ::dirfd(tmp.get());
    std::optional<UPDATE_LogOpenWhile> log;
    while (const dirent* entry = ::readdir(tmp.get())) {
        UPDATE_RUN_FILE_T path;
        struct stat st {};
        // Another user's directory of that name is no run's; this run's own is in use.
        if (!IsRunDirName(entry->d_name) || !path.Format("%s/%s", UPDATE_TMP_DIR, entry->d_name) ||
            IsCurrentRunDir(path.c_str(), path.size()) ||
            ::fstatat(tmpFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        base::REMOVED_S removed;
        const int ret = base::RemoveTree(tmpFd, entry->d_name, &removed);
        const int err = errno;
        if (!log)
            log.emplace();
        if (ret == 0)
            UPDATE_LOG("removed %s, left by an earlier run: %llu files, %llu bytes freed", path.c_str(),
                       removed.ullFiles, removed.ullBytes);
        else
            UPDATE_LOG("cannot remove all of %s, left by an earlier run (%llu files, %llu bytes freed): %s",
                       path.c_str(), removed.ullFiles, removed.ullBytes, std::strerror(err));
    }
}
