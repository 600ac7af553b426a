// The public key that package signatures are checked against: the one the
// updater was built with, set once at start, and its key id (the first 16
// hexadecimal digits of the SHA-256 of its DER form, which the build and the
// package tool print). "" (the default): the updater asks for no signature.
#pragma once

void UPDATE_SetPackageKey(const char* pszPublicKeyPem, const char* pszKeyId = "");
const char* UPDATE_PackageKey();
const char* UPDATE_PackageKeyId();
bool UPDATE_SignatureRequired();
