#include "bootenv/env_rules.h"

#include "base/log.h"
#include "bootenv/env_store.h"
#include "version/admission.h"
#include "version/ver_cmp.h"
#include "version/version.h"

#include <cstring>

namespace {

// Inner versions of the models whose boot environment changed size; a longer
// inner version that begins with one of them matches.
constexpr const char* kModelCodes[] = {"QMTKX500Q007C05", "QMTKX500Q002C17"};
// Must equal the length of each code above: strncmp would demand an exact match for a shorter code
// and ignore the tail of a longer one.
constexpr size_t kModelCodeChars = 15;
// Boards that keep their environment whatever the generation.
constexpr const char* kExemptBoards[] = {"REC-K400-M08@32-A", "REC-K400-M08@64-A"};

constexpr size_t kProductLine = 1;   // positions of a public version
constexpr size_t kVersionNumber = 3;
constexpr size_t kUbootRevNumber = 2; // positions of the boot loader revision

bool IsProductLine31(const char* pszPub) { return UPDATE_ComparePair(pszPub, kProductLine, "31") == 0; }

} // namespace

bool UPDATE_EnvFollowsGeneration(const char* pszLocalInnerVersion, const char* pszBoardType)
{
    bool model = false;
    for (const char* code : kModelCodes)
        model = model || std::strncmp(pszLocalInnerVersion, code, kModelCodeChars) == 0;
    if (!model)
        return false;
    for (const char* board : kExemptBoards)
        if (std::strcmp(pszBoardType, board) == 0)
            return false;
    return true;
}

uint32_t UPDATE_EnvSizeOfRevision(const char* pszUbootRev)
{
    return UPDATE_ComparePair(pszUbootRev, kUbootRevNumber, "58") >= 0 ? ENV_SIZE_SMALL : ENV_SIZE_LARGE;
}

UPDATE_ENV_NEED_E UPDATE_DecideEnvUpdate(const char* pszLocalInnerVersion, const char* pszImagePubVersion,
                                         const char* pszBoardType, const char* pszUbootRev)
{
    if (!UPDATE_EnvFollowsGeneration(pszLocalInnerVersion, pszBoardType))
        return UPDATE_ENV_NEED_E::kNone;
    if (!UPDATE_IsSmallEnvGeneration(pszImagePubVersion))
        return UPDATE_ENV_NEED_E::kImage;
    return UPDATE_EnvSizeOfRevision(pszUbootRev) == ENV_SIZE_SMALL ? UPDATE_ENV_NEED_E::kNone
                                                                   : UPDATE_ENV_NEED_E::kLocal;
}

// Only a step across 19 counts: local 18 to image 19 holds, local 19 to image 20 does not. The
// product line is taken from the local version alone.
bool UPDATE_IsSlaveUpgrade(const char* pszLocalPubVersion, const char* pszImagePubVersion)
{
    return IsProductLine31(pszLocalPubVersion) && UPDATE_ComparePair(pszLocalPubVersion, kVersionNumber, "19") < 0 &&
           UPDATE_ComparePair(pszImagePubVersion, kVersionNumber, "19") >= 0;
}

bool UPDATE_IsSlaveDowngrade(const char* pszLocalPubVersion, const char* pszImagePubVersion)
{
    return IsProductLine31(pszLocalPubVersion) && UPDATE_ComparePair(pszLocalPubVersion, kVersionNumber, "19") >= 0 &&
           UPDATE_ComparePair(pszImagePubVersion, kVersionNumber, "19") < 0;
}

UPDATE_ENV_NEED_E UPDATE_DecideRecorderEnv()
{
    char ubootRev[UPDATE_VERSION_TEXT_SIZE] = {};
    char boardType[UPDATE_VERSION_TEXT_SIZE] = {};
    UPDATE_GetUbootRev(ubootRev);
    UPDATE_GetBoardType(boardType);
    const UPDATE_VERSION_S* record = UPDATE_GetVersionRecord();
    return UPDATE_DecideEnvUpdate(record->szLocalInnerVersion, record->szImagePubVersion, boardType, ubootRev);
}

void UPDATE_ReportEnvNeed(UPDATE_ENV_NEED_E eNeed)
{
    if (eNeed == UPDATE_ENV_NEED_E::kImage)
        UPDATE_LOG("Image need to update env");
    else if (eNeed == UPDATE_ENV_NEED_E::kLocal)
        UPDATE_LOG("Local need to update env");
}

// Upgrade and downgrade share this message, so the log alone does not tell which rule held.
void UPDATE_ReportSlaveRule() { UPDATE_LOG("\nneed to update slave uboot"); }

int UPDATE_NeedEnvUpdate()
{
    const UPDATE_ENV_NEED_E need = UPDATE_DecideRecorderEnv();
    UPDATE_ReportEnvNeed(need);
    return need != UPDATE_ENV_NEED_E::kNone ? 1 : 0;
}

int UPDATE_NeedSlaveUbootUpdate()
{
    const UPDATE_VERSION_S* record = UPDATE_GetVersionRecord();
    if (!UPDATE_IsSlaveUpgrade(record->szLocalPubVersion, record->szImagePubVersion))
        return 0;
    UPDATE_ReportSlaveRule();
    return 1;
}

int UPDATE_NeedSlaveEnvUpdate()
{
    const UPDATE_VERSION_S* record = UPDATE_GetVersionRecord();
    if (!UPDATE_IsSlaveDowngrade(record->szLocalPubVersion, record->szImagePubVersion))
        return 0;
    UPDATE_ReportSlaveRule();
    return 1;
}
