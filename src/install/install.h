// The component catalogue, the install sequence and the component installer:
// from a request mask to the partition writes of one package.
#pragma once

#include "package/install_context.h"

#include <cstdint>

constexpr unsigned UPDATE_CATALOGUE_SIZE = 12;
// Component names by catalogue position (= bit number of the mask).
extern const char* const UPDATE_CATALOGUE[UPDATE_CATALOGUE_SIZE];
constexpr const char* UPDATE_ALL_NAME = "All.bin";

// One install call of the sequence: its component mask and name.
struct UPDATE_INSTALL_CALL_S {
    uint32_t ulFlags;
    const char* pszFileName;
};
constexpr unsigned UPDATE_MAX_INSTALL_CALLS = UPDATE_CATALOGUE_SIZE + 1;

// The install calls of a request on a board, in order: the combined "All.bin"
// call when the request has exactly the board's main components, then one call
// per remaining component in catalogue order. Returns the number of calls.
unsigned UPDATE_PlanInstallCalls(uint32_t ulUpdateType, uint32_t ulCompMask, UPDATE_INSTALL_CALL_S* pstCalls);
// The mask the installer gets for one call: "All.bin" narrowed to the board's
// main components, and the hand-over bit of the request added.
uint32_t UPDATE_InstallCallFlags(uint32_t ulFlags, uint32_t ulUpdateType, uint32_t ulCompMask);

// Every partition write the request's install calls will make, checked
// against the package and the writer's limits without writing anything
// (calls that hand the installation over write nothing and are not
// checked). The installer runs it before the first write; a check run runs
// it too. 0, or -1 after a message naming the entry and what is wrong.
int UPDATE_CheckInstall(const UPDATE_INSTALL_S* pstInstall);

int UPDATE_InstallAll(UPDATE_INSTALL_S* pstInstall);
int UPDATE_InstallOne(UPDATE_INSTALL_S* pstInstall);
int UPDATE_CreateLink(const UPDATE_LINK_S* pstLink);
int UPDATE_InstallComponent(UPDATE_INSTALL_S* pstInstall, UPDATE_LINK_S* pstLink);
