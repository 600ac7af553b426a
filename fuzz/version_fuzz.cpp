// Version texts, the version file, the compatible-board list and the
// checksum field: everything admission reads from a package or the device.
#include "version/admission.h"
#include "version/ver_cmp.h"
#include "version/version.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    // Two versions, split at the first zero byte.
    const size_t cut = input.find('\0');
    const std::string image = input.substr(0, cut);
    const std::string board = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    UPDATE_CompareVersion(image.c_str(), board.c_str());

    // The whole input as a version file.
    if (FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r")) {
        char pub[UPDATE_VERSION_TEXT_SIZE] = {}, inner[UPDATE_VERSION_TEXT_SIZE] = {};
        char date[UPDATE_BUILD_DATE_SIZE] = {}, time[UPDATE_BUILD_TIME_SIZE] = {};
        UPDATE_ReadVersionItems(file, pub, inner, date, time);
        fclose(file);
    }

    // The input as a compatible-board list block, without a zero byte of its own.
    std::vector<char> list(UPDATE_COMPAT_LIST_SIZE, 'x');
    std::memcpy(list.data(), data, size < list.size() ? size : list.size());
    UPDATE_CheckBoardCompatible(list.data(), "REC-7");

    UPDATE_CrcNumberFromText(image.c_str());
    return 0;
}
