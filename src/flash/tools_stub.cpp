// Placeholder until the flash tools are built: they refuse to run.
#include "flash/tools.h"

#include <cstdio>

int UPDATE_FlashcpMain(int, char**)
{
    std::fputs("update: not available\n", stderr);
    return 1;
}

int UPDATE_FlashEraseallMain(int, char**)
{
    std::fputs("update: not available\n", stderr);
    return 1;
}
