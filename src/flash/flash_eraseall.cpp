// flash_eraseall: erases a whole MTD device block by block, leaving the
// blocks the device marks as bad alone. The partition writer runs it to clear
// a NAND partition before writing it, and to clear the configuration partition.
#include "flash/tools.h"

#include "base/fd.h"
#include "flash/tool_io.h"
#include "sys/sys.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

namespace {

void ShowProgress(uint32_t ulEraseSize, uint32_t ulAddress, uint32_t ulTotal)
{
    const uint64_t percent = static_cast<uint64_t>(ulAddress) * 100u / ulTotal;
    UPDATE_ToolProgress("\rErasing %u Kibyte @ %x - %2u%% complete.", static_cast<unsigned>(ulEraseSize / 1024),
                        static_cast<unsigned>(ulAddress), static_cast<unsigned>(percent));
}

void ReportIoctlFailure(unsigned long request, int err)
{
    UPDATE_ToolError("ioctl %#x failed (error %s)", static_cast<unsigned>(request), strerror(err));
}

enum class BAD_BLOCK_E { kGood, kBad, kStop };

// Asks whether the block at ulAddress is bad. A driver without the query
// switches the checking off for the rest of the device; on NAND that is
// fatal, because the tool would then erase bad blocks too.
BAD_BLOCK_E CheckBlock(int dev, uint32_t ulAddress, bool bNand, bool* pbChecking)
{
    long long offset = ulAddress;
    const int answer = sys::Dev().Ioctl(dev, MEMGETBADBLOCK, &offset);
    if (answer > 0) {
        UPDATE_ToolProgress("update: \nSkipping bad block at 0x%08x\n", static_cast<unsigned>(ulAddress));
        return BAD_BLOCK_E::kBad;
    }
    if (answer == 0)
        return BAD_BLOCK_E::kGood;
    if (errno != EOPNOTSUPP) {
        UPDATE_ToolError("MEMGETBADBLOCK error (error %s)", strerror(errno));
        return BAD_BLOCK_E::kStop;
    }
    *pbChecking = false;
    if (bNand) {
        UPDATE_ToolError("bad block check not available");
        return BAD_BLOCK_E::kStop;
    }
    return BAD_BLOCK_E::kGood;
}

} // namespace

int UPDATE_FlashEraseallMain(int argc, char** argv)
{
    // A missing device word is an empty path: its open fails like any other.
    const char* device = argc > 1 ? argv[1] : "";
    const base::UniqueFd dev = base::OpenDevice(device, O_RDWR);
    if (!dev.Valid()) {
        UPDATE_ToolError("can't open '%s' (error %s)", device, strerror(errno));
        return 1;
    }
    struct stat st {};
    if (sys::Dev().Fstat(dev.Get(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        UPDATE_ToolError("%s: not a char device", device);
        return 1;
    }
    mtd_info_user info{};
    if (sys::Dev().Ioctl(dev.Get(), MEMGETINFO, &info) != 0) {
        ReportIoctlFailure(MEMGETINFO, errno);
        return 1;
    }
    // Blocks of size 0 cannot be stepped through.
    if (info.erasesize == 0 || info.size == 0) {
        ReportIoctlFailure(MEMGETINFO, EINVAL);
        return 1;
    }
    const bool nand = info.type == MTD_NANDFLASH;

    bool checking = true;
    for (uint64_t address = 0; address < info.size; address += info.erasesize) {
        const uint32_t block = static_cast<uint32_t>(address);
        if (checking) {
            const BAD_BLOCK_E state = CheckBlock(dev.Get(), block, nand, &checking);
            if (state == BAD_BLOCK_E::kStop)
                return 1;
            if (state == BAD_BLOCK_E::kBad)
                continue;
        }
        ShowProgress(info.erasesize, block, info.size);
        erase_info_user range{block, info.erasesize};
        if (sys::Dev().Ioctl(dev.Get(), MEMERASE, &range) != 0) {
            ReportIoctlFailure(MEMERASE, errno);
            return 1;
        }
    }
    ShowProgress(info.erasesize, info.size, info.size);
    UPDATE_ToolProgress("\n");
    return 0;
}
