// Host side: signing a package with a P-256 private key, for the package tool
// and the tests. The updater itself only verifies (package/signature.h).
#pragma once

#include <cstddef>
#include <string>

namespace package {

// A key's id as people compare it: the first 16 hexadecimal digits of the
// SHA-256 digest of the public key's DER form (its SubjectPublicKeyInfo),
// which "openssl pkey -pubin -in KEY -outform DER | sha256sum" shows in full.
// The build prints the id of the key it builds in, and the updater logs it.
constexpr size_t kKeyIdDigits = 16;

// "" and the id of the P-256 public key in the PEM file, or what is wrong.
std::string PublicKeyId(const std::string& publicKeyPemPath, std::string* id);

// Where the passphrase of an encrypted private key comes from, in openssl's
// forms: "env:VAR" (an environment variable) or "file:PATH" (the first line
// of a file). "" when the form is one of them, else why not; a passphrase
// written on the command line itself ("pass:...") is refused, since every
// user of the machine can read a command line.
std::string CheckPassSource(const std::string& source);

// Writes the detached signature of the package file to sigPath (created
// beside it and renamed into place). An encrypted key is opened with the
// passphrase from passSource; without one it is asked on the terminal, and
// only when standard input is one. "" on success (with the id of the key's
// public half in *keyId), else what went wrong.
std::string SignPackage(const std::string& packagePath, const std::string& privateKeyPemPath,
                        const std::string& sigPath, const std::string& passSource = std::string(),
                        std::string* keyId = nullptr);

} // namespace package
