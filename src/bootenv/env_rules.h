// Decisions about the boot environment across firmware generations. The
// decisions themselves are pure functions of the versions and device texts;
// the UPDATE_Need* operations read them (the versions from the record the
// admission filled, the board type and boot loader revision from the device),
// report, and answer 1 or 0.
#pragma once

#include <cstdint>

// Why the environment pair must be re-sealed, if it must.
enum class UPDATE_ENV_NEED_E {
    kNone,
    kImage, // the image is of the large-block generation
    kLocal, // small-block image, and the installed boot loader is older than revision 58
};

UPDATE_ENV_NEED_E UPDATE_DecideEnvUpdate(const char* pszLocalInnerVersion, const char* pszImagePubVersion,
                                         const char* pszBoardType, const char* pszUbootRev);
// True when the recorder's boot environment changes its block size with the
// firmware generation: its model (inner version) is one of those whose
// environment changed size, and its board is not exempt.
bool UPDATE_EnvFollowsGeneration(const char* pszLocalInnerVersion, const char* pszBoardType);
// The block size at which a boot loader of this revision reads its
// environment: revision 58 or later reads the small block ("Unknown", whose
// characters sort after the digits, counts as such).
uint32_t UPDATE_EnvSizeOfRevision(const char* pszUbootRev);
// Product line 31, local version number below "19", image "19" or later.
bool UPDATE_IsSlaveUpgrade(const char* pszLocalPubVersion, const char* pszImagePubVersion);
// Product line 31, local version number "19" or later, image below "19".
bool UPDATE_IsSlaveDowngrade(const char* pszLocalPubVersion, const char* pszImagePubVersion);

// The decision for the running recorder (its boot loader revision and board
// type) and the versions the admission recorded, without a report.
UPDATE_ENV_NEED_E UPDATE_DecideRecorderEnv();
// The report of a decision: "Image need to update env" or "Local need to update env".
void UPDATE_ReportEnvNeed(UPDATE_ENV_NEED_E eNeed);
// The report of the slave rules when they hold.
void UPDATE_ReportSlaveRule();

// 1 when the environment pair must be re-sealed with the image's block size.
int UPDATE_NeedEnvUpdate();
// 1 for an upgrade of product line 31 across version number 19.
int UPDATE_NeedSlaveUbootUpdate();
// 1 for a downgrade of product line 31 back below version number 19.
int UPDATE_NeedSlaveEnvUpdate();
