/*
 * Signs a package file with a P-256 private key and works out the short id of a key's public half.
 * Signing runs in a fixed order: load and check the key, stream the package through a digest
 * context, produce the signature in memory, and only then open the output and commit it. The
 * passphrase lives only while the key is being loaded, and a small record passed through
 * libcrypto's callback reports back whether one was needed. Functions that return text use an
 * empty string for success and otherwise a message ready to show. A passphrase source has to pass
 * CheckPassSource before it is handed to signing, which does not check its form again.
 */
#include "package/signer.h"

#include "base/fd.h"
#include "package/builder.h"
#include "package/package.h"
#include "package/signature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace package {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The passphrase, wiped from memory when it is no longer needed.
class Secret {
public:
    // Room for any passphrase up front: a growing text would leave copies behind.
    Secret() { text_.reserve(4096); }
    // A copy would be a second buffer holding the passphrase, so callers work on the one string
    // through Text().
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    // Runs on every way out of the owner's scope. OPENSSL_cleanse is used because a compiler may
    // drop a plain memset on memory that is about to be freed. An empty text is fine: the length
    // is then 0.
    ~Secret() { OPENSSL_cleanse(&text_[0], text_.size()); }
    std::string& Text() { return text_; }

private:
    std::string text_;
};

constexpr const char* kEnvForm = "env:";
constexpr const char* kFileForm = "file:";

// A string shorter than the prefix simply does not match: compare clamps its range, so "en"
// against "env:" is unequal and not an error.
bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// "" and the passphrase named by a source CheckPassSource accepts, or why it cannot be had.
std::string ReadPassphrase(const std::string& source, std::string* pass)
{
    if (StartsWith(source, kEnvForm)) {
        const std::string name = source.substr(std::strlen(kEnvForm));
        const char* value = std::getenv(name.c_str());
        // Only an unset variable is an error; one set to nothing gives an empty passphrase.
        if (value == nullptr)
            return "--pass " + source + ": the environment has no " + name;
        *pass = value;
        return std::string();
    }
    const std::string path = source.substr(std::strlen(kFileForm));
    const base::FilePtr file(std::fopen(path.c_str(), "r"));
    if (!file)
        return "--pass " + source + ": cannot read " + path + ": " + std::strerror(errno);
    // As openssl reads it: the first line, without its line end.
    for (int c; (c = std::fgetc(file.get())) != EOF && c != '\n';)
        pass->push_back(static_cast<char>(c));
    // A file with CRLF line ends leaves "secret\r" after the loop has stopped at the newline; one
    // carriage return is dropped to give "secret".
    if (!pass->empty() && pass->back() == '\r')
        pass->pop_back();
    return std::string();
}

// What the key's decryption was given, and whether it was asked for at all.
struct PASS_S {
    const std::string* pass; // nullptr: none given
    // Stays false for a key that is not encrypted and for a file that holds no key, which is how
    // LoadPrivateKey tells those failures from a wrong passphrase.
    bool asked;
    bool prompted;
};

// libcrypto asks for the passphrase only of an encrypted key. Without one
// given, a terminal is asked (through libcrypto's own prompt, on the
// controlling terminal); without a terminal on standard input nothing is
// asked, so that a pipeline never waits on a prompt nobody sees.
int PassCallback(char* buf, int size, int rwflag, void* u)
{
    PASS_S& given = *static_cast<PASS_S*>(u);
    given.asked = true;
    if (given.pass == nullptr) {
        if (::isatty(STDIN_FILENO) != 1)
            return -1;
        given.prompted = true;
        // The last argument must be nullptr: PEM_def_callback takes a non-null one as the
        // passphrase itself, and would read the PASS_S record as text.
        return PEM_def_callback(buf, size, rwflag, nullptr);
    }
    // A passphrase longer than libcrypto's buffer is refused, not cut. The returned length marks
    // its end, so no terminator is copied.
    if (given.pass->size() > static_cast<size_t>(size))
        return -1;
    std::memcpy(buf, given.pass->data(), given.pass->size());
    return static_cast<int>(given.pass->size());
}

// Accepts nullptr and answers false, so callers can pass the result of a PEM read without testing
// it first. The key type is checked before the group name is asked for.
bool IsP256(EVP_PKEY* key)
{
    char group[32] = {};
    size_t groupLen = 0;
    return key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
           EVP_PKEY_get_group_name(key, group, sizeof(group), &groupLen) == 1 &&
           std::strcmp(group, SN_X9_62_prime256v1) == 0;
}

// i2d_PUBKEY encodes only the public half, even of a private key, so SignPackage and PublicKeyId
// get the same id for a matching pair. Given a null pointer it allocates the buffer, which is
// freed here before the digest's result is looked at. An empty string means failure.
std::string KeyId(EVP_PKEY* key)
{
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(key, &der);
    if (len <= 0)
        return std::string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    const bool ok = EVP_Digest(der, static_cast<size_t>(len), digest, &digestLen, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!ok)
        return std::string();
    std::string id;
    // Each digest byte adds two digits, with a leading zero where needed (0x0a gives "0a"), so the
    // loop stops after 8 of the 32 bytes, at 16 digits.
    for (unsigned int i = 0; i < digestLen && id.size() < kKeyIdDigits; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02x", digest[i]);
        id += hex;
    }
    return id;
}

PkeyPtr LoadPrivateKey(const std::string& path, const std::string& passSource, std::string* err)
{
    Secret pass;
    if (!passSource.empty()) {
        *err = ReadPassphrase(passSource, &pass.Text());
        if (!err->empty())
            return nullptr;
    }
    const base::FilePtr file(std::fopen(path.c_str(), "r"));
    if (!file) {
        *err = "cannot read key " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The pointer is chosen by whether a source was named, not by whether the text is empty: an
    // empty passphrase from a named source is tried as it is and does not lead to a prompt.
    PASS_S given{passSource.empty() ? nullptr : &pass.Text(), false, false};
    PkeyPtr key(PEM_read_PrivateKey(file.get(), nullptr, PassCallback, &given));
    // A read that failed without asking falls through to the curve check below, which reports the
    // null key as not being a P-256 key.
    if (!key && given.asked) {
        if (!passSource.empty())
            *err = path + " is encrypted, and the passphrase of --pass " + passSource + " does not open it";
        else if (given.prompted)
            *err = path + " is encrypted, and the passphrase typed does not open it";
        else
            *err = path + " is encrypted: give its passphrase with --pass env:VAR or --pass file:PATH "
                          "(standard input is not a terminal to ask on)";
        return nullptr;
    }
    // A key of another curve would sign, but no updater could check it.
    if (!IsP256(key.get())) {
        *err = path + " is not a P-256 private key in PEM form";
        return nullptr;
    }
    return key;
}

} // namespace

std::string PublicKeyId(const std::string& publicKeyPemPath, std::string* id)
{
    const base::FilePtr file(std::fopen(publicKeyPemPath.c_str(), "r"));
    if (!file)
        return "cannot read key " + publicKeyPemPath + ": " + std::strerror(errno);
    const PkeyPtr key(PEM_read_PUBKEY(file.get(), nullptr, nullptr, nullptr));
    if (!IsP256(key.get()))
        return publicKeyPemPath + " is not a P-256 public key in PEM form";
    *id = KeyId(key.get());
    return id->empty() ? "cannot compute the id of " + publicKeyPemPath : std::string();
}

std::string CheckPassSource(const std::string& source)
{
    // Tested first so that this form gets its own explanation, which leaves out the text given.
    if (StartsWith(source, "pass:"))
        return "--pass pass:... would show the passphrase to every user of this machine; give it with env:VAR or "
               "file:PATH";
    // The name or path must not be empty: "env:" alone has size 4, which is not greater than 4,
    // and is refused.
    if ((StartsWith(source, kEnvForm) && source.size() > std::strlen(kEnvForm)) ||
        (StartsWith(source, kFileForm) && source.size() > std::strlen(kFileForm)))
        return std::string();
    return "--pass takes env:VAR or file:PATH, not \"" + source + "\"";
}

std::string SignPackage(const std::string& packagePath, const std::string& privateKeyPemPath,
                        const std::string& sigPath, const std::string& passSource, std::string* keyId)
{
    std::string err;
    const PkeyPtr key = LoadPrivateKey(privateKeyPemPath, passSource, &err);
    if (!key)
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
        if (EVP_DigestSignUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got)) != 1)
            return "signing " + packagePath + " failed";
    }
    // The first call, without a buffer, yields only an upper bound. The second sets len to the
    // real size, which can be smaller because DER integers vary in length: room for 72 bytes may
    // end up holding 70 or 71.
    size_t len = 0;
    if (EVP_DigestSignFinal(ctx.get(), nullptr, &len) != 1)
        return "signing " + packagePath + " failed";
    std::vector<unsigned char> sig(len);
    // A signature above the limit would be turned down by the reader on the verifying side, so
    // none is written.
    if (EVP_DigestSignFinal(ctx.get(), sig.data(), &len) != 1 || len > UPDATE_SIGNATURE_MAX)
        return "signing " + packagePath + " failed";

    // Opened only after the signature is complete, so a failure to read the key or the package
    // leaves sigPath alone.
    ReplacementFile out(sigPath, 0644);
    if (!out.Valid())
        return out.Error();
    // Exactly len bytes are written, not sig.size(). A short write returns before Commit.
    if (base::WriteFull(out.Fd(), sig.data(), len) != len)
        return "cannot write " + sigPath + ": " + std::strerror(errno);
    err = out.Commit();
    if (err.empty() && keyId != nullptr)
        *keyId = KeyId(key.get());
    return err;
}

} // namespace package
