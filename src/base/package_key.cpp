#include "base/package_key.h"

namespace {
const char* g_packageKey = "";
const char* g_packageKeyId = "";
} // namespace

void UPDATE_SetPackageKey(const char* pszPublicKeyPem, const char* pszKeyId)
{
    g_packageKey = pszPublicKeyPem != nullptr ? pszPublicKeyPem : "";
    g_packageKeyId = pszKeyId != nullptr ? pszKeyId : "";
}
const char* UPDATE_PackageKey() { return g_packageKey; }
const char* UPDATE_PackageKeyId() { return g_packageKeyId; }
bool UPDATE_SignatureRequired() { return g_packageKey[0] != '\0'; }
