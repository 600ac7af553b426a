// The listing check of a package's custom archive, on any bytes.
#include "oem/archive.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const oem::MemoryArchive archive(data, size);
    oem::ArchiveReason reason;
    // sometimes less room than the entries claim, sometimes more
    const int ret = oem::CheckArchive(archive, "oem", static_cast<uint64_t>(size) * 64, &reason);
    // a refusal always says why
    if ((ret != 0) != (std::strlen(reason.c_str()) != 0))
        __builtin_trap();
    return 0;
}
