// The single-image debug load ("-debug"): one bare image file fetched by
// tftp or ftp (or taken where it lies) and written straight into its
// partition, without admission, checksum or boot environment work.
#pragma once

#include "base/para.h"
#include "flash/layout.h"

#include <cstdint>

// One row of the image table: the update-type bit, the image's file name on
// the server, where it is kept on the recorder, and its partition's slot.
struct UPDATE_IMAGE_S {
    uint16_t usType;
    const char* pszFile;
    const char* pszLocal;
    PART_SLOT_E eSlot;
};

// The first row of the table whose bit is set in the mask, or nullptr.
const UPDATE_IMAGE_S* UPDATE_FindImage(uint32_t ulUpdateType);

// The file's size in bytes, or -1 when it cannot be examined (or does not
// fit the 32-bit result).
int32_t UPDATE_GetFileSize(const char* pszPath);

// 0 when the image was fetched and written; -1 when no image was chosen, the
// fetch failed or the image cannot be written to its partition (then nothing
// was erased); otherwise the writer's non-zero result.
int UPDATE_FetchImage(const UPDATE_PARA_S* pstPara);
