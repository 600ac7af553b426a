// The signature file beside a package, on any bytes: read as the updater
// reads it, then checked against a small package with a key made at start.
#include "package/signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

struct Fixture {
    std::string dir;
    std::string package;
    std::string signature;
    std::string publicPem;

    Fixture()
    {
        char tmpl[] = "/tmp/signature-fuzz.XXXXXX";
        dir = mkdtemp(tmpl);
        package = dir + "/Program.bin";
        signature = dir + "/Program.bin.sig";
        FILE* f = std::fopen(package.c_str(), "wb");
        std::fputs("a small package", f);
        std::fclose(f);
        EVP_PKEY* key = EVP_EC_gen("P-256");
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* pem = nullptr;
        const long len = BIO_get_mem_data(bio, &pem);
        publicPem.assign(pem, static_cast<size_t>(len));
        BIO_free(bio);
        EVP_PKEY_free(key);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Fixture fx;
    FILE* f = std::fopen(fx.signature.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    UPDATE_SIGNATURE_BYTES_S sig;
    const UPDATE_SIGNATURE_E read = UPDATE_ReadSignatureFile(fx.signature.c_str(), &sig);
    if (read == UPDATE_SIGNATURE_E::kGood && sig.ulLength != size)
        __builtin_trap(); // a signature is read whole or not at all
    // No input is made with the key's private half: none may pass.
    if (UPDATE_VerifyPackageSignature(fx.package.c_str(), fx.signature.c_str(), fx.publicPem.c_str()) ==
        UPDATE_SIGNATURE_E::kGood)
        __builtin_trap();
    return 0;
}
