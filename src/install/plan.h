// The install plan: every change an update run will make to the recorder,
// in order, with what each needs, made from the request, the package table,
// the board layout and the version record before anything changes. A check
// run makes and checks it and stops; a real run makes and checks the same
// plan, then carries it out step by step. Every rule about what is written
// where is decided here and nowhere else.
#pragma once

#include "bootenv/env_pair.h"
#include "bootenv/env_rules.h"
#include "bootenv/env_store.h"
#include "flash/layout.h"
#include "flash/writer.h"
#include "install/context.h"
#include "install/handover.h"
#include "package/component.h"
#include "package/package.h"

#include <cstdint>
#include <vector>

// One partition write of an install call: a step of the main chip's
// components or a slave chip image.
struct UPDATE_WRITE_STEP_S {
    const UPDATE_COMPONENT_S* pstComponent;
    bool bSlave;       // a slave image (its reports and its selection differ)
    bool bSelected;    // the call writes this partition
    bool bAbsent;      // selected, but the package has no image for it: the partition is left as it is
    uint32_t ulIndex;  // its sub-image
    UPDATE_SUBIMG_S stEntry;
    UPDATE_WRITE_PLAN_S stWrite; // the writer's commands (when selected and not absent)
};

// The boot environment pair, which belongs to the boot loader write: each
// copy is brought to the boot loader the run leaves in flash either before
// that write or after it, so that the boot loader in flash can always read
// one copy at its own block size.
struct UPDATE_ENV_PLAN_S {
    UPDATE_ENV_NEED_E eNeed = UPDATE_ENV_NEED_E::kNone; // the generation rule's answer, as reported
    bool bPlanned = false;        // the recorder's environment follows the generation: the pair was planned
    bool bFlashIsPackages = false; // the boot loader partition holds the package's boot loader already
    UPDATE_ENV_PAIR_PLAN_S stPair; // its steps; ulSize is the new boot loader's block size
    bool bHandedOver = false;      // the package's own updater writes the boot loader
};

// What a hand-over needs, found before anything is extracted or started.
struct UPDATE_HANDOVER_PLAN_S {
    UPDATE_SUBIMG_S stUpdater;       // "Update.bin" of the package
    UPDATE_OPTION_TEXT_T szOptions;  // the words it is started with
    bool bRelocate = false;          // the package is copied to "/tmp/Program.bin" first
    UPDATE_RAMFS_PROBE_S stRamFs{};  // what the file system of the package said
    FixedText<512> szDir;            // the package directory handed on
    UPDATE_LINK_S stLink{};          // the hard link that keeps the package across the launch
};

// One install call of the sequence.
struct UPDATE_CALL_PLAN_S {
    uint32_t ulCallFlags = 0;      // the call's mask as the sequence gives it (0xa3 for "All.bin")
    uint32_t ulFlags = 0;          // the installer's component mask for the call
    const char* pszFileName = nullptr;
    bool bHandOver = false;        // the package's own updater installs the call
    UPDATE_HANDOVER_PLAN_S stHandOver;
    // The boot logo and the customisation archive, carried over before the writes.
    bool bCustomise = false;
    uint32_t ulCustomLength = 0;   // the archive's length, as logged ("customization length")
    bool bLogo = false;            // the board has a boot logo sub-image to write with it
    UPDATE_SUBIMG_S stLogo{};
    UPDATE_SUBIMG_S stCustom{};
    bool bKillGc = false;          // the jffs2 collectors are stopped before the writes
    std::vector<UPDATE_WRITE_STEP_S> steps;       // the main chip's steps, in their order
    bool bSlaveRule = false;       // the slave upgrade rule adds the slave boot loader and moves its boot command
    std::vector<UPDATE_WRITE_STEP_S> slaveSteps;  // then the slave images
};

struct UPDATE_PLAN_S {
    UPDATE_ENV_PLAN_S stEnv;       // when the boot loader is among the components
    bool bSlaveDowngrade = false;  // the slave boot command goes back to the old load addresses first
    std::vector<UPDATE_CALL_PLAN_S> calls;
};

// Makes the plan of the whole request in the install context (its request,
// package and table) on the current layout, with the versions the admission
// recorded, and checks that every step can follow: every sub-image written
// lies inside the package, fits its partition and its command lines fit the
// command runner; the customisation, the hand-over and the flash tool runner
// have what they need; the environment copies and the slave boot command
// can be re-sealed and moved. Changes nothing. 0, or -1 after a message
// naming what is wrong.
int UPDATE_BuildInstallPlan(const UPDATE_INSTALL_S* pstInstall, UPDATE_PLAN_S* pstPlan);
// The plan of one install call with these flags (as the installer gets them)
// and name, without the request's boot environment work. 0 or -1, as above.
int UPDATE_PlanInstallCall(const UPDATE_INSTALL_S* pstInstall, uint32_t ulFlags, const char* pszFileName,
                           UPDATE_CALL_PLAN_S* pstCall);

// The environment pair of the recorder against the boot loader in flash, for
// a run whose request has the boot loader: whether the pair follows the
// generation here, what the boot loader in flash reads (the package's image
// already in the partition, else the running revision's) and what the
// package's reads, and the steps that bring both copies to it. Without
// bBootLoaderWrite the boot loader in flash stays: the pair is brought to it.
// Changes nothing. 0, or -1 after the message.
int UPDATE_PlanRecorderEnv(const UPDATE_INSTALL_S* pstInstall, bool bBootLoaderWrite, UPDATE_ENV_PLAN_S* pstEnv);

// The slave images alone of a call with these flags, the slave rule applied.
int UPDATE_PlanSlaveImages(const UPDATE_INSTALL_S* pstInstall, uint32_t ulFlags, UPDATE_CALL_PLAN_S* pstCall);

// The install calls of a request on a board, in order: the combined "All.bin"
// call when the request has exactly the board's main components, then one call
// per remaining component in catalogue order.
struct UPDATE_INSTALL_CALL_S {
    uint32_t ulFlags;
    const char* pszFileName;
};
constexpr unsigned UPDATE_MAX_INSTALL_CALLS = UPDATE_CATALOGUE_SIZE + 1;
unsigned UPDATE_PlanInstallCalls(uint32_t ulUpdateType, uint32_t ulCompMask, UPDATE_INSTALL_CALL_S* pstCalls);
// The mask the installer gets for one call: "All.bin" narrowed to the board's
// main components, and the hand-over bit of the request added.
uint32_t UPDATE_InstallCallFlags(uint32_t ulFlags, uint32_t ulUpdateType, uint32_t ulCompMask);
