// The detached signature that may travel beside a package ("Program.bin.sig"):
// ECDSA on the NIST P-256 curve over the SHA-256 digest of the whole package
// file, DER-encoded as "openssl dgst -sha256 -sign KEY FILE" writes it. The
// package is read once, in chunks, and never held in memory.
#pragma once

#include <cstddef>
#include <cstdint>

// A signature is a few dozen bytes; a longer file is not one.
constexpr unsigned UPDATE_SIGNATURE_MAX = 512;

enum class UPDATE_SIGNATURE_E {
    kGood,       // made with the private half of the key, over exactly this file
    kMissing,    // there is no signature file
    kMalformed,  // empty, cut short or not a DER ECDSA signature
    kMismatch,   // well formed, but not made with this key over this file
    kUnreadable, // the package or the signature cannot be read
    kBadKey,     // the key is not a P-256 public key in PEM form
    kNotRegular, // the package or the signature is not a regular file
    kNoLibrary,  // libcrypto cannot be opened: nothing could be checked
};

// Checks pszSignature against the package with the PEM public key.
UPDATE_SIGNATURE_E UPDATE_VerifyPackageSignature(const char* pszPackage, const char* pszSignature,
                                                 const char* pszPublicKeyPem);

// A signature file read whole (it must be a regular file of at most
// UPDATE_SIGNATURE_MAX bytes, well formed): kGood with its bytes, or what is wrong.
struct UPDATE_SIGNATURE_BYTES_S {
    unsigned char aucData[UPDATE_SIGNATURE_MAX + 1];
    size_t ulLength;
};
UPDATE_SIGNATURE_E UPDATE_ReadSignatureFile(const char* pszSignature, UPDATE_SIGNATURE_BYTES_S* pstSig);
// Checks the signature against the file open at iFd, read from its start to
// its end once; every byte read is also written to iCopyFd when it is not -1,
// so that the copy holds exactly the bytes the verdict is about, and, with
// pulCrc, folded into the package checksum (of the bytes from offset 4096),
// so that the copy's checksum needs no pass of its own.
// kUnreadable when the copy cannot be written.
UPDATE_SIGNATURE_E UPDATE_VerifySignatureOf(int iFd, const UPDATE_SIGNATURE_BYTES_S* pstSig,
                                            const char* pszPublicKeyPem, int iCopyFd, uint32_t* pulCrc = nullptr);
// What was wrong, in a few words ("" for kGood).
const char* UPDATE_SignatureProblem(UPDATE_SIGNATURE_E enResult);

// Releases what libcrypto keeps for the calling thread (its signature checks
// and libcurl's TLS). The worker calls it before it tells the main thread it
// is done: left to the thread's exit, that release could run while the
// ending process frees libcrypto's locks under it, and corrupt the heap.
void UPDATE_EndThreadCrypto();

// The result of a fetch whose package signature was refused (exit status 250).
constexpr int UPDATE_SIGNATURE_REFUSED = -6;

// The signature file that belongs to a package path, URL or remote name.
constexpr const char* UPDATE_SIGNATURE_SUFFIX = ".sig";
