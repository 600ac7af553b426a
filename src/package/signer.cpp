/*
 * Signs a package file with a P-256 private key and stores the DER signature in a file of its own.
 * The key is loaded first, the package is streamed through one SHA-256 signing context, and the
 * output is opened only once the signature is complete, so an earlier failure leaves an existing
 * signature as it was. Errors travel as text; empty text means success.
 */
#include "package/signer.h"

#include "base/fd.h"
#include "package/builder.h"
#include "package/package.h"
#include "package/signature.h"

#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <vector>

namespace package {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Success is told by *err staying empty, not by the pointer: a key of the wrong kind is returned
// together with an error. *err must therefore be empty on entry.
std::unique_ptr<EVP_PKEY, PkeyFree> LoadPrivateKey(const std::string& path, std::string* err)
{
    const base::FilePtr file(std::fopen(path.c_str(), "r"));
    if (!file) {
        *err = "cannot read key " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    // A key of another curve would sign, but no updater could check it.
    char group[32] = {};
    size_t groupLen = 0;
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC ||
        EVP_PKEY_get_group_name(key.get(), group, sizeof(group), &groupLen) != 1 ||
        std::strcmp(group, SN_X9_62_prime256v1) != 0)
        *err = path + " is not a P-256 private key in PEM form";
    return key;
}

} // namespace

std::string SignPackage(const std::string& packagePath, const std::string& privateKeyPemPath,
                        const std::string& sigPath)
{
    std::string err;
    const auto key = LoadPrivateKey(privateKeyPemPath, &err);
    if (!err.empty())
        return err;
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return "cannot start signing with " + privateKeyPemPath;

    const base::UniqueFd in = base::OpenFile(packagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (!in.Valid())
        return "cannot read " + packagePath + ": " + std::strerror(errno);
    std::vector<uint8_t> buffer(UPDATE_PACKAGE_BUFFER_SIZE);
    for (;;) {
        const ssize_t got = base::ReadFull(in, buffer.data(), buffer.size());
        if (got < 0)
            return "cannot read " + packagePath + ": " + std::strerror(errno);
        if (got == 0)
            break;
        // Only the got bytes are hashed: the last chunk may not fill the buffer, whose tail then
        // still holds older bytes.
        if (EVP_DigestSignUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got)) != 1)
            return "signing " + packagePath + " failed";
    }
    size_t len = 0;
    // This call only asks for the room needed. A DER ECDSA signature varies in length, for P-256
    // up to 72 bytes, so the second call may lower len, and len rather than sig.size() is what
    // gets written.
    if (EVP_DigestSignFinal(ctx.get(), nullptr, &len) != 1)
        return "signing " + packagePath + " failed";
    std::vector<unsigned char> sig(len);
    if (EVP_DigestSignFinal(ctx.get(), sig.data(), &len) != 1 || len > UPDATE_SIGNATURE_MAX)
        return "signing " + packagePath + " failed";

    ReplacementFile out(sigPath, 0644);
    if (!out.Valid())
        return out.Error();
    // A short write counts as a failure, so Commit is reached only with the whole signature
    // written.
    if (base::WriteFull(out.Fd(), sig.data(), len) != len)
        return "cannot write " + sigPath + ": " + std::strerror(errno);
    return out.Commit();
}

} // namespace package
