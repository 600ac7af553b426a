// The trust store of HTTPS transfers, searched instead of loaded.
//
// libcurl hands OpenSSL its whole CA bundle (libcurl's default,
// "/etc/ssl/certs/ca-certificates.crt") at every connection: some 140
// certificates, 600 KiB of heap on the recorder while a transfer runs, of
// which a check needs one or two. Here the handle leaves the bundle unloaded,
// and when the server's certificates arrive, OpenSSL gets from the same file
// every certificate that names a subject those certificates (and, in turn,
// the ones taken) name as subject or issuer: all that chain building can ask
// the trust store for. The check itself is OpenSSL's as before (chain,
// signatures, dates, purpose, host name), against the same trust anchors.
#pragma once

#include <curl/curl.h>

// Sets pHandle up so. Where that cannot be done as the same check (libcurl's
// TLS is not OpenSSL's, it names no CA bundle, or the bundle cannot be read
// whole, as libcurl would then refuse it with its own words) the handle is
// left to libcurl's own loading.
void UPDATE_SearchTrustStore(CURL* pHandle);
