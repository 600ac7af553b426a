#include "install/plan.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/runner.h"
#include "base/text.h"
#include "bootenv/slave_cmd.h"
#include "flash/compare.h"
#include "oem/oem.h"
#include "version/admission.h"
#include "version/version.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr uint32_t kWritingBits = 0x3f; // components whose install may write a partition

// What every part of a plan reads.
struct PLAN_INPUT_S {
    const UPDATE_INSTALL_S* pstCtx;
    const BOARD_LAYOUT_S* pstLayout;
    uint64_t ullSize; // of the package file
};

// The sub-image at index, or nullptr with a message when the package's table
// is too short: the table is never read past its end.
const UPDATE_SUBIMG_S* SubImage(const PLAN_INPUT_S& in, uint32_t index)
{
    const UPDATE_SUBIMG_S* entry = in.pstCtx->pstSubImg->At(index);
    if (entry == nullptr)
        UPDATE_LOG("sub image %u is beyond the package table of %u entries", static_cast<unsigned>(index),
                   static_cast<unsigned>(in.pstCtx->pstSubImg->Count()));
    return entry;
}

// 0 when the entry's bytes are sub-image data of the package, else -1 after
// a message naming the entry. The table lies in the package's first 4 KiB,
// which its checksum does not cover.
int CheckEntryData(const PLAN_INPUT_S& in, const char* what, uint32_t index, const UPDATE_SUBIMG_S& entry)
{
    const uint32_t count = in.pstCtx->pstSubImg->Count();
    const UPDATE_ENTRY_ERR_E err = UPDATE_CheckSubImageEntry(&entry, count, in.ullSize);
    if (err == UPDATE_ENTRY_ERR_E::kNone)
        return 0;
    UPDATE_LOG("Refuse to install %s: sub image %u \"%s\" (offset %u, length %u) %s, a package of %llu bytes "
               "whose sub-image data starts at %llu",
               what, static_cast<unsigned>(index), UPDATE_LogText(entry.FileName, UPDATE_SUBIMG_NAME_SIZE).c_str(),
               static_cast<unsigned>(entry.FileOffset), static_cast<unsigned>(entry.FileLength),
               UPDATE_EntryErrText(err), static_cast<unsigned long long>(in.ullSize),
               static_cast<unsigned long long>(UPDATE_SubImageDataStart(count)));
    return -1;
}

// The write of one selected step: its entry, whether the package carries its
// image, and the writer's commands. bDataWritten: the partition takes the
// sub-image (the configuration partition is only cleared). bRefuseAbsent: an
// image the package lacks fails the plan instead of leaving the partition as
// it is.
int PlanStepWrite(const PLAN_INPUT_S& in, UPDATE_WRITE_STEP_S* pStep, bool bDataWritten, bool bRefuseAbsent)
{
    const UPDATE_COMPONENT_S& component = *pStep->pstComponent;
    const PARTITION_S& part = in.pstLayout->astPart[component.eSlot];
    pStep->ulIndex = part.ulSubImgIndex;
    const UPDATE_SUBIMG_S* entry = SubImage(in, part.ulSubImgIndex);
    if (entry == nullptr)
        return -1;
    pStep->stEntry = *entry;
    if (bDataWritten && entry->FileLength == 0 && !bRefuseAbsent) {
        pStep->bAbsent = true;
        return 0;
    }
    if (bDataWritten && CheckEntryData(in, component.pszName, part.ulSubImgIndex, *entry) != 0)
        return -1;
    if (part.pszDevice == nullptr) {
        UPDATE_LOG("Refuse to install %s: this board has no partition for it", component.pszName);
        return -1;
    }
    if (UPDATE_PlanWrite(false, part.pszDevice, in.pstCtx->pszPackage, in.pstLayout->ulFlashType, entry->FileOffset,
                         entry->FileLength, entry->FlashOffset, &pStep->stWrite) != 0)
        return -1;
    pStep->stWrite.pszLabel = component.pszSummary != nullptr ? component.pszSummary : component.pszName;
    return 0;
}

// The main chip's steps of a call, in their order, run or not (each reports
// its progress either way).
int PlanMainSteps(const PLAN_INPUT_S& in, UPDATE_CALL_PLAN_S* pCall)
{
    for (const uint32_t bit : UPDATE_INSTALL_ORDER) {
        UPDATE_WRITE_STEP_S step{};
        step.pstComponent = UPDATE_FindComponent(bit);
        step.bSelected = (pCall->ulFlags & bit) != 0;
        // A web image the package lacks leaves the web partition as it is, as
        // a failed web write would; every other image must be there.
        if (step.bSelected &&
            PlanStepWrite(in, &step, bit != UPDATE_TYPE_CONFIG, bit != UPDATE_TYPE_WEB) != 0)
            return -1;
        pCall->steps.push_back(step);
    }
    return 0;
}

// The slave images, after the slave rule has had its say. A slave partition
// is written where the board's descriptor gives it a size; an image the
// package lacks is skipped when only the board's own component selected it,
// and refused when the slave's component (or the slave rule) asked for it.
int PlanSlaveSteps(const PLAN_INPUT_S& in, uint32_t flags, UPDATE_CALL_PLAN_S* pCall)
{
    for (const uint32_t bit : UPDATE_SLAVE_ORDER) {
        UPDATE_WRITE_STEP_S step{};
        step.pstComponent = UPDATE_FindComponent(bit);
        step.bSlave = true;
        step.bSelected = (flags & (bit | step.pstComponent->ulAlsoBy)) != 0 &&
                         UPDATE_HasSlavePartition(in.pstLayout, *step.pstComponent);
        if (step.bSelected && PlanStepWrite(in, &step, true, (flags & bit) != 0) != 0)
            return -1;
        pCall->slaveSteps.push_back(step);
    }
    return 0;
}

// The boot logo and the customisation archive, carried over when the package
// has an archive and the call does not install the boot loader.
int PlanCustomisation(const PLAN_INPUT_S& in, UPDATE_CALL_PLAN_S* pCall)
{
    // A board without a web slot has no customisation archive.
    uint32_t customIndex = 0;
    if (!UPDATE_CustomArchiveIndex(in.pstLayout, &customIndex))
        return 0;
    const UPDATE_SUBIMG_S* custom = SubImage(in, customIndex);
    if (custom == nullptr)
        return -1;
    pCall->ulCustomLength = custom->FileLength;
    if (custom->FileLength == 0 || (pCall->ulFlags & UPDATE_TYPE_UBOOT) != 0)
        return 0;
    if (CheckEntryData(in, "the customisation archive", customIndex, *custom) != 0)
        return -1;
    pCall->bCustomise = true;
    pCall->stCustom = *custom;
    // A board without a boot logo slot, or a package without a logo of its
    // own, carries the archive without a logo.
    uint32_t logoIndex = 0;
    pCall->bLogo = UPDATE_BootLogoIndex(in.pstLayout, &logoIndex);
    if (!pCall->bLogo)
        return 0;
    const UPDATE_SUBIMG_S* logo = SubImage(in, logoIndex);
    if (logo == nullptr || (logo->FileLength != 0 && CheckEntryData(in, UPDATE_LOGO_NAME, logoIndex, *logo) != 0))
        return -1;
    pCall->stLogo = *logo;
    return 0;
}

// The package's updater when the call hands the installation over to it,
// with everything its launch needs. -1 after a message when the request
// allows a hand-over but the package's updater cannot be started as asked.
int PlanHandOver(const PLAN_INPUT_S& in, UPDATE_CALL_PLAN_S* pCall)
{
    uint32_t index = 0;
    // A board without a web slot has no updater entry.
    if ((pCall->ulFlags & UPDATE_TYPE_UPDATER) == 0 || !UPDATE_UpdaterIndex(in.pstLayout, &index))
        return 0;
    const UPDATE_SUBIMG_S* updater = SubImage(in, index);
    if (updater == nullptr)
        return -1;
    if (updater->FileLength == 0)
        return 0;
    // Its bytes are run as the recorder's updater: they must be the package's.
    if (CheckEntryData(in, UPDATE_ComponentName(UPDATE_TYPE_UPDATER), index, *updater) != 0)
        return -1;
    UPDATE_HANDOVER_PLAN_S& hand = pCall->stHandOver;
    hand.stUpdater = *updater;
    hand.szOptions.Clear();
    const uint32_t words = pCall->ulFlags & ~static_cast<uint32_t>(UPDATE_TYPE_UPDATER);
    if (UPDATE_AppendTypeWord(words, 0, &hand.szOptions) != 0 ||
        UPDATE_AppendFlagWords(in.pstCtx->pstPara->usForceFlag, 0, &hand.szOptions) != 0) {
        UPDATE_LOG("Refuse to hand over %s: its updater's words do not fit %zu characters", pCall->pszFileName,
                   UPDATE_OPTION_TEXT_T::kCapacity - 1);
        return -1;
    }
    const char* package = in.pstCtx->pszPackage;
    hand.stRamFs = UPDATE_ProbeFileSystem(package);
    hand.bRelocate = UPDATE_NeedRelocatePackageAs(package, &hand.stRamFs, false) == 1;
    if (hand.bRelocate)
        hand.szDir.Set(UPDATE_TMP_DIR);
    else if (UPDATE_GetPackageDir(package, hand.szDir.data(), decltype(hand.szDir)::kCapacity) != 0)
        return -1;
    UPDATE_LINK_S& link = hand.stLink;
    UPDATE_RELAUNCH_CMD_T cmd;
    if (!UPDATE_FormatText(link.szLink, sizeof(link.szLink), "%s/ln%s", hand.szDir.c_str(), pCall->pszFileName) ||
        !UPDATE_FormatText(link.szTarget, sizeof(link.szTarget), "%s/%s", hand.szDir.c_str(), UPDATE_PACKAGE_NAME) ||
        UPDATE_BuildRelaunchCommand(hand.szDir.c_str(), hand.szOptions.c_str(), &cmd) != 0) {
        UPDATE_LOG("Refuse to hand over %s: the package directory %s is too long for its command line",
                   pCall->pszFileName, UPDATE_LogText(hand.szDir.c_str()).c_str());
        return -1;
    }
    pCall->bHandOver = true;
    return 0;
}

// The flash tools run as "RUNDIR/busybox flashcp ...", a copy of this
// executable that the run puts there: it must be able to read itself.
int CheckToolRunner()
{
    if (base::OpenSelfImage().Valid())
        return 0;
    UPDATE_LOG("Refuse to install: the flash tool runner cannot be copied from this executable (%s)", strerror(errno));
    return -1;
}

// True when the boot loader partition holds the package's boot loader image
// where its write would put it.
bool BootLoaderIsPackages(const PLAN_INPUT_S& in)
{
    const PARTITION_S& part = in.pstLayout->astPart[PART_UBOOT];
    const UPDATE_SUBIMG_S* entry = in.pstCtx->pstSubImg->At(part.ulSubImgIndex);
    if (part.pszDevice == nullptr || entry == nullptr || entry->FileLength == 0 ||
        UPDATE_CheckSubImageEntry(entry, in.pstCtx->pstSubImg->Count(), in.ullSize) != UPDATE_ENTRY_ERR_E::kNone)
        return false;
    UPDATE_WRITE_PLAN_S write;
    if (UPDATE_PlanWrite(false, part.pszDevice, in.pstCtx->pszPackage, in.pstLayout->ulFlashType, entry->FileOffset,
                         entry->FileLength, entry->FlashOffset, &write) != 0 ||
        !write.bProve)
        return false;
    bool notRegular = false;
    base::UniqueFd opened;
    int fd = in.pstCtx->iPkgFd;
    if (fd < 0) {
        opened = base::OpenRegularFile(in.pstCtx->pszPackage, &notRegular);
        fd = opened.Get();
    }
    if (fd < 0)
        return false;
    UPDATE_FLASH_EXPECT_S expect = write.stExpect;
    expect.ullEnd = expect.ullStart; // the image alone tells the boot loader
    expect.stImage.iFd = fd;
    expect.stImage.ullFileOffset = entry->FileOffset;
    UPDATE_FLASH_DIFF_S diff;
    return UPDATE_CompareFlash(&expect, &diff) == UPDATE_FLASH_VERDICT_E::kEqual;
}

// The block size the boot loader now in flash reads its environment at: the
// package's once the partition holds the package's image (the running
// revision stays the old one's until the next boot), else the running boot
// loader's.
uint32_t FlashBootLoaderEnvSize(const PLAN_INPUT_S& in, uint32_t ulPackageSize, bool* pbPackages)
{
    *pbPackages = BootLoaderIsPackages(in);
    if (*pbPackages) {
        UPDATE_LOG("the boot loader in flash is the package's: it reads its environment at 0x%x",
                   static_cast<unsigned>(ulPackageSize));
        return ulPackageSize;
    }
    char rev[UPDATE_VERSION_TEXT_SIZE] = {};
    UPDATE_GetUbootRev(rev);
    const uint32_t size = UPDATE_EnvSizeOfRevision(rev);
    UPDATE_LOG("the boot loader in flash (revision %s) reads its environment at 0x%x", UPDATE_LogText(rev).c_str(),
               static_cast<unsigned>(size));
    return size;
}

int PlanEnv(const PLAN_INPUT_S& in, bool bBootLoaderWrite, UPDATE_ENV_PLAN_S* pEnv)
{
    *pEnv = UPDATE_ENV_PLAN_S{};
    char boardType[UPDATE_VERSION_TEXT_SIZE] = {};
    UPDATE_GetBoardType(boardType);
    if (!UPDATE_EnvFollowsGeneration(UPDATE_GetVersionRecord()->szLocalInnerVersion, boardType))
        return 0;
    pEnv->eNeed = UPDATE_DecideRecorderEnv();
    pEnv->bPlanned = true;
    const uint32_t size = UPDATE_SelectEnvSize();
    const uint32_t flash = FlashBootLoaderEnvSize(in, size, &pEnv->bFlashIsPackages);
    return UPDATE_PlanEnvPair(flash, bBootLoaderWrite ? size : flash, &pEnv->stPair);
}

int CheckSlaveBootCmd(unsigned selector)
{
    const int ret = UPDATE_CheckSlaveBootCmd(selector);
    if (ret != 0)
        UPDATE_LOG("Refuse to install: the slave boot command cannot be moved to its new load addresses "
                   "(error %d); run \"update -fix %u\" to see why",
                   ret, selector);
    return ret != 0 ? -1 : 0;
}

// The slave upgrade rule adds the slave boot loader to what the call's slave
// images write, and moves the slave boot command first.
int PlanSlaveRuleAndImages(const PLAN_INPUT_S& in, UPDATE_CALL_PLAN_S* pCall)
{
    const UPDATE_VERSION_S* versions = UPDATE_GetVersionRecord();
    pCall->bSlaveRule = UPDATE_IsSlaveUpgrade(versions->szLocalPubVersion, versions->szImagePubVersion);
    const uint32_t slaveFlags = pCall->ulFlags | (pCall->bSlaveRule ? UPDATE_TYPE_SLAVE_UBOOT : 0u);
    if (PlanSlaveSteps(in, slaveFlags, pCall) != 0)
        return -1;
    return pCall->bSlaveRule ? CheckSlaveBootCmd(1) : 0;
}

int PlanCall(const PLAN_INPUT_S& in, uint32_t flags, const char* name, UPDATE_CALL_PLAN_S* pCall)
{
    *pCall = UPDATE_CALL_PLAN_S{};
    pCall->ulCallFlags = flags;
    pCall->ulFlags = flags;
    pCall->pszFileName = name;
    if (PlanHandOver(in, pCall) != 0)
        return -1;
    if (pCall->bHandOver)
        return 0;
    if (CheckToolRunner() != 0 || PlanCustomisation(in, pCall) != 0 || PlanMainSteps(in, pCall) != 0)
        return -1;
    pCall->bKillGc = (flags & kWritingBits) != 0;
    return PlanSlaveRuleAndImages(in, pCall);
}

// Where a write leaves what it writes: its device and the range of it that
// it reads back (on NAND, the whole partition).
struct WRITE_SPAN_S {
    UPDATE_WRITE_PLAN_S* pstWrite;
    uint64_t ullStart, ullEnd;
};

bool Overlap(const WRITE_SPAN_S& a, const WRITE_SPAN_S& b)
{
    return std::strcmp(a.pstWrite->stExpect.pszDevice, b.pstWrite->stExpect.pszDevice) == 0 &&
           a.ullStart < b.ullEnd && b.ullStart < a.ullEnd;
}

// A partition that another change of the run touches too (another write
// over the same blocks, an environment copy re-sealed) does not hold what
// it will hold until the run has made them all: its write is never left out.
void MarkSharedPartitions(UPDATE_PLAN_S* pPlan)
{
    std::vector<WRITE_SPAN_S> spans;
    const auto add = [&](std::vector<UPDATE_WRITE_STEP_S>& steps) {
        for (UPDATE_WRITE_STEP_S& step : steps) {
            const UPDATE_FLASH_EXPECT_S& expect = step.stWrite.stExpect;
            if (!step.bSelected || step.bAbsent || !step.stWrite.bProve)
                continue;
            const uint64_t imageEnd = expect.ullStart + expect.stImage.ulLength;
            spans.push_back(WRITE_SPAN_S{&step.stWrite, expect.ullStart, std::max(imageEnd, expect.ullEnd)});
        }
    };
    for (UPDATE_CALL_PLAN_S& call : pPlan->calls) {
        add(call.steps);
        add(call.slaveSteps);
    }
    for (size_t i = 0; i < spans.size(); ++i)
        for (size_t j = i + 1; j < spans.size(); ++j)
            if (Overlap(spans[i], spans[j]))
                spans[i].pstWrite->bMaySkip = spans[j].pstWrite->bMaySkip = false;
    const UPDATE_ENV_PAIR_PLAN_S& pair = pPlan->stEnv.stPair;
    for (unsigned n = 0; n < pair.uSteps; ++n)
        for (const WRITE_SPAN_S& span : spans)
            if (std::strcmp(span.pstWrite->stExpect.pszDevice, UPDATE_ENV_COPIES[pair.astStep[n].uCopy].pszDevice) == 0)
                span.pstWrite->bMaySkip = false;
}

int PlanInput(const UPDATE_INSTALL_S* pstInstall, PLAN_INPUT_S* pIn)
{
    *pIn = PLAN_INPUT_S{pstInstall, UPDATE_CurrentLayout(), 0};
    if (UPDATE_GetPackageSize(pstInstall->pszPackage, &pIn->ullSize) == 0)
        return 0;
    UPDATE_LOG("Refuse to install from %s: its size cannot be read (error %s)",
               UPDATE_LogText(pstInstall->pszPackage).c_str(), strerror(errno));
    return -1;
}

} // namespace

unsigned UPDATE_PlanInstallCalls(uint32_t ulUpdateType, uint32_t ulCompMask, UPDATE_INSTALL_CALL_S* pstCalls)
{
    uint32_t mask = ulUpdateType & ~static_cast<uint32_t>(UPDATE_TYPE_UPDATER);
    unsigned count = 0;
    if (((mask ^ ulCompMask) & UPDATE_TYPE_ALL) == 0) {
        mask &= ~static_cast<uint32_t>(UPDATE_TYPE_ALL);
        pstCalls[count++] = UPDATE_INSTALL_CALL_S{UPDATE_TYPE_ALL, UPDATE_ALL_NAME};
    }
    for (const UPDATE_COMPONENT_S& component : UPDATE_COMPONENTS)
        if ((mask & component.ulBit) != 0)
            pstCalls[count++] = UPDATE_INSTALL_CALL_S{component.ulBit, component.pszName};
    return count;
}

uint32_t UPDATE_InstallCallFlags(uint32_t ulFlags, uint32_t ulUpdateType, uint32_t ulCompMask)
{
    if (ulFlags == UPDATE_TYPE_ALL)
        ulFlags = ulCompMask & UPDATE_TYPE_ALL;
    if ((ulUpdateType & UPDATE_TYPE_UPDATER) != 0)
        ulFlags |= UPDATE_TYPE_UPDATER;
    return ulFlags;
}

int UPDATE_PlanInstallCall(const UPDATE_INSTALL_S* pstInstall, uint32_t ulFlags, const char* pszFileName,
                           UPDATE_CALL_PLAN_S* pstCall)
{
    PLAN_INPUT_S in{};
    if (PlanInput(pstInstall, &in) != 0)
        return -1;
    return PlanCall(in, ulFlags, pszFileName, pstCall);
}

int UPDATE_PlanSlaveImages(const UPDATE_INSTALL_S* pstInstall, uint32_t ulFlags, UPDATE_CALL_PLAN_S* pstCall)
{
    *pstCall = UPDATE_CALL_PLAN_S{};
    pstCall->ulCallFlags = ulFlags;
    pstCall->ulFlags = ulFlags;
    PLAN_INPUT_S in{};
    return PlanInput(pstInstall, &in) == 0 ? PlanSlaveRuleAndImages(in, pstCall) : -1;
}

namespace {

int BuildPlan(const UPDATE_INSTALL_S* pstInstall, UPDATE_PLAN_S* pstPlan)
{
    *pstPlan = UPDATE_PLAN_S{};
    PLAN_INPUT_S in{};
    if (PlanInput(pstInstall, &in) != 0)
        return -1;
    const uint16_t request = pstInstall->pstPara->usUpdateType;
    const uint32_t compMask = in.pstLayout->ulCompMask;
    UPDATE_INSTALL_CALL_S calls[UPDATE_MAX_INSTALL_CALLS];
    const unsigned count = UPDATE_PlanInstallCalls(request, compMask, calls);
    pstPlan->calls.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        UPDATE_CALL_PLAN_S& call = pstPlan->calls[i];
        if (PlanCall(in, UPDATE_InstallCallFlags(calls[i].ulFlags, request, compMask), calls[i].pszFileName, &call) != 0)
            return -1;
        call.ulCallFlags = calls[i].ulFlags;
    }

    const UPDATE_VERSION_S* versions = UPDATE_GetVersionRecord();
    pstPlan->bSlaveDowngrade = UPDATE_IsSlaveDowngrade(versions->szLocalPubVersion, versions->szImagePubVersion);
    if (pstPlan->bSlaveDowngrade && CheckSlaveBootCmd(0) != 0)
        return -1;

    if ((request & UPDATE_TYPE_UBOOT) == 0)
        return 0;
    UPDATE_ENV_PLAN_S& env = pstPlan->stEnv;
    if (PlanEnv(in, true, &env) != 0)
        return -1;
    // The package's own updater writes the boot loader in its call: the
    // pair's sides are then the sides of that call.
    for (const UPDATE_CALL_PLAN_S& call : pstPlan->calls)
        if ((call.ulFlags & UPDATE_TYPE_UBOOT) != 0 && call.bHandOver)
            env.bHandedOver = true;
    return 0;
}

} // namespace

int UPDATE_PlanRecorderEnv(const UPDATE_INSTALL_S* pstInstall, bool bBootLoaderWrite, UPDATE_ENV_PLAN_S* pstEnv)
{
    PLAN_INPUT_S in{};
    return PlanInput(pstInstall, &in) == 0 ? PlanEnv(in, bBootLoaderWrite, pstEnv) : -1;
}

int UPDATE_BuildInstallPlan(const UPDATE_INSTALL_S* pstInstall, UPDATE_PLAN_S* pstPlan)
{
    if (BuildPlan(pstInstall, pstPlan) != 0)
        return -1;
    MarkSharedPartitions(pstPlan);
    return 0;
}
