// The custom archive and the manufacturer and configuration information it
// carries, handed to the recorder's "loadtools".
#include "base/fd.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/runner.h"
#include "base/text.h"
#include "oem/archive.h"
#include "oem/command.h"
#include "oem/oem.h"
#include "sys/sys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr size_t kNvramLineSize = 512;
// Room of "/tmp" an unpacked archive leaves for the rest of the run.
constexpr uint64_t kTmpMargin = 2u << 20;

// The keys whose lines the device gives instead of the package; a key that
// begins with one of these names counts as that name.
constexpr const char* kDeviceKeys[] = {"DEVICE_SERIAL_NUMBER", "MAC_ADDRESS", "BOARD_SERIAL_NUMBER"};

// Whole lines of a stream, line ends and zero bytes included.
class LineReader {
public:
    explicit LineReader(FILE* file) : file_(file) {}
    ~LineReader() { std::free(buf_); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    bool Next(std::string_view* line)
    {
        const ssize_t n = getline(&buf_, &cap_, file_);
        if (n <= 0)
            return false;
        *line = std::string_view(buf_, static_cast<size_t>(n));
        return true;
    }

private:
    FILE* file_;
    char* buf_ = nullptr;
    size_t cap_ = 0;
};

// The device key of a line: its text before the first ":" (all of it without
// one), compared over the length of each name in turn.
const char* DeviceKeyOf(std::string_view line)
{
    const std::string_view key = line.substr(0, line.find(':'));
    for (const char* name : kDeviceKeys)
        if (key.compare(0, std::strlen(name), name) == 0)
            return name;
    return nullptr;
}

// The first line "/proc/nvram" shows for the key, or empty when it shows none.
// A line that comes without its end gets the package line's, so that the next
// entry stays on a line of its own.
std::string DeviceLine(const char* key, std::string_view packageLine)
{
    FixedText<128> cmd;
    cmd.Format("cat %s | grep %s", UPDATE_NVRAM_VIEW, key);
    char line[kNvramLineSize] = {};
    if (sys::CurrentRunner().PipeReadLine(cmd.c_str(), line, sizeof(line)) != 1 || line[0] == '\0')
        return {};
    std::string device(line);
    if (device.back() != '\n' && !packageLine.empty() && packageLine.back() == '\n')
        device += packageLine.size() >= 2 && packageLine[packageLine.size() - 2] == '\r' ? "\r\n" : "\n";
    return device;
}

int RunLoadTools(const char* pszPath, const char* pszKind)
{
    oem::Command cmd;
    if (!oem::FormatCommand(&cmd, "loadtools %s %s", UPDATE_ShellQuote(pszPath).c_str(), pszKind))
        return -1;
    UPDATE_LOGFILE("%s", cmd.c_str());
    return UPDATE_RunShell(cmd.c_str());
}

// The archive file, read where the check asks.
class FileArchive final : public oem::ArchiveBytes {
public:
    explicit FileArchive(const base::UniqueFd& fd) : fd_(fd)
    {
        struct stat st {};
        size_ = fstat(fd.Get(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t offset, void* buf, size_t len) const override
    {
        return lseek(fd_.Get(), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset) &&
               base::ReadFull(fd_, buf, len) == static_cast<ssize_t>(len);
    }

private:
    const base::UniqueFd& fd_;
    uint64_t size_ = 0;
};

// The unpacked entries under a directory the run has just made: every folder
// and file is made anew relative to it, never through a link.
class DirSink final : public oem::ArchiveSink {
public:
    explicit DirSink(int iRootFd) : rootFd_(iRootFd) {}

    bool MakeDir(const char* pszPath) override { return Folder(pszPath, std::strlen(pszPath)).Valid(); }

    bool BeginFile(const char* pszPath, unsigned uMode) override
    {
        const char* slash = std::strrchr(pszPath, '/');
        const char* name = slash != nullptr ? slash + 1 : pszPath;
        const base::UniqueFd folder = Folder(pszPath, static_cast<size_t>(name - pszPath));
        if (!folder.Valid())
            return false;
        file_ = base::UniqueFd(::openat(folder.Get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        static_cast<mode_t>(uMode)),
                               sys::RealDev());
        return file_.Valid();
    }
    bool WriteFile(const void* pData, size_t ulLength) override
    {
        return base::WriteFull(file_, pData, ulLength) == ulLength;
    }
    bool EndFile() override { return ::close(file_.Release()) == 0; }

private:
    // The folder of the first n characters of the path, each of its
    // components made when missing, opened; the root itself for n 0.
    base::UniqueFd Folder(const char* pszPath, size_t n) const
    {
        base::UniqueFd at(::fcntl(rootFd_, F_DUPFD_CLOEXEC, 0), sys::RealDev());
        std::string part;
        for (size_t i = 0; at.Valid() && i <= n; ++i) {
            if (i < n && pszPath[i] != '/') {
                part += pszPath[i];
                continue;
            }
            if (part.empty())
                continue;
            if (::mkdirat(at.Get(), part.c_str(), 0755) != 0 && errno != EEXIST)
                return base::UniqueFd();
            at = base::UniqueFd(::openat(at.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                                sys::RealDev());
            part.clear();
        }
        return at;
    }

    int rootFd_;
    base::UniqueFd file_;
};

// The room an unpacked archive may take: what "/tmp" (which also holds the
// package) has free, less what the rest of the run needs. 0, or -1 with the
// reason.
int UnpackRoom(uint64_t* pullRoom, oem::ArchiveReason* pReason)
{
    struct statvfs fs {};
    if (statvfs(UPDATE_TMP_DIR, &fs) != 0) {
        pReason->Format("cannot learn the free space of %s: %s", UPDATE_TMP_DIR, std::strerror(errno));
        return -1;
    }
    const uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    *pullRoom = free > kTmpMargin ? free - kTmpMargin : 0;
    return 0;
}

// Unpacks the archive into "/tmp/oem", made anew for it: 0, or -1 with the
// reason, "/tmp/oem" removed again and *pbWritten saying whether anything of
// the archive had been unpacked.
int UnpackCustomArchive(const char* pszArchive, oem::ArchiveReason* pReason, bool* pbWritten)
{
    *pbWritten = false;
    bool notRegular = false;
    const base::UniqueFd fd = base::OpenRegularFile(pszArchive, &notRegular);
    if (!fd.Valid()) {
        pReason->Format("cannot open it: %s", notRegular ? "not a regular file" : std::strerror(errno));
        return -1;
    }
    uint64_t room = 0;
    if (UnpackRoom(&room, pReason) != 0)
        return -1;
    // Made by the run itself, so that what it holds is the archive's alone.
    base::RemoveTree(AT_FDCWD, UPDATE_OEM_DIR);
    if (::mkdir(UPDATE_OEM_DIR, 0755) != 0) {
        pReason->Format("cannot make %s: %s", UPDATE_OEM_DIR, std::strerror(errno));
        return -1;
    }
    const base::UniqueFd root(::open(UPDATE_OEM_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), sys::RealDev());
    int ret = -1;
    if (root.Valid()) {
        DirSink sink(root.Get());
        ret = oem::UnpackArchive(FileArchive(fd), UPDATE_OEM_TOP, room, &sink, pReason, pbWritten);
    } else {
        pReason->Format("cannot open %s: %s", UPDATE_OEM_DIR, std::strerror(errno));
    }
    if (ret != 0)
        base::RemoveTree(AT_FDCWD, UPDATE_OEM_DIR);
    return ret;
}

} // namespace

int UPDATE_LoadCustom(const char* pszArchive)
{
    // Unpacked as root into "/tmp": an entry outside "/tmp/oem" could replace
    // what runs next, so the listing is checked before anything is written,
    // and each entry is cut off at its size as it is unpacked.
    oem::ArchiveReason reason;
    bool written = false;
    if (UnpackCustomArchive(pszArchive, &reason, &written) != 0) {
        UPDATE_LOG("custom archive %s refused, %s: %s", UPDATE_LogText(pszArchive).c_str(),
                   written ? "what was unpacked is removed" : "nothing unpacked", reason.c_str());
        UPDATE_LOGFILE("tar file %s failed.", UPDATE_LogText(pszArchive).c_str());
        return -1;
    }
    // Each part of the archive is loaded on its own; one failing stops no other.
    if (UPDATE_LoadManuInfo(UPDATE_MANUINFO_FILE) != 0)
        UPDATE_LOGFILE("UPDATE_LoadManuInfo failed.");
    if (UPDATE_LoadCfgInfo(UPDATE_OEM_CFGINFO_FILE) != 0)
        UPDATE_LOGFILE("UPDATE_LoadCfgInfo failed.");
    if (UPDATE_LoadLogoFile(UPDATE_LOGO_NAME) != 0)
        UPDATE_LOGFILE("UPDATE_LoadLogoFile %s failed.", UPDATE_LOGO_NAME);
    if (UPDATE_LoadResFile(UPDATE_RES_NAME) != 0)
        UPDATE_LOGFILE("UPDATE_LoadLogoFile %s failed.", UPDATE_RES_NAME);
    return 0;
}

int UPDATE_LoadManuInfo(const char* pszPath)
{
    UPDATE_LOGFILE("UPDATE_LoadManuInfo file : %s.", pszPath);
    if (access(pszPath, F_OK) != 0)
        return 0;
    const int ret = UPDATE_AdaptManuInfo(pszPath, UPDATE_MANUINFO_ADAPTED);
    if (ret != 0) {
        UPDATE_LOGFILE("UPDATE_AdaptManuInfo file failed: %s.", pszPath);
        return ret;
    }
    return RunLoadTools(UPDATE_MANUINFO_ADAPTED, "ManuInfo");
}

int UPDATE_AdaptManuInfo(const char* pszSource, const char* pszTarget)
{
    const base::FilePtr in(std::fopen(pszSource, "r+"));
    if (!in) {
        UPDATE_LOG("Read MaunInfoFile: %s failed\n", pszSource);
        return -1;
    }
    oem::Command cmd;
    if (oem::FormatCommand(&cmd, "rm -rf %s", UPDATE_ShellQuote(pszTarget).c_str()))
        UPDATE_RunShell(cmd.c_str());
    const base::UniqueFd out = base::CreateAfresh(pszTarget, O_RDWR, 0777);
    if (!out.Valid()) {
        UPDATE_LOG("Write MaunInfoFile: %s failed\n", pszTarget);
        return -1;
    }
    // Lines are taken whole, so that a long one is neither split nor, when
    // the device gives its own, half kept.
    LineReader lines(in.get());
    std::string_view line;
    while (lines.Next(&line)) {
        std::string device;
        if (const char* key = DeviceKeyOf(line))
            device = DeviceLine(key, line);
        const std::string_view written = device.empty() ? line : std::string_view(device);
        if (base::WriteFull(out, written.data(), written.size()) != written.size()) {
            UPDATE_LOG("Write MaunInfoFile: %s failed\n", pszTarget);
            return -1;
        }
    }
    // A file read only in part would load a part of the information.
    if (std::ferror(in.get())) {
        UPDATE_LOG("Read MaunInfoFile: %s failed\n", pszSource);
        return -1;
    }
    return 0;
}

int UPDATE_LoadCfgInfo(const char* pszPath)
{
    if (access(pszPath, F_OK) != 0)
        return 0;
    return RunLoadTools(pszPath, "CfgInfo");
}
