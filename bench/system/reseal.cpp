// sim_reseal SIZE: re-seals board 7's environment pair ("/dev/mtd2" and
// "/dev/mtd7") once with blocks of SIZE bytes (0x20000 or 0x80000), as an
// update run does before a boot loader of another generation is written.
#include "bootenv/env_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    const unsigned long size = argc == 2 ? std::strtoul(argv[1], nullptr, 0) : 0;
    if (size != ENV_SIZE_SMALL && size != ENV_SIZE_LARGE) {
        std::fprintf(stderr, "usage: %s 0x20000|0x80000\n", argv[0]);
        return 2;
    }
    return UPDATE_ResealEnvPair(static_cast<uint32_t>(size)) == 0 ? 0 : 1;
}
