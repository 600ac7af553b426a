/*
 * Generates an OpenSSL key pair and hands it out in two PEM forms: the private half as a file in
 * dir, the public half as text read back from a memory BIO.
 */
#include "support/test_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

namespace update_test {
namespace {
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
} // namespace

TestKey MakeTestKey(const TempDir& dir, const std::string& name, const char* type, const char* param)
{
    TestKey out;
    const std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, type, param));
    EXPECT_TRUE(key) << "key generation";
    if (!key)
        return out;
    out.privatePath = dir / (name + ".pem");
    FILE* file = std::fopen(out.privatePath.c_str(), "w");
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
        // The null cipher leaves the private key unencrypted, so reading the file needs no
        // passphrase.
        PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(file);
    }
    const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PUBKEY(bio.get(), key.get());
    char* text = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &text);
    // text points into the BIO's own memory, so the bytes are copied out before bio is freed.
    out.publicPem.assign(text, static_cast<size_t>(len));
    return out;
}

} // namespace update_test
