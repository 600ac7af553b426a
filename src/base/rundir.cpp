/*
 * Makes a directory on first request and returns the same name until it is removed; g_mutex covers
 * both the name and the file system work, so two threads asking at once share one directory.
 */
#include "base/rundir.h"

#include "base/text.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {
std::mutex g_mutex;
FixedText<64> g_dir{};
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
    // The run puts only files of its own in it, no directories.
    if (DIR* dir = ::opendir(g_dir.c_str())) {
        const int dfd = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            ::unlinkat(dfd, name, 0);
        }
        ::closedir(dir);
    }
    ::rmdir(g_dir.c_str());
    g_dir.Clear();
}
