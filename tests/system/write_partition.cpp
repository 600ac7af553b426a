// sim_write_partition: runs the partition writer once, the way the component
// installer does, for the system scenarios in the simulated recorder.
//
//   sim_write_partition DEVICE SOURCE OFFSET LENGTH [FLASH_ADDRESS]
//
// DEVICE is matched against the current layout, and the layout's own pointer
// is handed to the writer, which recognises the configuration partition by it.
// As the installer does, it first puts the flash tool runner, a copy of the
// recorder's updater "/usr/bin/update", into the run's own directory, and
// removes that directory at the end.
#include "base/fd.h"
#include "base/paths.h"
#include "base/rundir.h"
#include "flash/layout.h"
#include "flash/writer.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool ParseU32(const char* text, uint32_t* value)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v > UINT32_MAX)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t offset = 0, length = 0, flashAddr = 0;
    if (argc < 5 || argc > 6 || !ParseU32(argv[3], &offset) || !ParseU32(argv[4], &length) ||
        (argc == 6 && !ParseU32(argv[5], &flashAddr))) {
        std::fprintf(stderr, "usage: %s DEVICE SOURCE OFFSET LENGTH [FLASH_ADDRESS]\n", argv[0]);
        return 2;
    }
    const BOARD_LAYOUT_S* layout = nullptr;
    if (UPDATE_SelectBoardLayout(&layout) != 0) {
        std::fprintf(stderr, "%s: no layout for this board\n", argv[0]);
        return 2;
    }
    const char* device = nullptr;
    for (const PARTITION_S& part : layout->astPart) {
        if (part.pszDevice != nullptr && std::strcmp(part.pszDevice, argv[1]) == 0) {
            device = part.pszDevice;
            break;
        }
    }
    if (device == nullptr) {
        std::fprintf(stderr, "%s: %s is no partition of the layout\n", argv[0], argv[1]);
        return 2;
    }
    UPDATE_RUN_FILE_T runner;
    if (!UPDATE_RunFile(UPDATE_RUN_TOOL_RUNNER, &runner) ||
        base::CopyFileAfresh("/usr/bin/update", runner.c_str(), 0755) != 0) {
        std::fprintf(stderr, "%s: cannot put the flash tool runner in place\n", argv[0]);
        UPDATE_RemoveRunDir();
        return 2;
    }
    const int result = UPDATE_WritePartition(device, argv[2], layout->ulFlashType, offset, length, flashAddr);
    UPDATE_RemoveRunDir();
    std::printf("UPDATE_WritePartition: %d\n", result);
    return result == 0 ? 0 : 1;
}
