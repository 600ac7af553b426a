// The single-image debug load ("-debug"): one bare image fetched and written.
#pragma once

#include "base/para.h"

// 0 when the image was fetched and written, else an error.
int UPDATE_FetchImage(const UPDATE_PARA_S* pstPara);
