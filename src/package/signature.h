// The detached signature that may travel beside a package ("Program.bin.sig"):
// ECDSA on the NIST P-256 curve over the SHA-256 digest of the whole package
// file, DER-encoded as "openssl dgst -sha256 -sign KEY FILE" writes it. The
// package is read once, in chunks, and never held in memory.
#pragma once

enum class UPDATE_SIGNATURE_E {
    kGood,       // made with the private half of the key, over exactly this file
    kMissing,    // there is no signature file
    kMalformed,  // empty, cut short or not a DER ECDSA signature
    kMismatch,   // well formed, but not made with this key over this file
    kUnreadable, // the package or the signature cannot be read
    kBadKey,     // the key is not a P-256 public key in PEM form
    kNoLibrary,  // libcrypto cannot be opened: nothing could be checked
};

// Checks pszSignature against the package with the PEM public key.
UPDATE_SIGNATURE_E UPDATE_VerifyPackageSignature(const char* pszPackage, const char* pszSignature,
                                                 const char* pszPublicKeyPem);
// What was wrong, in a few words ("" for kGood).
const char* UPDATE_SignatureProblem(UPDATE_SIGNATURE_E enResult);

// The result of a fetch whose package signature was refused (exit status 250).
constexpr int UPDATE_SIGNATURE_REFUSED = -6;

// The signature file that belongs to a package path, URL or remote name.
constexpr const char* UPDATE_SIGNATURE_SUFFIX = ".sig";
// A signature is a few dozen bytes; a longer file is not one.
constexpr unsigned UPDATE_SIGNATURE_MAX = 512;
