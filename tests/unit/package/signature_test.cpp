/*
 * Signs a freshly built package with a test key and checks which verdict the verifier gives as the
 * signature, the package or the public key is changed. Setup writes both files to disk and each
 * verification is given their paths, so the tests work by rewriting those files. The kind of
 * damage decides the expected verdict; a mere refusal is not enough.
 */
#include "package/signature.h"
#include "package/signer.h"
#include "package_fixture.h"
#include "support/fakes.h"
#include "support/test_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using update_test::MakeTestKey;
using update_test::ReadFile;
using update_test::TestKey;
using update_test::TempDir;
using update_test::WriteFile;

namespace {

class SignatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The key must exist before signing, and the package must be finished by then, because the
        // signature covers its bytes as they are on disk.
        key_ = MakeTestKey(dir_, "key");
        ASSERT_EQ(package::Build(update_test::SampleManifest(), pkg_), "");
        ASSERT_EQ(package::SignPackage(pkg_, key_.privatePath, sig_), "");
    }
    UPDATE_SIGNATURE_E Verify(const std::string& pem) const
    {
        return UPDATE_VerifyPackageSignature(pkg_.c_str(), sig_.c_str(), pem.c_str());
    }

    // Members are initialized in declaration order, and pkg_ and sig_ take their paths from dir_,
    // so it must stay above them.
    TempDir dir_;
    TestKey key_;
    std::string pkg_ = dir_ / "Program.bin";
    std::string sig_ = dir_ / "Program.bin.sig";
};

TEST_F(SignatureTest, AGoodSignatureIsAcceptedAndIsWhatOpensslWrites)
{
    EXPECT_EQ(Verify(key_.publicPem), UPDATE_SIGNATURE_E::kGood);
    // The independent peer reads the same signature: the format is the standard one.
    WriteFile(dir_ / "pub.pem", key_.publicPem);
    const std::string cmd = "openssl dgst -sha256 -verify '" + (dir_ / "pub.pem") + "' -signature '" + sig_ + "' '" +
                            pkg_ + "' >/dev/null 2>&1";
    // Without an openssl command on the host this cross-check is skipped, not failed.
    if (std::system("command -v openssl >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
}

TEST_F(SignatureTest, ASignatureByAnotherKeyIsRefused)
{
    EXPECT_EQ(Verify(MakeTestKey(dir_, "other").publicPem), UPDATE_SIGNATURE_E::kMismatch);
}

TEST_F(SignatureTest, AMissingEmptyOrCutSignatureIsRefused)
{
    const std::string good = ReadFile(sig_);
    // Each of these files exists but does not hold exactly one DER signature, so the answer is
    // kMalformed; the removed file below gives kMissing.
    struct {
        const char* what;
        std::string content;
        UPDATE_SIGNATURE_E expected;
    } cases[] = {
        {"empty", "", UPDATE_SIGNATURE_E::kMalformed},
        {"cut by one byte", good.substr(0, good.size() - 1), UPDATE_SIGNATURE_E::kMalformed},
        {"one byte too many", good + "x", UPDATE_SIGNATURE_E::kMalformed},
        {"not DER at all", std::string(70, 'A'), UPDATE_SIGNATURE_E::kMalformed},
        {"far too long", std::string(4096, '\x30'), UPDATE_SIGNATURE_E::kMalformed},
    };
    for (const auto& c : cases) {
        WriteFile(sig_, c.content);
        EXPECT_EQ(Verify(key_.publicPem), c.expected) << c.what;
    }
    std::remove(sig_.c_str());
    EXPECT_EQ(Verify(key_.publicPem), UPDATE_SIGNATURE_E::kMissing);
}

// The checksum covers only what lies after the first 4 KiB; the signature covers every byte.
TEST_F(SignatureTest, OneChangedByteAnywhereInThePackageIsRefused)
{
    const std::string original = ReadFile(pkg_);
    // Bytes 10 and 2182, in the version text and in the length of entry 0, lie below 4096 where
    // the checksum does not look.
    const size_t offsets[] = {10, 2052 + 130, 4096 + 7, original.size() - 1};
    for (const size_t at : offsets) {
        std::string changed = original;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        WriteFile(pkg_, changed);
        EXPECT_EQ(Verify(key_.publicPem), UPDATE_SIGNATURE_E::kMismatch) << "byte " << at;
    }
    WriteFile(pkg_, original);
    EXPECT_EQ(Verify(key_.publicPem), UPDATE_SIGNATURE_E::kGood);
}

TEST_F(SignatureTest, OnlyAP256PublicKeyIsTaken)
{
    // A P-384 key is valid in itself, yet the wrong curve counts as a bad key and not as a
    // mismatch.
    EXPECT_EQ(Verify(MakeTestKey(dir_, "p384", "EC", "P-384").publicPem), UPDATE_SIGNATURE_E::kBadKey);
    EXPECT_EQ(Verify("-----BEGIN PUBLIC KEY-----\nnonsense\n-----END PUBLIC KEY-----\n"), UPDATE_SIGNATURE_E::kBadKey);
    EXPECT_EQ(Verify(""), UPDATE_SIGNATURE_E::kBadKey);
}

} // namespace
