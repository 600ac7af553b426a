#include "fetch/fetch.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/package_key.h"
#include "base/paths.h"
#include "base/runner.h"
#include "base/text.h"
#include "fetch/client.h"
#include "fetch/download.h"
#include "package/package.h"
#include "package/signature.h"
#include "sys/sys.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kCmdLimit = UPDATE_FETCH_CMD_SIZE - 1;

// The package fetch's client job: pszRemoteName from the server into
// pszLocalFile, by a line that makes the download directory first and
// appends the client's complaints to the update log.
UPDATE_CLIENT_JOB_S FetchJob(uint16_t usTransType, const char* pszRemote, const char* pszUser,
                             const char* pszPassword, const char* pszRemoteName,
                             const char* pszLocalFile = UPDATE_DOWNLOADED_PACKAGE)
{
    return UPDATE_CLIENT_JOB_S{usTransType, pszRemote, pszUser, pszPassword, pszRemoteName, pszLocalFile, true};
}

// The first attempt's line, with the real password for running or the mask
// for the log. False when it would not fit: a cut command would fetch
// something else.
bool FormatFetchCommand(const UPDATE_CLIENT_JOB_S& job, const char* pszPassword, char* pszCmd)
{
    return UPDATE_FormatClientJob(&job, pszPassword, UPDATE_TFTP_BLOCK_SIZE, pszCmd, kCmdLimit);
}

// Brings a fetched file's signature to the recorder by the file's own way:
// the remote name or URL with ".sig" into pszSigDest, or beside a local file
// (pszRemoteName is then its path). Its path in pszSig; false when the
// transfer failed (the check then finds no signature).
bool FetchSignature(uint16_t usTransType, const char* pszRemote, const char* pszUser, const char* pszPassword,
                    const char* pszRemoteName, const char* pszCloudUrl, const char* pszSigDest,
                    FixedText<UPDATE_PATH_SIZE>* pszSig)
{
    if (usTransType == UPDATE_TRANS_LOCAL)
        return pszSig->Format("%s%s", pszRemoteName, UPDATE_SIGNATURE_SUFFIX);
    pszSig->Set(pszSigDest);
    ::unlink(pszSigDest); // never one left from another file
    if (usTransType == UPDATE_TRANS_CLOUD) {
        FixedText<UPDATE_PATH_SIZE> url;
        return url.Format("%s%s", pszCloudUrl, UPDATE_SIGNATURE_SUFFIX) &&
               UPDATE_FetchUrlToFile(url.c_str(), pszSigDest, UPDATE_SIGNATURE_MAX + 1) == 0;
    }
    FixedText<UPDATE_PATH_SIZE> remoteSig;
    char shown[UPDATE_FETCH_CMD_SIZE] = {};
    if (!remoteSig.Format("%s%s", pszRemoteName, UPDATE_SIGNATURE_SUFFIX))
        return false;
    const UPDATE_CLIENT_JOB_S job =
        FetchJob(usTransType, pszRemote, pszUser, pszPassword, remoteSig.c_str(), pszSigDest);
    if (!FormatFetchCommand(job, UPDATE_PASSWORD_MASK, shown))
        return false;
    const char* base = std::strrchr(pszSigDest, '/');
    UPDATE_LOG("loading %s....", UPDATE_LogText(base != nullptr ? base + 1 : pszSigDest).c_str());
    UPDATE_LOGFILE("loading cmd: %s", UPDATE_LogText(shown).c_str());
    return UPDATE_RunClientJob(&job) == 0;
}

// pszFile checked against the signature FetchSignature brings: 0 when it is
// good, UPDATE_SIGNATURE_REFUSED after the message naming pszWhat otherwise.
int CheckSignature(const char* pszWhat, const char* pszFile, uint16_t usTransType, const char* pszRemote,
                   const char* pszUser, const char* pszPassword, const char* pszRemoteName, const char* pszCloudUrl,
                   const char* pszSigDest)
{
    FixedText<UPDATE_PATH_SIZE> sig;
    const bool fetched =
        FetchSignature(usTransType, pszRemote, pszUser, pszPassword, pszRemoteName, pszCloudUrl, pszSigDest, &sig);
    const UPDATE_SIGNATURE_E verdict = fetched ? UPDATE_VerifyPackageSignature(pszFile, sig.c_str(), UPDATE_PackageKey())
                                               : UPDATE_SIGNATURE_E::kMissing;
    if (verdict == UPDATE_SIGNATURE_E::kGood) {
        UPDATE_LOG("%s signature %s good", pszWhat, UPDATE_LogText(sig.c_str()).c_str());
        return 0;
    }
    UPDATE_LOG("%s signature %s refused: %s", pszWhat, UPDATE_LogText(sig.c_str()).c_str(),
               UPDATE_SignatureProblem(verdict));
    return UPDATE_SIGNATURE_REFUSED;
}

// With a key built in, nothing reads the package before its signature has
// been checked: a refused one takes the fetched files with it.
int CheckPackageSignature(uint16_t usTransType, const char* pszRemote, const char* pszUser, const char* pszPassword,
                          const char* pszRemoteName, const char* pszCloudUrl)
{
    if (!UPDATE_SignatureRequired())
        return 0;
    const char* package = usTransType == UPDATE_TRANS_LOCAL ? pszRemoteName : UPDATE_DOWNLOADED_PACKAGE;
    const int ret = CheckSignature("package", package, usTransType, pszRemote, pszUser, pszPassword, pszRemoteName,
                                   pszCloudUrl, UPDATE_DOWNLOADED_SIGNATURE);
    if (ret != 0)
        UPDATE_CleanAll();
    return ret;
}

} // namespace

bool UPDATE_IsNetworkTransfer(uint16_t usTransType)
{
    return usTransType == UPDATE_TRANS_TFTP || usTransType == UPDATE_TRANS_FTP;
}

void UPDATE_BuildPackagePaths(const UPDATE_PARA_S* pstPara, char* pszRemoteName, char* pszLocalPath)
{
    const bool network = UPDATE_IsNetworkTransfer(pstPara->usTransType);
    if (pstPara->usPathFlag == 1) {
        UPDATE_FormatText(pszRemoteName, UPDATE_PATH_SIZE, "%s/%s", pstPara->szPath.c_str(), UPDATE_PACKAGE_NAME);
        UPDATE_CopyText(pszLocalPath, UPDATE_PATH_SIZE, network ? UPDATE_DOWNLOADED_PACKAGE : pszRemoteName);
        return;
    }
    UPDATE_CopyText(pszRemoteName, UPDATE_PATH_SIZE,
                    pstPara->usTransType == UPDATE_TRANS_CLOUD ? UPDATE_DOWNLOADED_PACKAGE : UPDATE_PACKAGE_NAME);
    UPDATE_CopyText(pszLocalPath, UPDATE_PATH_SIZE, UPDATE_DOWNLOADED_PACKAGE);
}

int UPDATE_PrepareFetch(uint16_t usTransType, const char* pszRemote, const char* pszUser, const char* pszPassword,
                        const char* pszRemoteName, const char* pszCloudUrl, char* pszCmd)
{
    if (UPDATE_IsNetworkTransfer(usTransType)) {
        if (!FormatFetchCommand(FetchJob(usTransType, pszRemote, pszUser, pszPassword, pszRemoteName), pszPassword,
                                pszCmd)) {
            UPDATE_LOG("fetch command longer than %zu characters refused", kCmdLimit - 1);
            std::memset(pszCmd, 0, UPDATE_FETCH_CMD_SIZE);
            return -1;
        }
        return 0;
    }
    if (usTransType == UPDATE_TRANS_CLOUD) {
        const int ret = UPDATE_CloudDownload(pszCloudUrl);
        if (ret != 0)
            UPDATE_LOG("download version failed.");
        return ret;
    }
    return 0;
}

int UPDATE_FetchPackageFile(uint16_t usTransType, const char* pszRemote, const char* pszUser,
                            const char* pszPassword, const char* pszRemoteName, const char* pszCloudUrl)
{
    char cmd[UPDATE_FETCH_CMD_SIZE] = {};
    const int ret = UPDATE_PrepareFetch(usTransType, pszRemote, pszUser, pszPassword, pszRemoteName, pszCloudUrl, cmd);
    if (ret != 0) {
        UPDATE_LOG("Get remote bin file failed.");
        return ret;
    }
    if (UPDATE_IsNetworkTransfer(usTransType)) {
        // What a client writes there is no cloud download's: the record that
        // vouched for an earlier one must not vouch for this file.
        UPDATE_ForgetDownloadSource();
        const UPDATE_CLIENT_JOB_S job = FetchJob(usTransType, pszRemote, pszUser, pszPassword, pszRemoteName);
        char shown[UPDATE_FETCH_CMD_SIZE] = {};
        FormatFetchCommand(job, UPDATE_PASSWORD_MASK, shown);
        UPDATE_LOG("loading Program.bin....");
        UPDATE_LOGFILE("loading cmd: %s", UPDATE_LogText(shown).c_str());
        if (UPDATE_RunClientJob(&job) != 0) {
            UPDATE_LOG("load bin file failed! please try again!");
            return -1;
        }
        UPDATE_LOG("done!");
    }
    return CheckPackageSignature(usTransType, pszRemote, pszUser, pszPassword, pszRemoteName, pszCloudUrl);
}

int UPDATE_CheckImageSignature(const UPDATE_PARA_S* pstPara, const char* pszRemoteName, const char* pszLocalFile)
{
    if (!UPDATE_SignatureRequired())
        return 0;
    const bool network = UPDATE_IsNetworkTransfer(pstPara->usTransType);
    FixedText<UPDATE_PATH_SIZE> sigDest;
    if (!sigDest.Format("%s%s", pszLocalFile, UPDATE_SIGNATURE_SUFFIX)) {
        UPDATE_LOG("image signature of %s refused: its name is too long", UPDATE_LogText(pszLocalFile).c_str());
        return UPDATE_SIGNATURE_REFUSED;
    }
    // An image that no client fetched is read where it lies; its signature lies beside it.
    const uint16_t way = network ? pstPara->usTransType : UPDATE_TRANS_LOCAL;
    const int ret = CheckSignature("image", pszLocalFile, way, pstPara->szRemote.c_str(),
                                   pstPara->szUser.c_str(), pstPara->szPassword.c_str(),
                                   network ? pszRemoteName : pszLocalFile, "", sigDest.c_str());
    // A fetched signature has served its purpose; a refused image fetched
    // here is not left for anything else to take.
    if (network) {
        ::unlink(sigDest.c_str());
        if (ret != 0)
            ::unlink(pszLocalFile);
    }
    return ret;
}

int UPDATE_FetchPackage(uint16_t usTransType, const char* pszRemote, const char* pszUser, const char* pszPassword,
                        const char* pszRemoteName, const char* pszCloudUrl, char* pszVersionHead,
                        char* pszCompatList)
{
    const int ret = UPDATE_FetchPackageFile(usTransType, pszRemote, pszUser, pszPassword, pszRemoteName, pszCloudUrl);
    if (ret != 0) {
        UPDATE_LOG("Get remote bin file failed.");
        return ret;
    }
    const char* file = UPDATE_IsNetworkTransfer(usTransType) ? UPDATE_DOWNLOADED_PACKAGE : pszRemoteName;
    UPDATE_LOGFILE("open file:%s", UPDATE_LogText(file).c_str());
    const base::UniqueFd fd = base::OpenFile(file, O_RDONLY | O_CLOEXEC);
    if (!fd.Valid()) {
        UPDATE_LOG("Get version failed (error %s)\n", strerror(errno));
        return -1;
    }
    if (base::ReadFull(fd, pszVersionHead, UPDATE_VERSION_HEAD_SIZE) < 0 ||
        base::ReadFull(fd, pszCompatList, UPDATE_COMPAT_LIST_SIZE) < 0) {
        UPDATE_LOG("Read version file failed!");
        return -1;
    }
    UPDATE_LOGFILE("read head:%s, compatlist: %s", UPDATE_LogText(pszVersionHead, UPDATE_VERSION_HEAD_SIZE).c_str(),
                   UPDATE_LogText(pszCompatList, UPDATE_COMPAT_LIST_SIZE).c_str());
    return 0;
}
