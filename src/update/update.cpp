// The update run: the main thread prepares, starts one worker and watches the
// shared status; the worker fetches, admits and installs the package.
#include "update/update.h"

#include "base/build_config.h"
#include "base/fd.h"
#include "base/log.h"
#include "base/package_key.h"
#include "base/paths.h"
#include "base/rundir.h"
#include "base/runner.h"
#include "base/status.h"
#include "base/text.h"
#include "bootenv/env_rules.h"
#include "bootenv/env_store.h"
#include "bootenv/slave_cmd.h"
#include "fetch/debug_image.h"
#include "fetch/fetch.h"
#include "flash/layout.h"
#include "install/install.h"
#include "package/component.h"
#include "package/package.h"
#include "package/signature.h"
#include "sys/sys.h"
#include "update/args.h"
#include "update/confirm.h"
#include "update/relocate.h"
#include "version/admission.h"
#include "version/version.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>

namespace {

constexpr int kStallLooks = 601;
constexpr int kStalled = -5;

const char* g_startMarker = "";

// Set by the worker just before its first change of the recorder (the slave
// boot command, the environment, a partition, the customisation): a run that
// failed before it has changed nothing.
std::atomic<bool> g_changing{false};

// The worker is detached and never joined: after a watch that did not stall
// the main thread waits on this before it ends the run. Shared, so that the
// worker can still finish when the main thread has ended the run after a stall.
struct WORKER_DONE_S {
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
};

// What the worker uses is its own or shared with it: after a stall the main
// thread ends the run while the worker may still be busy, and must not take
// the request (or the log, see UPDATE_LogHold) from under it.
struct WORKER_ARG_S {
    std::shared_ptr<UPDATE_PARA_S> pstPara;
    std::shared_ptr<WORKER_DONE_S> done;
};

void* WorkerMain(void* arg)
{
    std::unique_ptr<WORKER_ARG_S> worker(static_cast<WORKER_ARG_S*>(arg));
    const UPDATE_LogHold log;
    UPDATE_LoadUpdate(worker->pstPara.get());
    UPDATE_EndThreadCrypto();
    UPDATE_SetFinished();
    std::lock_guard<std::mutex> lock(worker->done->mutex);
    worker->done->done = true;
    worker->done->cond.notify_all();
    return nullptr;
}

void WriteRecordFile(const char* pszUpgraded)
{
    char pub[UPDATE_VERSION_TEXT_SIZE];
    char inner[UPDATE_VERSION_TEXT_SIZE];
    char date[UPDATE_BUILD_DATE_SIZE] = {};
    char time[UPDATE_BUILD_TIME_SIZE] = {};
    UPDATE_CopyText(pub, sizeof(pub), UPDATE_UNKNOWN);
    UPDATE_CopyText(inner, sizeof(inner), UPDATE_UNKNOWN);
    UPDATE_GetVersionInfo(pub, inner, date, time);

    const base::FilePtr record(std::fopen(UPDATE_RECORD_FILE, "w+"));
    if (!record) {
        UPDATE_Print("Open recent update log file %s failed\n", UPDATE_RECORD_FILE);
        return;
    }
    std::fprintf(record.get(), "Previous Verion: %s\n", inner);
    // The head holds no zero byte when its text fills all 256 bytes.
    std::fprintf(record.get(), "Upgraded Verion: %.*s\n", static_cast<int>(strnlen(pszUpgraded, UPDATE_VERSION_HEAD_SIZE)),
                 pszUpgraded);
    std::fflush(record.get());
    FixedText<128> appendDate;
    appendDate.Format("date>>%s", UPDATE_RECORD_FILE);
    UPDATE_RunShell(appendDate.c_str());
}

// Everything that must be released on the worker's every way out.
struct WORKER_STATE_S {
    char szRemoteName[UPDATE_PATH_SIZE] = {};
    char szLocalPath[UPDATE_PATH_SIZE] = {};
    char szVersionHead[UPDATE_VERSION_HEAD_SIZE] = {};
    std::unique_ptr<char[]> pszCompatList;
    UPDATE_SUBIMG_TABLE_S table;
    uint32_t ulPkgCrc = 0;
    // The package's own file, whose bytes cannot change under the run: held
    // from here on for the installer and the proof of every write.
    base::UniqueFd ownPackage;
    bool bCrcChecked = false; // its checksum is tested: the installer takes the result
};

// The checksum test before the plan: 0, or -1. The run's own file is tested
// here once, through the descriptor it is held by (with a key the checksum
// was computed in the pass that checked the signature and made the copy);
// a package read in place is checked again by each install call.
int CheckPackage(WORKER_STATE_S* st)
{
    if (!st->ownPackage.Valid())
        return UPDATE_CheckPackageCrc(st->ulPkgCrc, st->szLocalPath);
    uint32_t crc = 0;
    if (!UPDATE_VerifiedPackageCrc(&crc) && UPDATE_CalcPackageCrc(st->ownPackage.Get(), &crc) != 0) {
        UPDATE_LOGFILE("Count crc failed!");
        return -1;
    }
    if (UPDATE_TestPackageCrc(st->ulPkgCrc, crc) != 0)
        return -1;
    st->bCrcChecked = true;
    return 0;
}

// What the plan does with the boot environment, said where the run decides
// it: the pair is brought to the new boot loader around its write, by this
// updater or by the package's own; a check run leaves it.
void ReportEnvPlan(const UPDATE_PARA_S& para, const UPDATE_ENV_PLAN_S& env, bool check)
{
    if ((para.usUpdateType & UPDATE_TYPE_UBOOT) == 0)
        return;
    if (env.eNeed == UPDATE_ENV_NEED_E::kNone && !UPDATE_EnvPairNeedsWork(env.stPair)) {
        UPDATE_LOG("\nno need to update envcrc bakenvcrc. ");
        return;
    }
    UPDATE_ReportEnvNeed(env.eNeed);
    if (check)
        UPDATE_LOG("the check run leaves the environment pair as it is");
    else if (env.bHandedOver)
        UPDATE_LOG("the package's own updater writes the boot loader: the copies due before it are done before it "
                   "starts, those due after it once it has succeeded");
}

} // namespace

void UPDATE_LoadUpdate(UPDATE_PARA_S* pstPara)
{
    UPDATE_LOGFILE("UPDATE_LoadUpdate");
    if (UPDATE_IsNetworkTransfer(pstPara->usTransType) && !UPDATE_DaemonsStopped())
        UPDATE_KillDaemons();

    std::unique_ptr<WORKER_STATE_S> st(new (std::nothrow) WORKER_STATE_S);
    if (st)
        st->pszCompatList.reset(new (std::nothrow) char[UPDATE_COMPAT_LIST_SIZE]());
    if (!st || !st->pszCompatList) {
        UPDATE_LOG("compare version failed.");
        UPDATE_Fail(-1);
        return;
    }

    UPDATE_BuildPackagePaths(pstPara, st->szRemoteName, st->szLocalPath);
    int ret = UPDATE_FetchPackage(pstPara->usTransType, pstPara->szRemote.c_str(), pstPara->szUser.c_str(),
                                  pstPara->szPassword.c_str(), st->szRemoteName, pstPara->szCloudUrl.c_str(),
                                  st->szVersionHead, st->pszCompatList.get());
    if (ret != 0) {
        UPDATE_LOG("compare version failed.");
        UPDATE_Fail(ret);
        return;
    }
    // With a key built in, the run reads only the copy that was verified.
    UPDATE_CopyText(st->szLocalPath, sizeof(st->szLocalPath), UPDATE_PackageInUse(st->szLocalPath));

    st->table = UPDATE_OpenPackage(st->szLocalPath);
    if (st->table.Empty()) {
        UPDATE_LOG("update failed! please try again!");
        UPDATE_Fail(-1);
        return;
    }

    if ((pstPara->usUpdateType & UPDATE_TYPE_UBOOT) != 0 && (pstPara->usUpdateType & UPDATE_TYPE_UPDATER) == 0) {
        UPDATE_LOG_NOEOL("warning: it will be a risk to update u-boot!");
        if (UPDATE_Confirm() != 0) {
            UPDATE_LOG("\r\nuser quit updating u-boot.bin!");
            UPDATE_Fail(-1);
            return;
        }
    }

    ret = UPDATE_CheckUpdateValid(pstPara->usForceFlag, st->szVersionHead, st->pszCompatList.get(), &st->ulPkgCrc);
    if (ret != 0) {
        UPDATE_LOG("check update valid failed.");
        UPDATE_Fail(ret);
        return;
    }
    st->pszCompatList.reset();

    // A damaged or short package is told as such (-4) whatever else is
    // wrong with it: the checksum comes before the plan, which reads the table.
    const bool check = pstPara->usCheckFlag == 1;
    st->ownPackage = UPDATE_OpenOwnPackage(pstPara->usTransType, st->szLocalPath);
    if ((check || pstPara->usForceFlag != 1) && CheckPackage(st.get()) != 0) {
        UPDATE_LOG("update check crc failed.");
        st->table = UPDATE_SUBIMG_TABLE_S();
        UPDATE_CleanAll();
        if (!check)
            UPDATE_LOG("update failed! please try again!, ulRet=%d\n", -4);
        UPDATE_Fail(-4);
        return;
    }

    // Every change the run will make, known to be able to follow before the first.
    UPDATE_PLAN_S plan;
    UPDATE_INSTALL_S install{pstPara, 0, nullptr, st->szLocalPath, &st->table, st->ulPkgCrc, &plan, nullptr,
                             st->ownPackage.Get(), st->bCrcChecked};
    if (UPDATE_BuildInstallPlan(&install, &plan) != 0) {
        st->table = UPDATE_SUBIMG_TABLE_S();
        if (check) {
            UPDATE_LOG("update check install plan failed.");
            UPDATE_CleanAll();
        } else {
            UPDATE_LOG("update failed! please try again!, ulRet=%d\n", -1);
        }
        UPDATE_Fail(-1);
        return;
    }
    ReportEnvPlan(*pstPara, plan.stEnv, check);

    if (check) {
        st->table = UPDATE_SUBIMG_TABLE_S();
        UPDATE_SetStatus(0, 0, 1);
        return;
    }

    g_changing = true;
    if (plan.bSlaveDowngrade) {
        UPDATE_ReportSlaveRule();
        ret = UPDATE_UpdateMainEnv(0);
        if (ret != 0) {
            UPDATE_LOG("failed to update back env iRet %d.\n", ret);
            UPDATE_Fail(-1);
            return;
        }
    }

    if (!UPDATE_DaemonsStopped())
        UPDATE_KillDaemons();

    ret = UPDATE_InstallAll(&install);
    const bool full = UPDATE_IsFullUpdate(pstPara->usUpdateType, UPDATE_CurrentCompMask());
    // A write after which the installation went on came before any failure that ended it.
    const int failure = install.iGoneOnFailure != 0 ? install.iGoneOnFailure : ret;
    if (failure != 0) {
        // An installation that reached its end has written kernel and
        // program: the recorder starts the package's version, which the
        // record names, although a later write (web, configuration) failed.
        if (ret == 0 && full)
            WriteRecordFile(st->szVersionHead);
        UPDATE_LOG("update failed! please try again!, ulRet=%d\n", failure);
        UPDATE_Fail(failure);
        return;
    }

    UPDATE_SetProgress(99);
    UPDATE_SetProgress(100);
    if (full)
        WriteRecordFile(st->szVersionHead);
    UPDATE_LOG("done!");
    st->table = UPDATE_SUBIMG_TABLE_S();
    UPDATE_CleanTemp();
}

int UPDATE_StartWorker(void* (*pfnWorker)(void*), void* pArg)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return -1;
    int ret = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (ret == 0)
        ret = pthread_create(&thread, &attr, pfnWorker, pArg);
    pthread_attr_destroy(&attr);
    return ret == 0 ? 0 : -1;
}

int UPDATE_WatchRun()
{
    UPDATE_LOG("Begin to start watch!");
    int32_t best = 0;
    int stall = 0;
    uint32_t activity = UPDATE_GetStatus().ulActivity;
    while (stall < kStallLooks) {
        const UPDATE_STATUS_S st = UPDATE_GetStatus();
        int32_t result = 0;
        if (UPDATE_RunEnded(st, &result)) {
            if (result != 0)
                UPDATE_LOG("err:%d!\n", result);
            return result;
        }
        if (st.iProgress > best) {
            best = st.iProgress;
            stall = 0;
        } else if (st.iHandOver == 1) {
            // The package's updater works under its own watch; cutting it off
            // here would reboot the recorder while it may be writing flash.
            stall = 0;
        } else if (st.ulActivity != activity) {
            // Bytes of the package still arrive: a slow download, not a stall.
            activity = st.ulActivity;
            stall = 0;
        } else {
            ++stall;
        }
        sys::SleepUnlessWoken(1);
    }
    return kStalled;
}

void UPDATE_LogStart(int argc, char** argv, const UPDATE_PARA_S* pstPara)
{
    FixedText<512> joined{};
    for (int i = 0; i < argc; ++i) {
        const char* before = i > 0 ? argv[i - 1] : "";
        if (std::strcmp(before, "-p") == 0 || std::strcmp(before, "-password") == 0)
            joined.Append(UPDATE_PASSWORD_MASK);
        else if (std::strcmp(before, "-mycloud") == 0)
            joined.Append(UPDATE_MaskUrlCredentials(argv[i]).c_str()); // a URL may carry a login
        else
            joined.Append(argv[i]);
        joined.Append(" ");
    }
    UPDATE_LOG("Start update process: %s%s\n", g_startMarker, UPDATE_LogText(joined.c_str()).c_str());
    // Which updater this is, and which key it asks packages to be signed with.
    if (UPDATE_SignatureRequired())
        UPDATE_LOGFILE("update %s, board %u, package key %s\n", UPDATE_VERSION, static_cast<unsigned>(UPDATE_BOARD_ID),
                       UPDATE_PackageKeyId());
    else
        UPDATE_LOGFILE("update %s, board %u, no package key: packages need no signature\n", UPDATE_VERSION,
                       static_cast<unsigned>(UPDATE_BOARD_ID));
    UPDATE_LOGFILE("TransType:%u, UpdateType:%u, ForceFlag:%u, remote:%s, user:%s, password:%s\n",
                   static_cast<unsigned>(pstPara->usTransType), static_cast<unsigned>(pstPara->usUpdateType),
                   static_cast<unsigned>(pstPara->usForceFlag), UPDATE_LogText(pstPara->szRemote.c_str()).c_str(),
                   UPDATE_LogText(pstPara->szUser.c_str()).c_str(), UPDATE_PASSWORD_MASK);
}

void UPDATE_PrintSummary(const UPDATE_PARA_S* pstPara)
{
    if ((pstPara->usUpdateType & UPDATE_TYPE_UPDATER) != 0)
        return;
    if (UPDATE_IsFullUpdate(pstPara->usUpdateType, UPDATE_CurrentCompMask())) {
        UPDATE_LOG("update all success!");
        return;
    }
    for (const UPDATE_COMPONENT_S& component : UPDATE_COMPONENTS)
        if ((pstPara->usUpdateType & component.ulBit) != 0 && component.pszSummary != nullptr)
            UPDATE_LOG("update %s success!\n", component.pszSummary);
}

void UPDATE_IgnoreStopSignals()
{
    sys::IgnoreSignal(SIGPIPE);
    sys::IgnoreSignal(SIGHUP);
}

void UPDATE_SetStartMarker(const char* pszMarker) { g_startMarker = pszMarker != nullptr ? pszMarker : ""; }
const char* UPDATE_StartMarker() { return g_startMarker; }

int UPDATE_RunUpdate(std::unique_ptr<UPDATE_PARA_S> pstPara, int argc, char** argv)
{
    UPDATE_IgnoreStopSignals();
    g_changing = false;
    // Claimed before the RAM copy is made: two updates started at once would
    // otherwise both copy themselves over "/tmp/memupdate", one under the
    // other's replacement. The lock stays with the process across the copy.
    if (UPDATE_ClaimInstance() != 0)
        return -1;
    if (UPDATE_ExecFromMemory(argv) != 0) {
        pstPara.reset();
        UPDATE_Reboot();
        return -1;
    }
    if (FUNC_CountPid(argv[0]) > 1) {
        UPDATE_Print("Update is running, please wait.\n");
        return -1;
    }

    UPDATE_CloseLog();
    if (UPDATE_OpenLog(UPDATE_LOG_FILE) != 0)
        UPDATE_Print("Open log file %s failed\n", UPDATE_LOG_FILE);
    UPDATE_LogStart(argc, argv, pstPara.get());

    // Shared with the worker, which may still read it after a stalled watch.
    const std::shared_ptr<UPDATE_PARA_S> para(std::move(pstPara));
    int ret = UPDATE_CheckRemoteAddr(para.get());
    if (ret != 0) {
        UPDATE_CloseLog();
        return ret;
    }

    // The decisions after the watch are the main thread's own; the request
    // stays as the command line made it.
    bool reboot = para->usRebootFlag == 1;
    const bool check = para->usCheckFlag == 1;
    bool checkStoppedApp = false;
    if (para->usDebugFlag == 1) {
        ret = UPDATE_FetchImage(para.get());
        if (ret != 0) {
            UPDATE_LOG("load or update failed!");
            UPDATE_CloseLog();
            UPDATE_CleanAll();
            FixedText<128> rebootCmd;
            rebootCmd.Format("sleep 3;%s;sleep 1;reboot;sleep 2;echo r > %s", UPDATE_REBOOT_TOOL, UPDATE_RESET_FILE);
            UPDATE_RunShell(rebootCmd.c_str());
            return ret;
        }
    } else {
        if (UPDATE_InitStatus() != 0) {
            UPDATE_LOG("Init mutex failed!");
            UPDATE_CloseLog();
            UPDATE_Reboot();
            return -1;
        }
        auto done = std::make_shared<WORKER_DONE_S>();
        std::unique_ptr<WORKER_ARG_S> arg(new (std::nothrow) WORKER_ARG_S{para, done});
        if (!arg || UPDATE_StartWorker(WorkerMain, arg.get()) != 0) {
            UPDATE_LOG("load or update failed!");
            UPDATE_CloseLog();
            UPDATE_Reboot();
            return -1;
        }
        arg.release(); // the worker owns it now

        ret = UPDATE_WatchRun();
        if (ret != kStalled) {
            // After success the worker's record and clean-up must be complete; after
            // a failure it has already made its last status change and returns.
            std::unique_lock<std::mutex> lock(done->mutex);
            done->cond.wait(lock, [&] { return done->done; });
        }
        // A worker given up on may still be waiting for an answer on the terminal.
        UPDATE_RestoreTerminal();
        if (ret != 0) {
            if (check) {
                UPDATE_LOG("load or update failed!err:%d\n", ret);
                UPDATE_CleanAll();
            } else if (!reboot && ret != kStalled && !g_changing && !UPDATE_DaemonsStopped()) {
                // Refused before its first change, with the recorder's
                // application still running: a reboot would only interrupt it.
                UPDATE_LOG("Update failed. Nothing was changed and the recorder's application still runs: no reboot (-wait)");
            } else {
                // A failed update that stopped the application or began to
                // change the recorder reboots, "-wait" notwithstanding.
                UPDATE_LOG("Update failed. System reboot soon...");
                reboot = true;
            }
        }
        checkStoppedApp = check && UPDATE_DaemonsStopped();
    }

    // The run's own files go with it, unless a worker given up on may still read them.
    if (ret != kStalled)
        UPDATE_RemoveRunDir();
    UPDATE_UnlockFlash();
    if (ret == 0)
        UPDATE_PrintSummary(para.get());
    if (check) {
        // A check run over the network has stopped the recorder's application:
        // it ends as an update does, with a reboot unless "-wait" was given, so
        // that the recorder is not left without its application.
        if (checkStoppedApp && reboot) {
            UPDATE_LOG("The check stopped the recorder's application. System reboot now...");
            UPDATE_Reboot();
        }
    } else if (reboot) {
        if (ret == 0)
            UPDATE_LOG_NOEOL("Update success. System reboot now...");
        UPDATE_Reboot();
    }
    UPDATE_CloseLog();
    return ret;
}
