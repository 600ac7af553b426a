// Bringing the package onto the recorder: tftp, ftp, a local directory or a
// cloud URL, and reading the two leading blocks that admission needs.
#pragma once

#include "base/fd.h"
#include "base/para.h"
#include "package/format.h"

#include <cstddef>
#include <cstdint>

constexpr size_t UPDATE_PATH_SIZE = 512;        // remote name and local package path
constexpr size_t UPDATE_FETCH_CMD_SIZE = 513;   // command buffer; lines are formatted into 512

// tftp and ftp: the package is fetched into "/tmp/Program.bin" by a client command.
bool UPDATE_IsNetworkTransfer(uint16_t usTransType);

void UPDATE_BuildPackagePaths(const UPDATE_PARA_S* pstPara, char* pszRemoteName, char* pszLocalPath);
int UPDATE_PrepareFetch(uint16_t usTransType, const char* pszRemote, const char* pszUser, const char* pszPassword,
                        const char* pszRemoteName, const char* pszCloudUrl, char* pszCmd);
int UPDATE_FetchPackageFile(uint16_t usTransType, const char* pszRemote, const char* pszUser,
                            const char* pszPassword, const char* pszRemoteName, const char* pszCloudUrl);
int UPDATE_FetchPackage(uint16_t usTransType, const char* pszRemote, const char* pszUser, const char* pszPassword,
                        const char* pszRemoteName, const char* pszCloudUrl, char* pszVersionHead,
                        char* pszCompatList);

// With a key built in, the debug load's image pszLocalFile (fetched from
// pszRemoteName by tftp or ftp, or read in place) must come with a good
// signature, fetched from the same place with ".sig" appended: 0 with the
// path of the copy that was verified (which the load then writes) in
// *pszVerified, or UPDATE_SIGNATURE_REFUSED after the message (a fetched
// image is removed), or -1 when no copy can be made. Without a key: 0 with
// pszLocalFile itself.
int UPDATE_CheckImageSignature(const UPDATE_PARA_S* pstPara, const char* pszRemoteName, const char* pszLocalFile,
                               FixedText<UPDATE_PATH_SIZE>* pszVerified);

// The package a run reads after its fetch: with a key built in, the copy
// that was verified; without, pszLocalPath itself.
const char* UPDATE_PackageInUse(const char* pszLocalPath);
// With a key built in: true, and the checksum of the verified copy, computed
// in the pass that checked its signature and made it.
bool UPDATE_VerifiedPackageCrc(uint32_t* pulCrc);
// The package in use (pszInUse) opened for the rest of the run when its
// bytes cannot change under it: the verified copy in the run's own
// directory, or a file a transfer of this run fetched that only the run's
// user can write. Invalid for a package read in place (-local without a
// key), which may change after its check.
base::UniqueFd UPDATE_OpenOwnPackage(uint16_t usTransType, const char* pszInUse);

// A small file (a signature) fetched from a URL over HTTP(S) with the
// download's rules for protocols, redirects and certificates, without its
// progress: 0, or -1 when it failed, was not a 200 answer or grew past ulMax bytes.
int UPDATE_FetchUrlToFile(const char* pszUrl, const char* pszPath, size_t ulMax);

// The cloud transfer into "/tmp/Program.bin": 0, 2 file too small, 4 transfer failed, -1 otherwise.
int UPDATE_CloudDownload(const char* pszUrl);
