// The parameter device "/dev/hal_nvram": one boot variable read or written by
// name through a control request. The driver keeps the variables in the boot
// loader's environment on flash.
#pragma once

#include <cstddef>

constexpr size_t NVRAM_NAME_SIZE = 64;
constexpr size_t NVRAM_VALUE_SIZE = 1024;

// The record exchanged with the driver; the caller clears it before filling.
struct NVRAM_PARA_S {
    char szName[NVRAM_NAME_SIZE];
    char szValue[NVRAM_VALUE_SIZE];
};
static_assert(sizeof(NVRAM_PARA_S) == 1088, "the driver's record is 1088 bytes");

constexpr unsigned long UPDATE_NVRAM_GET = 0x40614;
constexpr unsigned long UPDATE_NVRAM_SET = 0x40615;

// Reads the variable named in the record into its value: 0, or -2 when the
// device cannot be opened or refuses the request.
int UPDATE_GetNvram(NVRAM_PARA_S* pstPara);
// Writes the record's value to its variable: 0 or -2, as above.
int UPDATE_SetNvram(NVRAM_PARA_S* pstPara);
// The same write with console messages only: 0, or -1.
int SetEnvToFlash(NVRAM_PARA_S* pstPara);

// SetEnvToFlash for a name and a value, as the partition writer sets
// "sync_mmap"; a name or value too long for the record is refused (-1).
int UPDATE_SetBootVariable(const char* pszName, const char* pszValue);
