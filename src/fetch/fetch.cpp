#include "fetch/fetch.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/package_key.h"
#include "base/paths.h"
#include "base/rundir.h"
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
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// The copy of the package this run verified, which the run then reads
// instead of the file it was fetched into; empty without a key. Its
// checksum, computed as its signature was checked.
FixedText<UPDATE_PATH_SIZE> g_verifiedPackage{};
uint32_t g_verifiedCrc = 0;

// Room left in "/tmp" beside a verified copy, for the run's other files.
constexpr uint64_t kCopyMargin = 1u << 20;

// The copy at *pCopy made (or, with iCopyFd -1, already there) while the
// file at iFd is checked against the signature, whose bytes go beside it:
// kGood, or the verdict with neither left behind.
UPDATE_SIGNATURE_E FinishCopy(int iFd, int iCopyFd, const UPDATE_SIGNATURE_BYTES_S& sig,
                              FixedText<UPDATE_PATH_SIZE>* pCopy)
{
    FixedText<UPDATE_PATH_SIZE> sigCopy;
    UPDATE_SIGNATURE_E verdict = sigCopy.Format("%s%s", pCopy->c_str(), UPDATE_SIGNATURE_SUFFIX)
                                     ? UPDATE_VerifySignatureOf(iFd, &sig, UPDATE_PackageKey(), iCopyFd, &g_verifiedCrc)
                                     : UPDATE_SIGNATURE_E::kUnreadable;
    if (verdict == UPDATE_SIGNATURE_E::kGood) {
        const base::UniqueFd sigOut = base::CreateAfresh(sigCopy.c_str(), O_WRONLY, 0600);
        if (!sigOut.Valid() || base::WriteFull(sigOut, sig.aucData, sig.ulLength) != sig.ulLength)
            verdict = UPDATE_SIGNATURE_E::kUnreadable;
    }
    if (verdict != UPDATE_SIGNATURE_E::kGood) {
        ::unlink(pCopy->c_str());
        ::unlink(sigCopy.c_str());
        pCopy->Clear();
    }
    return verdict;
}

// pszFile, read once, copied under pszName into the run's own directory
// while the signature is checked: what the run uses afterwards is the bytes
// the signature covered, whatever happens to pszFile. The signature's bytes
// go beside the copy (NAME.sig), for a package's own updater that checks
// them again. kGood with the copy's path in *pCopy; otherwise the verdict,
// and no copy is left. -1 (in *pRet) after a message when no copy can be
// made. bFetched: the run fetched pszFile itself.
UPDATE_SIGNATURE_E VerifyIntoCopy(const char* pszFile, const UPDATE_SIGNATURE_BYTES_S& sig, const char* pszName,
                                  bool bFetched, FixedText<UPDATE_PATH_SIZE>* pCopy, int* pRet)
{
    *pRet = 0;
    const char* dir = UPDATE_RunDir();
    if (dir != nullptr && bFetched && pCopy->Format("%s/%s", dir, pszName)) {
        // A file the run fetched that no one but this user can have written
        // is moved into the run's directory instead of copied: the package
        // is then in RAM once, not twice.
        const base::UniqueFd own = base::OpenOwnFile(pszFile);
        struct stat moved {};
        struct stat held {};
        if (own.Valid() && ::rename(pszFile, pCopy->c_str()) == 0 && ::lstat(pCopy->c_str(), &moved) == 0 &&
            fstat(own.Get(), &held) == 0 && moved.st_dev == held.st_dev && moved.st_ino == held.st_ino)
            return FinishCopy(own.Get(), -1, sig, pCopy);
    }
    bool notRegular = false;
    const base::UniqueFd in = base::OpenRegularFile(pszFile, &notRegular);
    struct stat st {};
    if (!in.Valid() || fstat(in.Get(), &st) != 0)
        return notRegular ? UPDATE_SIGNATURE_E::kNotRegular : UPDATE_SIGNATURE_E::kUnreadable;
    struct statvfs fs {};
    if (dir == nullptr || statvfs(dir, &fs) != 0) {
        UPDATE_LOG("cannot make a directory of the run in %s: %s", UPDATE_TMP_DIR, strerror(errno));
        *pRet = -1;
        return UPDATE_SIGNATURE_E::kUnreadable;
    }
    const uint64_t needed = static_cast<uint64_t>(st.st_size) + kCopyMargin;
    const uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (needed > free) {
        UPDATE_LOG("Refuse to use %s: the verified copy of its %llu bytes does not fit the %llu bytes free in %s",
                   UPDATE_LogText(pszFile).c_str(), static_cast<unsigned long long>(st.st_size),
                   static_cast<unsigned long long>(free), UPDATE_TMP_DIR);
        *pRet = -1;
        return UPDATE_SIGNATURE_E::kUnreadable;
    }
    if (!pCopy->Format("%s/%s", dir, pszName))
        return UPDATE_SIGNATURE_E::kUnreadable;
    const base::UniqueFd out = base::CreateAfresh(pCopy->c_str(), O_WRONLY, 0600);
    if (!out.Valid())
        return UPDATE_SIGNATURE_E::kUnreadable;
    return FinishCopy(in.Get(), out.Get(), sig, pCopy);
}

// pszFile checked against the signature FetchSignature brings, copied under
// pszName into the run's directory as it is checked: 0 with the copy's path
// in *pCopy, UPDATE_SIGNATURE_REFUSED after the message naming pszWhat, or -1
// when no copy can be made.
int CheckSignature(const char* pszWhat, const char* pszFile, uint16_t usTransType, const char* pszRemote,
                   const char* pszUser, const char* pszPassword, const char* pszRemoteName, const char* pszCloudUrl,
                   const char* pszSigDest, const char* pszName, FixedText<UPDATE_PATH_SIZE>* pCopy)
{
    FixedText<UPDATE_PATH_SIZE> sig;
    const bool fetched =
        FetchSignature(usTransType, pszRemote, pszUser, pszPassword, pszRemoteName, pszCloudUrl, pszSigDest, &sig);
    UPDATE_SIGNATURE_BYTES_S bytes{};
    UPDATE_SIGNATURE_E verdict = fetched ? UPDATE_ReadSignatureFile(sig.c_str(), &bytes) : UPDATE_SIGNATURE_E::kMissing;
    int ret = 0;
    if (verdict == UPDATE_SIGNATURE_E::kGood)
        verdict = VerifyIntoCopy(pszFile, bytes, pszName, usTransType != UPDATE_TRANS_LOCAL, pCopy, &ret);
    if (ret != 0)
        return ret;
    if (verdict == UPDATE_SIGNATURE_E::kGood) {
        UPDATE_LOG("%s signature %s good", pszWhat, UPDATE_LogText(sig.c_str()).c_str());
        return 0;
    }
    UPDATE_LOG("%s signature %s refused: %s", pszWhat, UPDATE_LogText(sig.c_str()).c_str(),
               UPDATE_SignatureProblem(verdict));
    return UPDATE_SIGNATURE_REFUSED;
}

// With a key built in, nothing reads the package before its signature has
// been checked, and everything reads the copy that was checked: a refused
// one takes the fetched files with it, a good one replaces them.
int CheckPackageSignature(uint16_t usTransType, const char* pszRemote, const char* pszUser, const char* pszPassword,
                          const char* pszRemoteName, const char* pszCloudUrl)
{
    g_verifiedPackage.Clear();
    if (!UPDATE_SignatureRequired())
        return 0;
    const bool local = usTransType == UPDATE_TRANS_LOCAL;
    const char* package = local ? pszRemoteName : UPDATE_DOWNLOADED_PACKAGE;
    const int ret = CheckSignature("package", package, usTransType, pszRemote, pszUser, pszPassword, pszRemoteName,
                                   pszCloudUrl, UPDATE_DOWNLOADED_SIGNATURE, UPDATE_PACKAGE_NAME, &g_verifiedPackage);
    if (ret != 0) {
        UPDATE_CleanAll();
        return ret;
    }
    // What was fetched into the shared "/tmp" has served its purpose.
    if (!local) {
        ::unlink(UPDATE_DOWNLOADED_PACKAGE);
        ::unlink(UPDATE_DOWNLOADED_SIGNATURE);
    }
    return 0;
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
        // What a client writes there is no cloud download's: it is recorded
        // as this transfer's, before its first byte and once it is whole.
        FixedText<256> source;
        source.Format("%s://%s/%s", usTransType == UPDATE_TRANS_TFTP ? "tftp" : "ftp", pszRemote, pszRemoteName);
        UPDATE_RecordFetchedPackage(source.c_str(), false);
        const UPDATE_CLIENT_JOB_S job = FetchJob(usTransType, pszRemote, pszUser, pszPassword, pszRemoteName);
        char shown[UPDATE_FETCH_CMD_SIZE] = {};
        FormatFetchCommand(job, UPDATE_PASSWORD_MASK, shown);
        UPDATE_LOG("loading Program.bin....");
        UPDATE_LOGFILE("loading cmd: %s", UPDATE_LogText(shown).c_str());
        if (UPDATE_RunClientJob(&job) != 0) {
            UPDATE_LOG("load bin file failed! please try again!");
            return -1;
        }
        UPDATE_RecordFetchedPackage(source.c_str(), true);
        UPDATE_LOG("done!");
    }
    return CheckPackageSignature(usTransType, pszRemote, pszUser, pszPassword, pszRemoteName, pszCloudUrl);
}

int UPDATE_CheckImageSignature(const UPDATE_PARA_S* pstPara, const char* pszRemoteName, const char* pszLocalFile,
                               FixedText<UPDATE_PATH_SIZE>* pszVerified)
{
    pszVerified->Set(pszLocalFile);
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
    const char* base = std::strrchr(pszLocalFile, '/');
    const int ret = CheckSignature("image", pszLocalFile, way, pstPara->szRemote.c_str(), pstPara->szUser.c_str(),
                                   pstPara->szPassword.c_str(), network ? pszRemoteName : pszLocalFile, "",
                                   sigDest.c_str(), base != nullptr ? base + 1 : pszLocalFile, pszVerified);
    // A fetched image and its signature have served their purpose once
    // copied; a refused image fetched here is not left for anything else to take.
    if (network) {
        ::unlink(sigDest.c_str());
        ::unlink(pszLocalFile);
    }
    if (ret != 0)
        pszVerified->Set(pszLocalFile);
    return ret;
}

const char* UPDATE_PackageInUse(const char* pszLocalPath)
{
    return g_verifiedPackage.empty() ? pszLocalPath : g_verifiedPackage.c_str();
}

bool UPDATE_VerifiedPackageCrc(uint32_t* pulCrc)
{
    if (g_verifiedPackage.empty())
        return false;
    *pulCrc = g_verifiedCrc;
    return true;
}

base::UniqueFd UPDATE_OpenOwnPackage(uint16_t usTransType, const char* pszInUse)
{
    // The verified copy lies in the run's own directory.
    if (!g_verifiedPackage.empty() && std::strcmp(pszInUse, g_verifiedPackage.c_str()) == 0) {
        bool notRegular = false;
        return base::OpenRegularFile(pszInUse, &notRegular);
    }
    // A package read in place lies on media that may change under the run.
    if (usTransType == UPDATE_TRANS_LOCAL)
        return base::UniqueFd();
    return base::OpenOwnFile(pszInUse);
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
    const char* file =
        UPDATE_PackageInUse(UPDATE_IsNetworkTransfer(usTransType) ? UPDATE_DOWNLOADED_PACKAGE : pszRemoteName);
    UPDATE_LOGFILE("open file:%s", UPDATE_LogText(file).c_str());
    bool notRegular = false;
    const base::UniqueFd fd = base::OpenRegularFile(file, &notRegular);
    if (!fd.Valid()) {
        UPDATE_LOG("Get version failed (error %s)\n", notRegular ? "not a regular file" : strerror(errno));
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
