#include "bootenv/env_pair.h"

#include "base/log.h"

#include <algorithm>

namespace {

uint32_t SizeOf(UPDATE_ENV_SEAL_E eSeal)
{
    switch (eSeal) {
    case UPDATE_ENV_SEAL_E::kSmall:
        return ENV_SIZE_SMALL;
    case UPDATE_ENV_SEAL_E::kLarge:
        return ENV_SIZE_LARGE;
    case UPDATE_ENV_SEAL_E::kNone:
        break;
    }
    return 0;
}

const char* Side(const UPDATE_ENV_PAIR_PLAN_S& plan, const UPDATE_ENV_STEP_S& step)
{
    if (plan.ulFlashSize == plan.ulSize)
        return "";
    return step.bAfter ? " after the boot loader is written" : " before the boot loader is written";
}

void ReportStep(const UPDATE_ENV_PAIR_PLAN_S& plan, const UPDATE_ENV_STEP_S& step)
{
    const char* label = UPDATE_ENV_COPIES[step.uCopy].pszLabel;
    const unsigned size = static_cast<unsigned>(plan.ulSize);
    if (step.iFrom == UPDATE_ENV_OWN_CONTENTS)
        UPDATE_LOG("%s is sealed at 0x%x: it is re-sealed at 0x%x%s", label,
                   static_cast<unsigned>(SizeOf(plan.aeSeal[step.uCopy])), size, Side(plan, step));
    else
        UPDATE_LOG("%s fails its seal at 0x%x and at 0x%x: it is rebuilt from %s at 0x%x%s", label,
                   static_cast<unsigned>(ENV_SIZE_SMALL), static_cast<unsigned>(ENV_SIZE_LARGE),
                   UPDATE_ENV_COPIES[step.iFrom].pszLabel, size, Side(plan, step));
}

} // namespace

UPDATE_ENV_SEAL_E UPDATE_EnvSealOf(const UPDATE_ENV_COPY_INFO_S* pstInfo, uint32_t ulSize)
{
    const bool atSize = ulSize == ENV_SIZE_SMALL ? pstInfo->bSealedSmall : pstInfo->bSealedLarge;
    if (atSize || (pstInfo->bSealedSmall && pstInfo->bSealedLarge))
        return ulSize == ENV_SIZE_SMALL ? UPDATE_ENV_SEAL_E::kSmall : UPDATE_ENV_SEAL_E::kLarge;
    if (pstInfo->bSealedSmall)
        return UPDATE_ENV_SEAL_E::kSmall;
    return pstInfo->bSealedLarge ? UPDATE_ENV_SEAL_E::kLarge : UPDATE_ENV_SEAL_E::kNone;
}

UPDATE_ENV_PAIR_PLAN_S UPDATE_DecideEnvPair(UPDATE_ENV_SEAL_E eEnv, UPDATE_ENV_SEAL_E eBackup, uint32_t ulFlashSize,
                                            uint32_t ulSize)
{
    UPDATE_ENV_PAIR_PLAN_S plan;
    plan.ulSize = ulSize;
    plan.ulFlashSize = ulFlashSize;
    plan.aeSeal[0] = eEnv;
    plan.aeSeal[1] = eBackup;
    const auto valid = [&](unsigned i) { return plan.aeSeal[i] != UPDATE_ENV_SEAL_E::kNone; };
    const auto misSized = [&](unsigned i) { return valid(i) && SizeOf(plan.aeSeal[i]) != ulSize; };
    if (!valid(0) && !valid(1)) {
        plan.bNoValidCopy = true;
        return plan;
    }
    // A copy that serves no boot loader is rebuilt first, so that the other
    // is never changed while it is the only valid one.
    for (unsigned i = 0; i < UPDATE_ENV_COPY_COUNT; ++i)
        if (!valid(i))
            plan.astStep[plan.uSteps++] = UPDATE_ENV_STEP_S{i, static_cast<int>(1 - i), false};
    // Across a change of size the old boot loader reads a copy of the other
    // size until it is replaced: when both are of that size the environment
    // (which it reads first) goes before the write and the backup after; a
    // single one goes after, once the new boot loader has its copy.
    const bool sides = ulFlashSize != ulSize;
    const bool both = misSized(0) && misSized(1);
    for (unsigned i = 0; i < UPDATE_ENV_COPY_COUNT; ++i)
        if (misSized(i))
            plan.astStep[plan.uSteps++] = UPDATE_ENV_STEP_S{i, UPDATE_ENV_OWN_CONTENTS, sides && !(both && i == 0)};
    std::stable_sort(plan.astStep, plan.astStep + plan.uSteps,
                     [](const UPDATE_ENV_STEP_S& a, const UPDATE_ENV_STEP_S& b) { return !a.bAfter && b.bAfter; });
    return plan;
}

int UPDATE_PlanEnvPair(uint32_t ulFlashSize, uint32_t ulSize, UPDATE_ENV_PAIR_PLAN_S* pstPlan)
{
    UPDATE_ENV_COPY_INFO_S info[UPDATE_ENV_COPY_COUNT] = {};
    for (unsigned i = 0; i < UPDATE_ENV_COPY_COUNT; ++i)
        if (UPDATE_InspectEnvCopy(&UPDATE_ENV_COPIES[i], &info[i]) != 0)
            return -1;
    *pstPlan = UPDATE_DecideEnvPair(UPDATE_EnvSealOf(&info[0], ulSize), UPDATE_EnvSealOf(&info[1], ulSize), ulFlashSize,
                                    ulSize);
    if (pstPlan->bNoValidCopy) {
        // Sealed anew, damage would be taken for an environment: left failing
        // its seal, the boot loader falls back on its defaults.
        UPDATE_LOG("%s and %s fail their seals at 0x%x and at 0x%x: both are left as they are", UPDATE_ENV_COPIES[0].pszLabel,
                   UPDATE_ENV_COPIES[1].pszLabel, static_cast<unsigned>(ENV_SIZE_SMALL),
                   static_cast<unsigned>(ENV_SIZE_LARGE));
        return 0;
    }
    for (unsigned n = 0; n < pstPlan->uSteps; ++n) {
        const UPDATE_ENV_STEP_S& step = pstPlan->astStep[n];
        const UPDATE_ENV_COPY_S& copy = UPDATE_ENV_COPIES[step.uCopy];
        const UPDATE_ENV_COPY_INFO_S& at = info[step.uCopy];
        if (at.ulEraseSize == 0 || ulSize % at.ulEraseSize != 0 || ulSize > at.ulDeviceSize) {
            UPDATE_LOG("Refuse to re-seal %s: a block of 0x%x bytes is not whole erase blocks of %s (0x%x of 0x%x bytes)",
                       copy.pszLabel, static_cast<unsigned>(ulSize), copy.pszDevice,
                       static_cast<unsigned>(at.ulEraseSize), static_cast<unsigned>(at.ulDeviceSize));
            return -1;
        }
        ReportStep(*pstPlan, step);
    }
    return 0;
}

int UPDATE_RunEnvPairSteps(const UPDATE_ENV_PAIR_PLAN_S* pstPlan, bool bAfter)
{
    for (unsigned n = 0; n < pstPlan->uSteps; ++n) {
        const UPDATE_ENV_STEP_S& step = pstPlan->astStep[n];
        if (step.bAfter != bAfter)
            continue;
        const UPDATE_ENV_COPY_S* copy = &UPDATE_ENV_COPIES[step.uCopy];
        const int ret = step.iFrom == UPDATE_ENV_OWN_CONTENTS
                            ? UPDATE_ResealEnvCopy(copy, pstPlan->ulSize)
                            : UPDATE_RebuildEnvCopy(copy, &UPDATE_ENV_COPIES[step.iFrom], pstPlan->ulSize);
        if (ret != 0 && ret != UPDATE_ENV_LEFT_DAMAGED) {
            UPDATE_LOG("\nfailed to update back env iRet %d.\n", ret);
            return -1;
        }
    }
    return 0;
}
