// The single-image debug load ("-debug"): one bare image file fetched by
// tftp or ftp (or taken where it lies) and written straight into its
// partition, without admission, checksum or boot environment work.
#pragma once

#include "base/para.h"
#include "flash/layout.h"
#include "package/component.h"

#include <cstdint>

// The component whose image a debug load of this mask writes: the first of
// the debug order whose bit is set and that has an image, or nullptr.
const UPDATE_COMPONENT_S* UPDATE_FindImage(uint32_t ulUpdateType);

// The file's size in bytes, or -1 when it cannot be examined (or does not
// fit the 32-bit result).
int32_t UPDATE_GetFileSize(const char* pszPath);

// 0 when the image was fetched and written; -1 when no image was chosen, the
// fetch failed or the image cannot be written to its partition (then nothing
// was erased); otherwise the writer's non-zero result.
int UPDATE_FetchImage(const UPDATE_PARA_S* pstPara);
