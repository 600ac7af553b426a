#include "fetch/trust_store.h"

#include "base/library.h"
#include "base/text.h"
#include "fetch/curl_lib.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// ---- what is taken from libssl and libcrypto --------------------------------

#define TRUST_SSL_FUNCTIONS(F, t) \
    F(t, SSL_CTX_set_cert_verify_callback)
SYS_LIB_TABLE(SSL_API_S, g_ssl, kSslSymbols, TRUST_SSL_FUNCTIONS);
#undef TRUST_SSL_FUNCTIONS
sys::Library g_libssl(SYS_LIB_LIBSSL, kSslSymbols);
SYS_LIB_NOTE(kSslNote, SYS_LIB_LIBSSL, "https", "the trust store of HTTPS downloads");

#define TRUST_X509_FUNCTIONS(F, t) \
    F(t, BIO_new_file) \
    F(t, BIO_free) \
    F(t, PEM_read_bio_X509_AUX) \
    F(t, X509_free) \
    F(t, X509_get_subject_name) \
    F(t, X509_get_issuer_name) \
    F(t, X509_NAME_cmp) \
    F(t, X509_NAME_dup) \
    F(t, X509_NAME_free) \
    F(t, X509_STORE_CTX_get0_cert) \
    F(t, X509_STORE_CTX_get0_untrusted) \
    F(t, X509_STORE_CTX_get0_store) \
    F(t, X509_STORE_add_cert) \
    F(t, X509_verify_cert) \
    F(t, OPENSSL_sk_num) \
    F(t, OPENSSL_sk_value) \
    F(t, ERR_set_mark) \
    F(t, ERR_pop_to_mark) \
    F(t, ERR_peek_last_error)
SYS_LIB_TABLE(X509_API_S, g_x509, kX509Symbols, TRUST_X509_FUNCTIONS);
#undef TRUST_X509_FUNCTIONS
sys::Library g_libcrypto(SYS_LIB_LIBCRYPTO, kX509Symbols);

struct NameFree {
    void operator()(X509_NAME* name) const { g_x509.X509_NAME_free(name); }
};
using NamePtr = std::unique_ptr<X509_NAME, NameFree>;

// ---- the bundle ---------------------------------------------------------------

// The bundle libcurl names (its built-in default); one for the process.
FixedText<4096> g_bundle;

// A certificate holding no password: the reading never asks on the terminal.
int NoPassword(char*, int, int, void*) { return 0; }

// Calls take(cert) for each certificate of the bundle in turn (take keeps no
// reference). True when the whole file was read; *pulCount certificates.
template <typename Take>
bool ReadBundle(const char* pszPath, Take take, unsigned* pulCount)
{
    // What goes wrong here stays out of OpenSSL's error queue, which libcurl
    // reads to tell a failed check from other failures.
    g_x509.ERR_set_mark();
    BIO* bio = g_x509.BIO_new_file(pszPath, "r");
    if (bio == nullptr) {
        g_x509.ERR_pop_to_mark();
        return false;
    }
    bool whole = false;
    *pulCount = 0;
    for (;;) {
        X509* cert = g_x509.PEM_read_bio_X509_AUX(bio, nullptr, NoPassword, nullptr);
        if (cert == nullptr) {
            // The end of the file reads as a missing start line; anything
            // else is a block that does not parse.
            const unsigned long err = g_x509.ERR_peek_last_error();
            whole = ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
            break;
        }
        ++*pulCount;
        take(cert);
        g_x509.X509_free(cert);
    }
    g_x509.ERR_pop_to_mark();
    g_x509.BIO_free(bio);
    return whole;
}

// Whether the bundle reads whole with at least one certificate, as libcurl's
// own loading needs it; remembered for the file as it is (a changed file is
// read again).
bool BundleReadsWhole(const char* pszPath)
{
    struct SEEN_S {
        std::string path;
        dev_t dev;
        ino_t ino;
        off_t size;
        struct timespec mtime;
        bool whole;
    };
    static std::mutex mutex;
    static SEEN_S* seen = nullptr; // never freed: the process keeps one
    struct stat st {};
    if (stat(pszPath, &st) != 0)
        return false;
    const std::lock_guard<std::mutex> lock(mutex);
    if (seen != nullptr && seen->path == pszPath && seen->dev == st.st_dev && seen->ino == st.st_ino &&
        seen->size == st.st_size && seen->mtime.tv_sec == st.st_mtim.tv_sec && seen->mtime.tv_nsec == st.st_mtim.tv_nsec)
        return seen->whole;
    unsigned count = 0;
    const bool whole = ReadBundle(pszPath, [](X509*) {}, &count) && count > 0;
    if (seen == nullptr)
        seen = new SEEN_S;
    *seen = SEEN_S{pszPath, st.st_dev, st.st_ino, st.st_size, st.st_mtim, whole};
    return whole;
}

// ---- the check ------------------------------------------------------------------

// Adds name to the names to search for unless it is there already.
void Want(std::vector<NamePtr>* pWanted, const X509_NAME* name)
{
    for (const NamePtr& have : *pWanted)
        if (g_x509.X509_NAME_cmp(have.get(), name) == 0)
            return;
    NamePtr copy(g_x509.X509_NAME_dup(name));
    if (copy)
        pWanted->push_back(std::move(copy));
}

void WantBoth(std::vector<NamePtr>* pWanted, X509* cert)
{
    Want(pWanted, g_x509.X509_get_subject_name(cert));
    Want(pWanted, g_x509.X509_get_issuer_name(cert));
}

// Run by OpenSSL in place of its own X509_verify_cert when the server's
// certificates have arrived: the bundle's certificates whose subject is a
// name of these certificates go into the trust store, then the issuers of
// those in turn, and OpenSSL checks as it always does.
int VerifyWithBundle(X509_STORE_CTX* pCtx, void*)
{
    std::vector<NamePtr> wanted;
    if (X509* leaf = g_x509.X509_STORE_CTX_get0_cert(pCtx))
        WantBoth(&wanted, leaf);
    const OPENSSL_STACK* chain = reinterpret_cast<const OPENSSL_STACK*>(g_x509.X509_STORE_CTX_get0_untrusted(pCtx));
    const int sent = chain != nullptr ? g_x509.OPENSSL_sk_num(chain) : 0;
    for (int i = 0; i < sent; ++i)
        WantBoth(&wanted, static_cast<X509*>(g_x509.OPENSSL_sk_value(chain, i)));

    X509_STORE* store = g_x509.X509_STORE_CTX_get0_store(pCtx);
    std::vector<bool> taken; // by position in the bundle
    for (size_t from = 0; from < wanted.size();) {
        const size_t upto = wanted.size();
        unsigned at = 0;
        unsigned count = 0;
        ReadBundle(
            g_bundle.c_str(),
            [&](X509* cert) {
                const unsigned index = at++;
                if (taken.size() <= index)
                    taken.resize(index + 1, false);
                if (taken[index])
                    return;
                const X509_NAME* subject = g_x509.X509_get_subject_name(cert);
                for (size_t i = from; i < upto; ++i)
                    if (g_x509.X509_NAME_cmp(subject, wanted[i].get()) == 0) {
                        taken[index] = true;
                        g_x509.X509_STORE_add_cert(store, cert);
                        Want(&wanted, g_x509.X509_get_issuer_name(cert));
                        return;
                    }
            },
            &count);
        from = upto;
    }
    return g_x509.X509_verify_cert(pCtx);
}

// libcurl's call once it has made the connection's SSL_CTX.
CURLcode ContextReady(CURL*, void* pSslCtx, void*)
{
    g_ssl.SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(pSslCtx), VerifyWithBundle, nullptr);
    return CURLE_OK;
}

// libcurl's TLS is OpenSSL 3's, whose SSL_CTX the callback is given.
bool TlsIsOpenssl3(const libcurl::API_S& curl)
{
    const curl_version_info_data* info = curl.curl_version_info(CURLVERSION_NOW);
    return info != nullptr && info->ssl_version != nullptr && std::strncmp(info->ssl_version, "OpenSSL/3.", 10) == 0;
}

} // namespace

void UPDATE_SearchTrustStore(CURL* pHandle)
{
    const libcurl::API_S* curl = libcurl::Api();
    std::string why;
    char* bundle = nullptr;
    if (curl == nullptr || curl->curl_easy_getinfo(pHandle, CURLINFO_CAINFO, &bundle) != CURLE_OK || bundle == nullptr ||
        bundle[0] == '\0' || !TlsIsOpenssl3(*curl) || !g_libssl.Load(&why) || !g_libcrypto.Load(&why))
        return;
    {
        static std::mutex mutex;
        const std::lock_guard<std::mutex> lock(mutex);
        if (g_bundle.Set(bundle) != std::strlen(bundle))
            return;
    }
    if (!BundleReadsWhole(g_bundle.c_str()))
        return;
    if (curl->curl_easy_setopt(pHandle, CURLOPT_SSL_CTX_FUNCTION, ContextReady) != CURLE_OK)
        return;
    if (curl->curl_easy_setopt(pHandle, CURLOPT_CAINFO, static_cast<char*>(nullptr)) != CURLE_OK)
        curl->curl_easy_setopt(pHandle, CURLOPT_SSL_CTX_FUNCTION, static_cast<curl_ssl_ctx_callback>(nullptr));
}
