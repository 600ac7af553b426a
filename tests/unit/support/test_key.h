// P-256 key pairs made by a test for the package signatures: the private
// half in a PEM file of the test's directory, the public half as PEM text, as
// a build compiles it in.
#pragma once

#include "support/fakes.h"

#include <string>

namespace update_test {

struct TestKey {
    std::string privatePath;
    std::string publicPem;
};

// type and param as EVP_PKEY_Q_keygen takes them; the default is P-256.
TestKey MakeTestKey(const TempDir& dir, const std::string& name, const char* type = "EC", const char* param = "P-256");

} // namespace update_test
