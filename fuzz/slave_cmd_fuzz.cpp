// The slave boot command as the parameter device hands it over: a value field
// of 1024 bytes that need not hold a terminator. The check and the rebuild
// must neither crash nor read or write outside the field, and a rebuilt value
// always fits it with its terminator.
#include "bootenv/slave_cmd.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    // Exactly the field's bytes, so that the sanitizer sees any read past it.
    char* value = static_cast<char*>(std::malloc(UPDATE_SLAVE_CMD_SIZE));
    std::memset(value, 0, UPDATE_SLAVE_CMD_SIZE);
    std::memcpy(value, data, size < UPDATE_SLAVE_CMD_SIZE ? size : UPDATE_SLAVE_CMD_SIZE);
    for (unsigned selector = 0; selector < 3; ++selector) {
        char rebuilt[UPDATE_SLAVE_CMD_SIZE];
        int changed = 0;
        if (update_nvram_ProcSlaveBootCmd(value, rebuilt, &changed, selector) == 0 && changed == 1 &&
            strnlen(rebuilt, sizeof(rebuilt)) >= sizeof(rebuilt))
            std::abort();
    }
    std::free(value);
    return 0;
}
