// Placeholder until the hand-over to a package's own updater is built: the
// remote address is checked as the hand-over does first, then it refuses.
#include "update/args.h"
#include "update/log.h"
#include "update/relocate.h"

int RelocateUpdate(const UPDATE_PARA_S* pstPara, const UPDATE_PASSTHROUGH_T*)
{
    const int ret = UPDATE_CheckRemoteAddr(pstPara);
    if (ret != 0)
        return ret;
    UPDATE_LOG("update: hand-over to the package's updater is not available");
    return -1;
}
