// Placeholders until the single-instance check, the RAM copy and the
// hand-over to a package's own updater are built. The run goes on as if it
// were the only updater and already ran from RAM; a hand-over is refused.
#include "update/args.h"
#include "update/log.h"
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

int UPDATE_ExtractUpdater(const UPDATE_SUBIMG_S*, const char*)
{
    UPDATE_LOG("update: hand-over to the package's updater is not available");
    return -1;
}

int UPDATE_LaunchUpdater(const char*, const char*) { return -1; }
void UPDATE_AppendTypeWord(uint32_t, int, UPDATE_OPTION_TEXT_T*) {}
void UPDATE_AppendFlagWords(uint16_t, uint16_t, UPDATE_OPTION_TEXT_T*) {}
