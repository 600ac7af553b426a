// The package signature check of a 64 MiB package against OpenSSL's SHA-256
// over the same reads in the same process: the check reads the package once,
// in the updater's chunks, and hashes it, so the digest alone is the speed
// to reach (goal: at most 1.1x). The two run in turns with the file in the
// page cache (bench/common/paired.h).
#include "base/fd.h"
#include "common/paired.h"
#include "package/package.h"
#include "package/signature.h"
#include "package/signer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kSize = 64u << 20;
constexpr int kRounds = 7;

bool WriteRandomFile(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    std::mt19937_64 gen(2026);
    std::string chunk(1 << 20, '\0');
    bool ok = true;
    for (size_t done = 0; done < kSize && ok; done += chunk.size()) {
        for (size_t i = 0; i < chunk.size(); i += 8) {
            const uint64_t v = gen();
            for (size_t k = 0; k < 8; ++k)
                chunk[i + k] = static_cast<char>(v >> (8 * k));
        }
        ok = std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size();
    }
    return std::fclose(file) == 0 && ok;
}

// A P-256 key pair: the private half written to path, the public half as PEM text.
std::string MakeKey(const std::string& path)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    FILE* file = std::fopen(path.c_str(), "w");
    std::string pem;
    if (key != nullptr && file != nullptr && PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* text = nullptr;
        const long len = BIO_get_mem_data(bio, &text);
        pem.assign(text, static_cast<size_t>(len));
        BIO_free(bio);
    }
    if (file != nullptr)
        std::fclose(file);
    EVP_PKEY_free(key);
    return pem;
}

// SHA-256 of the file read as the check reads it: chunks of the package
// buffer's size through the same full-read helper.
bool Sha256(const std::string& path, std::vector<uint8_t>* buffer)
{
    const base::UniqueFd fd = base::OpenFile(path.c_str(), O_RDONLY | O_CLOEXEC);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = fd.Valid() && ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    for (ssize_t got; ok && (got = base::ReadFull(fd, buffer->data(), buffer->size())) != 0;)
        ok = got > 0 && EVP_DigestUpdate(ctx, buffer->data(), static_cast<size_t>(got)) == 1;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, md, &len) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

} // namespace

int main()
{
    char dir[] = "/tmp/signature-bench.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string package = std::string(dir) + "/Program.bin";
    const std::string sig = package + ".sig";
    const std::string key = std::string(dir) + "/key.pem";
    const std::string pem = MakeKey(key);
    if (pem.empty() || !WriteRandomFile(package) || !package::SignPackage(package, key, sig).empty()) {
        std::fprintf(stderr, "cannot prepare the package in %s\n", dir);
        return 1;
    }
    std::vector<uint8_t> buffer(UPDATE_PACKAGE_BUFFER_SIZE);
    bool allGood = true;
    const bench::PAIRED_S p = bench::Paired(
        kRounds,
        [&] {
            allGood = allGood && UPDATE_VerifyPackageSignature(package.c_str(), sig.c_str(), pem.c_str()) ==
                                     UPDATE_SIGNATURE_E::kGood;
        },
        [&] { allGood = allGood && Sha256(package, &buffer); });
    unlink(sig.c_str());
    unlink(package.c_str());
    unlink(key.c_str());
    rmdir(dir);
    if (!allGood) {
        std::fprintf(stderr, "a round failed: the signature was refused or the digest could not be made\n");
        return 1;
    }
    bench::PrintPaired("64 MiB package", "signature_check", "openssl_sha256", p);
    return 0;
}
