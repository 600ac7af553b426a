/*
 * Checks a detached ECDSA signature on P-256 with SHA-256 over a whole package file. The libcrypto
 * functions are reached through the table g_crypto, so CryptoLoaded() must have succeeded before
 * any helper or deleter here runs; each public check calls it for itself. The signature is read
 * and tested for its form first, then the package is streamed once through the digest, and that
 * same pass can also write a copy and compute the package CRC. Results are values of
 * UPDATE_SIGNATURE_E, which UPDATE_SignatureProblem turns into words.
 */
#include "package/signature.h"

#include "base/fd.h"
#include "base/library.h"
#include "package/package.h"

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>

namespace {

// libcrypto's functions the check calls, opened with the first check.
#define SIGNATURE_FUNCTIONS(F, t) \
    F(t, BIO_new_mem_buf) \
    F(t, BIO_free) \
    F(t, PEM_read_bio_PUBKEY) \
    F(t, EVP_PKEY_get_base_id) \
    F(t, EVP_PKEY_get_utf8_string_param) \
    F(t, EVP_PKEY_free) \
    F(t, d2i_ECDSA_SIG) \
    F(t, ECDSA_SIG_free) \
    F(t, EVP_MD_CTX_new) \
    F(t, EVP_MD_CTX_free) \
    F(t, EVP_sha256) \
    F(t, EVP_DigestVerifyInit) \
    F(t, EVP_DigestVerifyUpdate) \
    F(t, EVP_DigestVerifyFinal)
// A libcrypto function has to be in the list above before the code below can call it through
// g_crypto.
SYS_LIB_TABLE(CRYPTO_API_S, g_crypto, kCryptoSymbols, SIGNATURE_FUNCTIONS);
#undef SIGNATURE_FUNCTIONS
sys::Library g_libcrypto(SYS_LIB_LIBCRYPTO, kCryptoSymbols);
SYS_LIB_NOTE(kCryptoNote, SYS_LIB_LIBCRYPTO, "signature", "package and image signatures (a key built in)");

bool CryptoLoaded() { return UPDATE_LoadLibrary(&g_libcrypto, "signature checks"); }

// This deleter and the three below call through g_crypto. unique_ptr skips the deleter for null,
// so a failed creation needs no special care.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { g_crypto.EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { g_crypto.EVP_MD_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO* bio) const { g_crypto.BIO_free(bio); }
};
struct SigFree {
    void operator()(ECDSA_SIG* sig) const { g_crypto.ECDSA_SIG_free(sig); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The key must be an EC key on P-256: the scheme is fixed, not negotiated.
PkeyPtr LoadPublicKey(const char* pem)
{
    // Length -1 makes libcrypto take the text up to its NUL. The BIO refers to that text without
    // copying it, so pem must stay valid until the key is read.
    const std::unique_ptr<BIO, BioFree> bio(g_crypto.BIO_new_mem_buf(pem, -1));
    if (!bio)
        return nullptr;
    // The key is an object of its own and outlives the BIO. No password callback is given, as a
    // public key is not encrypted.
    PkeyPtr key(g_crypto.PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || g_crypto.EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC)
        return nullptr;
    char curve[64] = {};
    size_t len = 0;
    // Being an EC key is not enough: one on secp384r1, for example, fails the name comparison. A
    // group name too long for the buffer makes the call itself fail.
    if (g_crypto.EVP_PKEY_get_utf8_string_param(key.get(), "group", curve, sizeof(curve), &len) != 1 ||
        std::strcmp(curve, SN_X9_62_prime256v1) != 0)
        return nullptr;
    return key;
}

// A DER ECDSA-Sig-Value and nothing after it.
bool WellFormed(const unsigned char* sig, size_t len)
{
    // The upper bound also refuses the extra byte that UPDATE_ReadSignatureFile reads, and keeps
    // the cast to long below exact.
    if (len == 0 || len > UPDATE_SIGNATURE_MAX)
        return false;
    // d2i_ECDSA_SIG moves the pointer past what it parsed, so it gets a copy and sig still marks
    // the start.
    const unsigned char* p = sig;
    const std::unique_ptr<ECDSA_SIG, SigFree> parsed(g_crypto.d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
    // Parsing alone would accept trailing bytes: 71 valid bytes and a newline leave p one short of
    // the end, which is malformed.
    return parsed && p == sig + len;
}

} // namespace

UPDATE_SIGNATURE_E UPDATE_ReadSignatureFile(const char* pszSignature, UPDATE_SIGNATURE_BYTES_S* pstSig)
{
    // Set first, so that a failed open or read leaves a signature of length 0.
    pstSig->ulLength = 0;
    bool notRegular = false;
    const base::UniqueFd fd = base::OpenRegularFile(pszSignature, &notRegular);
    // errno must still be the one from the open, so no other call may come between the two.
    if (!fd.Valid())
        return notRegular ? UPDATE_SIGNATURE_E::kNotRegular
                          : errno == ENOENT ? UPDATE_SIGNATURE_E::kMissing : UPDATE_SIGNATURE_E::kUnreadable;
    // One byte more than a signature may have, to see a longer file.
    const ssize_t got = base::ReadFull(fd, pstSig->aucData, sizeof(pstSig->aucData));
    if (got < 0)
        return UPDATE_SIGNATURE_E::kUnreadable;
    pstSig->ulLength = static_cast<size_t>(got);
    // Asked for only after the read, so here a missing or unreadable file is reported ahead of a
    // missing library.
    if (!CryptoLoaded())
        return UPDATE_SIGNATURE_E::kNoLibrary;
    return WellFormed(pstSig->aucData, pstSig->ulLength) ? UPDATE_SIGNATURE_E::kGood : UPDATE_SIGNATURE_E::kMalformed;
}

// Digest, copy and CRC all take their bytes from the same buffer, so the verdict holds for exactly
// what was copied, even if the file changes afterwards. The copy is written before the verdict is
// known: it may be used only after kGood. A negative iCopyFd means no copy.
UPDATE_SIGNATURE_E UPDATE_VerifySignatureOf(int iFd, const UPDATE_SIGNATURE_BYTES_S* pstSig,
                                            const char* pszPublicKeyPem, int iCopyFd, uint32_t* pulCrc)
{
    if (!CryptoLoaded())
        return UPDATE_SIGNATURE_E::kNoLibrary;
    const PkeyPtr key = LoadPublicKey(pszPublicKeyPem);
    if (!key)
        return UPDATE_SIGNATURE_E::kBadKey;
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(g_crypto.EVP_MD_CTX_new());
    const std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[UPDATE_PACKAGE_BUFFER_SIZE]);
    // The signature covers the file from its first byte, unlike the CRC, which starts at 4096.
    // Lack of memory and a failed setup share the result of a failed seek.
    if (!ctx || !buffer || ::lseek(iFd, 0, SEEK_SET) != 0 ||
        g_crypto.EVP_DigestVerifyInit(ctx.get(), nullptr, g_crypto.EVP_sha256(), nullptr, key.get()) != 1)
        return UPDATE_SIGNATURE_E::kUnreadable;
    uint32_t crc = UPDATE_PACKAGE_CRC_INIT;
    for (uint64_t at = 0;;) {
        const ssize_t got = base::ReadFull(iFd, buffer.get(), UPDATE_PACKAGE_BUFFER_SIZE);
        if (got < 0)
            return UPDATE_SIGNATURE_E::kUnreadable;
        if (got == 0)
            break;
        const size_t len = static_cast<size_t>(got);
        // Leaves out the bytes before offset 4096. The first full read, 262144 bytes at 0, skips
        // 4096 and folds 258048; later reads skip nothing. A file of 4096 bytes or fewer leaves
        // the initial value.
        if (pulCrc != nullptr && at + len > UPDATE_PACKAGE_DATA_OFFSET) {
            const size_t skip = at >= UPDATE_PACKAGE_DATA_OFFSET ? 0 : static_cast<size_t>(UPDATE_PACKAGE_DATA_OFFSET - at);
            crc = UPDATE_PackageCrcUpdate(buffer.get() + skip, len - skip, crc);
        }
        at += len;
        // A short write of the copy ends the check, so kGood also means that the copy is complete.
        if (g_crypto.EVP_DigestVerifyUpdate(ctx.get(), buffer.get(), len) != 1 ||
            (iCopyFd >= 0 && base::WriteFull(iCopyFd, buffer.get(), len) != len))
            return UPDATE_SIGNATURE_E::kUnreadable;
    }
    // Set before the signature is judged, so a value here does not by itself mean a match.
    if (pulCrc != nullptr)
        *pulCrc = crc;
    // Only 1 is a match. libcrypto returns 0 or a negative value otherwise, and a plain truth test
    // would take the negative ones for success.
    return g_crypto.EVP_DigestVerifyFinal(ctx.get(), pstSig->aucData, pstSig->ulLength) == 1 ? UPDATE_SIGNATURE_E::kGood
                                                                                    : UPDATE_SIGNATURE_E::kMismatch;
}

UPDATE_SIGNATURE_E UPDATE_VerifyPackageSignature(const char* pszPackage, const char* pszSignature,
                                                 const char* pszPublicKeyPem)
{
    if (!CryptoLoaded())
        return UPDATE_SIGNATURE_E::kNoLibrary;
    // Tried before any file is opened, so a bad key is reported ahead of a missing signature. This
    // key is dropped at once; UPDATE_VerifySignatureOf loads its own.
    if (!LoadPublicKey(pszPublicKeyPem))
        return UPDATE_SIGNATURE_E::kBadKey;
    UPDATE_SIGNATURE_BYTES_S sig;
    const UPDATE_SIGNATURE_E read = UPDATE_ReadSignatureFile(pszSignature, &sig);
    if (read != UPDATE_SIGNATURE_E::kGood)
        return read;
    bool notRegular = false;
    const base::UniqueFd fd = base::OpenRegularFile(pszPackage, &notRegular);
    if (!fd.Valid())
        return notRegular ? UPDATE_SIGNATURE_E::kNotRegular : UPDATE_SIGNATURE_E::kUnreadable;
    return UPDATE_VerifySignatureOf(fd.Get(), &sig, pszPublicKeyPem, -1);
}

const char* UPDATE_SignatureProblem(UPDATE_SIGNATURE_E enResult)
{
    // No default, so a compiler can warn when a new result lacks its text.
    switch (enResult) {
    case UPDATE_SIGNATURE_E::kGood:
        return "";
    case UPDATE_SIGNATURE_E::kMissing:
        return "missing";
    case UPDATE_SIGNATURE_E::kMalformed:
        return "malformed";
    case UPDATE_SIGNATURE_E::kMismatch:
        return "does not match this package and key";
    case UPDATE_SIGNATURE_E::kUnreadable:
        return "unreadable";
    case UPDATE_SIGNATURE_E::kBadKey:
        return "checked against a key that is not a P-256 public key";
    case UPDATE_SIGNATURE_E::kNotRegular:
        return "not a regular file";
    case UPDATE_SIGNATURE_E::kNoLibrary:
        // The literals are joined at compile time, so SYS_LIB_LIBCRYPTO has to remain a string
        // literal macro.
        return "cannot be checked without " SYS_LIB_LIBCRYPTO;
    }
    return "unknown";
}

// libcrypto may be in the process through libcurl's TLS as well as through
// the signature check.
void UPDATE_EndThreadCrypto() { sys::CallIfLoaded(SYS_LIB_LIBCRYPTO, "OPENSSL_thread_stop"); }
