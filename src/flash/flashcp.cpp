// flashcp: copies a region of a file into an MTD device. It erases the blocks
// the region will occupy, writes it in 8 KiB chunks and reads it back to
// compare. The partition writer runs it for every NOR write, straight out of
// the firmware package, through a copy of this executable.
#include "flash/tools.h"

#include "base/fd.h"
#include "flash/tool_io.h"
#include "sys/sys.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>
#include <unistd.h>

namespace {

constexpr size_t kChunkSize = 8192;

struct FLASHCP_ARGS_S {
    uint32_t ulFileOffset = 0;
    uint32_t ulLength = 0; // 0: the whole source file
    uint32_t ulFlashOffset = 0;
    const char* pszSource = "";
    const char* pszDevice = "";
};

// The tools run inside the updater process, possibly more than once, so
// getopt's state is started afresh and its own messages stay quiet: the tool
// prints its usage text instead.
class GetoptScope {
public:
    GetoptScope() : savedOpterr_(opterr)
    {
        opterr = 0;
#ifdef __GLIBC__
        optind = 0; // glibc: also forget a half-read option cluster
#else
        optind = 1;
#endif
    }
    ~GetoptScope() { opterr = savedOpterr_; }
    GetoptScope(const GetoptScope&) = delete;
    GetoptScope& operator=(const GetoptScope&) = delete;

private:
    int savedOpterr_;
};

// Decimal, "0x" hexadecimal or leading-"0" octal. Values beyond 32 bits end
// at the largest one on every platform, as strtoul does on the recorder.
uint32_t ParseNumber(const char* text)
{
    const unsigned long long value = std::strtoull(text, nullptr, 0);
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

void PrintUsage(const char* pszName)
{
    std::fprintf(stderr, "Usage: %s [-v] -g file_offset -l file_length -o flash_offset\n", pszName);
    std::fflush(stderr);
}

// 0, or 1 after the usage text.
int ParseArgs(int argc, char** argv, FLASHCP_ARGS_S* pstArgs)
{
    GetoptScope scope;
    int opt;
    // "+": options end at the first operand, so that words after the two
    // operands are ignored rather than read as options (glibc would reorder).
    while ((opt = getopt(argc, argv, "+:hg:l:o:")) != -1) {
        switch (opt) {
        case 'g':
            pstArgs->ulFileOffset = ParseNumber(optarg);
            break;
        case 'l':
            pstArgs->ulLength = ParseNumber(optarg);
            break;
        case 'o':
            pstArgs->ulFlashOffset = ParseNumber(optarg);
            break;
        default: // "-h", an unknown option or a missing value
            PrintUsage(argv[0]);
            return 1;
        }
    }
    // A missing operand is an empty path: its open fails like any other.
    if (optind < argc)
        pstArgs->pszSource = argv[optind];
    if (optind + 1 < argc)
        pstArgs->pszDevice = argv[optind + 1];
    return 0;
}

void ShowProgress(const char* pszPhase, uint32_t ulCurrent, uint32_t ulTotal)
{
    const uint32_t scaled = ulCurrent * 100u;
    const unsigned percent = ulTotal != 0 ? scaled / ulTotal : scaled;
    UPDATE_ToolProgress("\r%s: %lu/%lu (%u%%) ", pszPhase, static_cast<unsigned long>(ulCurrent),
                        static_cast<unsigned long>(ulTotal), percent);
}

int EraseRegion(const base::UniqueFd& dev, const FLASHCP_ARGS_S& args, uint32_t ulEraseSize)
{
    const uint64_t count = (static_cast<uint64_t>(args.ulLength) + ulEraseSize - 1) / ulEraseSize;
    uint64_t address = args.ulFlashOffset;
    for (uint64_t block = 1; block <= count; ++block) {
        ShowProgress("Erasing block", static_cast<uint32_t>(block), static_cast<uint32_t>(count));
        erase_info_user range{static_cast<uint32_t>(address), ulEraseSize};
        errno = 0;
        if (sys::Dev().Ioctl(dev.Get(), MEMERASE, &range) != 0) {
            UPDATE_ToolError("erase error at 0x%llx on %s (error %s)", static_cast<unsigned long long>(address),
                             args.pszDevice, strerror(errno));
            return 1;
        }
        address += ulEraseSize;
    }
    UPDATE_ToolProgress("\n");
    return 0;
}

bool SeekTo(const base::UniqueFd& fd, uint32_t ulOffset)
{
    if (sys::Dev().Seek(fd.Get(), static_cast<off_t>(ulOffset), SEEK_SET) >= 0)
        return true;
    UPDATE_ToolError("lseek(%lu) (error %s)", static_cast<unsigned long>(ulOffset), strerror(errno));
    return false;
}

// One walk over the region: the write pass, or (bVerify) the read-back pass.
int CopyPass(const base::UniqueFd& src, const base::UniqueFd& dev, const FLASHCP_ARGS_S& args, bool bVerify, unsigned char* pData, unsigned char* pBack)
{
    if (!SeekTo(src, args.ulFileOffset) || !SeekTo(dev, args.ulFlashOffset))
        return 1;
    const char* phase = bVerify ? "Verifying kb" : "Writing kb";
    uint32_t done = 0;
    while (done < args.ulLength) {
        const size_t chunk = std::min<size_t>(kChunkSize, args.ulLength - done);
        ShowProgress(phase, done / 1024, args.ulLength / 1024);
        if (base::ReadFull(src, pData, chunk) != static_cast<ssize_t>(chunk)) {
            UPDATE_ToolError("short read");
            return 1;
        }
        if (!bVerify) {
            ssize_t result = 0;
            errno = 0;
            const size_t written = base::WriteFull(dev, pData, chunk, &result);
            if (written < chunk) {
                // A failed call shows its negative result; a device that stops
                // taking data shows how much of the chunk it took.
                const int shown = result < 0 ? static_cast<int>(result) : static_cast<int>(written);
                UPDATE_ToolError("write error at 0x%lx on %s, write returned %d (error %s)",
                                 static_cast<unsigned long>(done), args.pszDevice, shown, strerror(errno));
                return 1;
            }
        } else {
            if (base::ReadFull(dev, pBack, chunk) != static_cast<ssize_t>(chunk)) {
                UPDATE_ToolError("short read");
                return 1;
            }
            if (std::memcmp(pData, pBack, chunk) != 0) {
                UPDATE_ToolError("verification mismatch at 0x%lx", static_cast<unsigned long>(done));
                return 1;
            }
        }
        done += static_cast<uint32_t>(chunk);
    }
    UPDATE_ToolProgress("\n");
    return 0;
}

} // namespace

int UPDATE_FlashcpMain(int argc, char** argv)
{
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[kChunkSize]);
    std::unique_ptr<unsigned char[]> back(new (std::nothrow) unsigned char[kChunkSize]);
    if (!data || !back) {
        UPDATE_ToolError("out-of-memory");
        return 1;
    }

    FLASHCP_ARGS_S args;
    if (ParseArgs(argc, argv, &args) != 0)
        return 1;

    const base::UniqueFd src = base::OpenDevice(args.pszSource, O_RDONLY);
    struct stat srcStat {};
    if (!src.Valid() || sys::Dev().Fstat(src.Get(), &srcStat) != 0) {
        UPDATE_ToolError("can't open '%s' (error %s)", args.pszSource, strerror(errno));
        return 1;
    }
    const base::UniqueFd dev = base::OpenDevice(args.pszDevice, O_RDWR | O_SYNC);
    if (!dev.Valid()) {
        UPDATE_ToolError("can't open '%s' (error %s)", args.pszDevice, strerror(errno));
        return 1;
    }

    mtd_info_user info{};
    // An erase size of 0 cannot be walked block by block: no flash to write.
    if (sys::Dev().Ioctl(dev.Get(), MEMGETINFO, &info) != 0 || info.erasesize == 0) {
        UPDATE_ToolError("%s is not a MTD flash device", args.pszDevice);
        return 1;
    }

    if (args.ulLength == 0)
        args.ulLength = srcStat.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX
                                                                          : static_cast<uint32_t>(srcStat.st_size);

    // The erase is not started for a region the source cannot fill: it would
    // leave the blocks erased and end in the same short read.
    if (S_ISREG(srcStat.st_mode) &&
        uint64_t{args.ulFileOffset} + args.ulLength > static_cast<uint64_t>(srcStat.st_size)) {
        UPDATE_ToolError("short read");
        return 1;
    }
    if (EraseRegion(dev, args, info.erasesize) != 0)
        return 1;
    if (CopyPass(src, dev, args, false, data.get(), back.get()) != 0)
        return 1;
    if (CopyPass(src, dev, args, true, data.get(), back.get()) != 0)
        return 1;
    return 0;
}
