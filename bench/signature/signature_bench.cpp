// Signature check of a 64 MiB package against sha256sum(1) of the same file
// in the same run: the check reads the package once and hashes it with
// SHA-256, so the digest program is the speed to reach (goal: at most 1.1x).
// Rounds in turns, the file in the page cache for both; the best round of
// each counts.
#include "package/signature.h"
#include "package/signer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t kSize = 64u << 20;
constexpr int kRounds = 5;

double Seconds(const std::chrono::steady_clock::time_point& from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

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
    const std::string digest = "sha256sum '" + package + "' >/dev/null";
    double bestCheck = 1e9, bestDigest = 1e9;
    bool allGood = true;
    for (int round = 0; round < kRounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        allGood = allGood && UPDATE_VerifyPackageSignature(package.c_str(), sig.c_str(), pem.c_str()) ==
                                 UPDATE_SIGNATURE_E::kGood;
        const double check = Seconds(start);
        start = std::chrono::steady_clock::now();
        allGood = allGood && std::system(digest.c_str()) == 0;
        const double sum = Seconds(start);
        bestCheck = check < bestCheck ? check : bestCheck;
        bestDigest = sum < bestDigest ? sum : bestDigest;
    }
    unlink(sig.c_str());
    unlink(package.c_str());
    unlink(key.c_str());
    rmdir(dir);
    if (!allGood) {
        std::fprintf(stderr, "a round failed: the signature was refused or sha256sum did not run\n");
        return 1;
    }
    std::printf("signature check of 64 MiB: %.3f s, sha256sum %.3f s, ratio %.2f (best of %d rounds)\n", bestCheck,
                bestDigest, bestCheck / bestDigest, kRounds);
    return 0;
}
