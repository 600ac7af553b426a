// Host side: signing a package with a P-256 private key, for the package tool
// and the tests. The updater itself only verifies (package/signature.h).
#pragma once

#include <string>

namespace package {

// Writes the detached signature of the package file to sigPath (created
// beside it and renamed into place). "" on success, else what went wrong.
std::string SignPackage(const std::string& packagePath, const std::string& privateKeyPemPath,
                        const std::string& sigPath);

} // namespace package
