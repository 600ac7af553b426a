// Not built yet: the single-instance check, the RAM copy and the pass-through
// to a package's own updater. Today the instance count is unknown (-1), the
// run goes on from where it was started, and a command line with words this
// updater does not know is refused after its remote address check.
#include "base/log.h"
#include "update/args.h"
#include "update/relocate.h"

int FUNC_CountPid(const char*) { return -1; }

int UPDATE_ExecFromMemory(char**) { return 0; }

int RelocateUpdate(const UPDATE_PARA_S* pstPara, const UPDATE_PASSTHROUGH_T*)
{
    const int ret = UPDATE_CheckRemoteAddr(pstPara);
    if (ret != 0)
        return ret;
    UPDATE_LOG("update: hand-over to the package's updater is not available");
    return -1;
}
