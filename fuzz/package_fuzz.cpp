// Arbitrary bytes as a package: the updater's table reader, extraction and
// checksum, and the package tool's inspection must neither crash nor read
// outside what they own.
#include "package/builder.h"
#include "package/package.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace {
int g_fd = -1;
char g_path[64];
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The operations report on standard output; libFuzzer speaks on standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
    g_fd = memfd_create("Program.bin", 0);
    if (g_fd < 0)
        std::abort();
    std::snprintf(g_path, sizeof(g_path), "/proc/self/fd/%d", g_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();

    // Any count: the reader keeps only the entries the file holds.
    const UPDATE_SUBIMG_TABLE_S table = UPDATE_OpenPackage(g_path);
    if (!table.Empty()) {
        if (table.At(table.Count()) != nullptr || table.Held() > table.Count() ||
            uint64_t{table.Held()} * UPDATE_SUBIMG_SIZE > size + UPDATE_SUBIMG_SIZE)
            std::abort();
        // Every entry up to the count can be looked at: the last held one and the last of all.
        volatile uint32_t last = table.At(table.Count() - 1)->FileLength;
        if (table.Held() > 0)
            last = table.At(table.Held() - 1)->FileLength;
        (void)last;
        for (uint32_t i = 0; i < table.Count() && i < 32; ++i) {
            const UPDATE_SUBIMG_S e = *table.At(i);
            UPDATE_CheckSubImageEntry(&e, table.Count(), size);
            UPDATE_ExtractSubImage(g_path, e.FileOffset, e.FileLength, "/dev/null");
        }
    }
    UPDATE_CheckPackageCrc(0, g_path);

    package::Inspection inspection;
    package::Inspect(g_path, &inspection);
    return 0;
}
