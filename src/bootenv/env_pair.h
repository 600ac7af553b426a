// The environment pair brought to the boot loader that reads it: after a run
// both copies hold a seal of the size the boot loader in flash reads, and at
// every moment on the way the boot loader in flash has a copy it can read
// whenever it had one. The decision is a function of the copies' seals and
// the two block sizes; the plan reads the copies, and its steps carry it out.
#pragma once

#include "bootenv/env_store.h"

#include <cstdint>

// What one copy holds: a seal valid at 128 KiB, at 512 KiB, or at neither
// (torn by a cut in its erase or write, or damaged).
enum class UPDATE_ENV_SEAL_E { kSmall, kLarge, kNone };
// The seal of a copy as inspected; a block valid at both sizes counts as ulSize's.
UPDATE_ENV_SEAL_E UPDATE_EnvSealOf(const UPDATE_ENV_COPY_INFO_S* pstInfo, uint32_t ulSize);

constexpr unsigned UPDATE_ENV_COPY_COUNT = 2; // UPDATE_ENV_COPIES: the environment, then its backup
constexpr int UPDATE_ENV_OWN_CONTENTS = -1;

// One change of one copy.
struct UPDATE_ENV_STEP_S {
    unsigned uCopy; // the copy changed (index of UPDATE_ENV_COPIES)
    // UPDATE_ENV_OWN_CONTENTS: re-sealed from its own contents; otherwise the
    // copy whose contents it is rebuilt from, because its own fail their seal
    // (damage is never sealed as it is).
    int iFrom;
    bool bAfter; // after the boot loader write; else before it (or at once, without one)
};

struct UPDATE_ENV_PAIR_PLAN_S {
    uint32_t ulSize = 0;      // the block size every copy is sealed at in the end
    uint32_t ulFlashSize = 0; // the block size the boot loader in flash reads until it is written
    UPDATE_ENV_SEAL_E aeSeal[UPDATE_ENV_COPY_COUNT] = {UPDATE_ENV_SEAL_E::kNone, UPDATE_ENV_SEAL_E::kNone};
    UPDATE_ENV_STEP_S astStep[UPDATE_ENV_COPY_COUNT] = {};
    unsigned uSteps = 0;      // in the order they run: the steps before the boot loader write first
    bool bNoValidCopy = false; // neither copy holds a seal: both are left as they are
};

// The steps that bring a pair in state eEnv, eBackup to copies sealed at
// ulSize, for a boot loader in flash that reads ulFlashSize until the run
// writes the boot loader that reads ulSize (ulFlashSize == ulSize: no write
// between them, or one that changes no generation). A copy that fails its
// seal while the other holds one is rebuilt from the other first; then the
// copies sealed at the other size are re-sealed. Around a boot loader write
// that changes the size, a copy the old boot loader still needs waits until
// after the write, and of two such copies the environment goes before and
// its backup after: the boot loader in flash keeps a copy of its own size.
UPDATE_ENV_PAIR_PLAN_S UPDATE_DecideEnvPair(UPDATE_ENV_SEAL_E eEnv, UPDATE_ENV_SEAL_E eBackup, uint32_t ulFlashSize,
                                            uint32_t ulSize);
// True when the pair needs any change.
inline bool UPDATE_EnvPairNeedsWork(const UPDATE_ENV_PAIR_PLAN_S& stPlan) { return stPlan.uSteps != 0; }

// The plan for the pair as the recorder holds it now (both copies read,
// nothing changed), with each step's copy checked to take a block of ulSize
// in whole erase blocks, and logged in words a support engineer reads. This
// is the entry for any run that brings the pair to the boot loader in flash,
// with a boot loader write between the two sizes or without one. 0, or -1
// after the message.
int UPDATE_PlanEnvPair(uint32_t ulFlashSize, uint32_t ulSize, UPDATE_ENV_PAIR_PLAN_S* pstPlan);

// Runs the plan's steps of one side of the boot loader write (bAfter), each
// copy read and checked again as it is changed: 0, or -1 after the report.
int UPDATE_RunEnvPairSteps(const UPDATE_ENV_PAIR_PLAN_S* pstPlan, bool bAfter);
