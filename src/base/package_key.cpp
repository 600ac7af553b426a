/*
 * Keeps only the pointer it is given, so the caller's string must outlive every later use.
 */
#include "base/package_key.h"

namespace {
const char* g_packageKey = "";
} // namespace

void UPDATE_SetPackageKey(const char* pszPublicKeyPem) { g_packageKey = pszPublicKeyPem != nullptr ? pszPublicKeyPem : ""; }
const char* UPDATE_PackageKey() { return g_packageKey; }
bool UPDATE_SignatureRequired() { return g_packageKey[0] != '\0'; }
