// The public key that package signatures are checked against: the one the
// updater was built with, set once at start. "" (the default): the updater
// asks for no signature.
#pragma once

void UPDATE_SetPackageKey(const char* pszPublicKeyPem);
const char* UPDATE_PackageKey();
bool UPDATE_SignatureRequired();
