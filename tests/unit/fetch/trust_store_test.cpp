// The HTTPS trust store searched by subject decides every connection as
// libcurl's own loading of the whole bundle does. A TLS server of the test's
// own, in the sandbox's network namespace, presents chains made here; the
// bundle at libcurl's default path is a file of the sandbox's own (a tmpfs
// over its directory).
#include "fetch/curl_lib.h"
#include "fetch/http_transfer.h"
#include "fetch/trust_store.h"
#include "support/fakes.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace update_test;

// Deleters that let unique_ptr free OpenSSL objects, so a key or certificate goes with its Party.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// A certificate with the private key behind it; the key is needed to sign other certificates or to
// serve TLS. Both members are unique_ptr, so a Party can be moved but not copied, and the tests
// pass it by pointer or reference.
struct Party {
    Key key;
    Cert cert;
};

// Builds one extension from OpenSSL's text form. The two key identifiers are worked out from the
// certificates in the context, so cert must already have its public key, and issuer its own
// subject key identifier. The function returns void because a fatal assertion needs that.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    ASSERT_NE(ext, nullptr) << value;
    X509_add_ext(cert, ext, -1);
    // X509_add_ext puts a duplicate into the certificate, so the one made here is still ours to
    // free.
    X509_EXTENSION_free(ext);
}

// A P-256 certificate for name, signed by issuer (itself when null); a CA
// unless ip names the address of a server.
Party MakeParty(const char* name, const Party* issuer, const char* ip = nullptr)
{
    // Counts on through the whole process, so certificates with the same name, such as the root
    // and its impostor, still have different serial numbers.
    static long serial = 1;
    Party p{Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")), Cert(X509_new())};
    X509* cert = p.cert.get();
    // The field counts from zero: 2 means X.509 version 3, the version that has extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer->cert.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    // Valid from an hour ago until a day ahead, so dates play no part in any verdict.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, p.key.get());
    if (ip == nullptr) {
        AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // A client that connects to an IP address looks for it here; the common name alone would
        // not match.
        AddExtension(cert, signer, NID_subject_alt_name, (std::string("IP:") + ip).c_str());
    }
    // Must come after the public key is set, since it is a hash of that key. Certificates issued
    // by this one copy it as their authority key identifier.
    AddExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (issuer != nullptr)
        AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    // The signature covers all the fields above, so it has to come last; a later change would make
    // it invalid.
    X509_sign(cert, issuer != nullptr ? issuer->key.get() : p.key.get(), EVP_sha256());
    return p;
}

std::string Pem(const Party& p)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, p.cert.get());
    char* text = nullptr;
    // text points into the memory of the BIO, so it is copied into the string before the BIO is
    // freed.
    const long len = BIO_get_mem_data(bio, &text);
    std::string pem(text, static_cast<size_t>(len));
    BIO_free(bio);
    return pem;
}

// Answers every connection on 127.0.0.1 with its certificate, the chain it is
// given, and a small page.
class TlsServer {
public:
    // The context takes its own references to the certificates and the key. The thread starts
    // last, once the context and listener it uses are set. If there is no listener, accept fails
    // at once and Serve returns, so the destructor can still join.
    TlsServer(const Party& leaf, const std::vector<const Party*>& chain, std::string body) : body_(std::move(body))
    {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, leaf.cert.get());
        SSL_CTX_use_PrivateKey(ctx_, leaf.key.get());
        for (const Party* p : chain)
            SSL_CTX_add1_chain_cert(ctx_, p->cert.get());
        listener_ = ListenOnLoopback(&port_);
        if (listener_ < 0)
            ADD_FAILURE() << "no test server";
        thread_ = std::thread([this] { Serve(); });
    }
    ~TlsServer()
    {
        // Shutting the socket down wakes the thread from accept with an error, which ends Serve.
        // Only after the join may the descriptor be closed and the context freed, as the thread
        // uses both.
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
        SSL_CTX_free(ctx_);
    }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/Program.bin.sig"; }

private:
    void Serve()
    {
        // Connections are served one after another, until accept fails.
        for (;;) {
            const int conn = accept(listener_, nullptr, nullptr);
            if (conn < 0)
                return;
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, conn);
            if (SSL_accept(ssl) == 1) {
                std::string head;
                char buf[1024];
                int got = 0;
                // A request may arrive in pieces, so reading goes on to the blank line that ends
                // its header. If the client goes away first, got is zero or negative and no answer
                // is sent.
                while (head.find("\r\n\r\n") == std::string::npos && (got = SSL_read(ssl, buf, sizeof(buf))) > 0)
                    head.append(buf, static_cast<size_t>(got));
                // A client that refused the certificate has hung up without asking.
                if (got > 0) {
                    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                                               "\r\nConnection: close\r\n\r\n" + body_;
                    SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
                    SSL_shutdown(ssl);
                }
            }
            SSL_free(ssl);
            close(conn);
            // OpenSSL keeps a queue of errors for each thread; what a refused handshake leaves
            // there must not be taken for an error of the next connection.
            ERR_clear_error();
        }
    }

    std::string body_;
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// libcurl may deliver the body in several calls, so the data is appended. Returning any other
// number than was offered would make libcurl end the transfer with a write error.
size_t Keep(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct Outcome {
    int code;
    std::string body;
};

// One transfer from url, the trust store searched or (as libcurl does by
// itself) loaded whole.
Outcome Fetch(const std::string& url, bool search)
{
    const libcurl::API_S* curl = libcurl::Api();
    // The -1 stays when libcurl is not available; no CURLcode is negative, so it cannot pass for
    // an expected result.
    Outcome out{-1, ""};
    if (curl == nullptr)
        return out;
    CURL* h = curl->curl_easy_init();
    if (search)
        UPDATE_SearchTrustStore(h);
    curl->curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl->curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl->curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Keep);
    // libcurl writes through this pointer during curl_easy_perform, so out must stay in place
    // until then.
    curl->curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
    out.code = curl->curl_easy_perform(h);
    curl->curl_easy_cleanup(h);
    return out;
}

// libcurl's CA bundle, where this test puts its own in the sandbox.
std::string BundlePath()
{
    const libcurl::API_S* curl = libcurl::Api();
    CURL* h = curl != nullptr ? curl->curl_easy_init() : nullptr;
    char* path = nullptr;
    // Empty when libcurl is not available, cannot answer the question or names no bundle; the test
    // is then skipped.
    const std::string bundle =
        h != nullptr && curl->curl_easy_getinfo(h, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr ? path : "";
    if (h != nullptr)
        curl->curl_easy_cleanup(h);
    return bundle;
}

TEST(TrustStore, EveryConnectionIsDecidedAsLibcurlsOwnLoadingDecidesIt)
{
    const std::string bundle = BundlePath();
    // The tmpfs needs an existing directory to be mounted on, so the path must be absolute and its
    // directory present.
    if (bundle.empty() || bundle[0] != '/' || access(bundle.substr(0, bundle.rfind('/')).c_str(), F_OK) != 0)
        GTEST_SKIP() << "libcurl names no CA bundle in an existing directory";
    EXPECT_IN_SANDBOX(
        [&] {
            // Writing to a client that has hung up must not end the test.
            signal(SIGPIPE, SIG_IGN);
            const std::string dir = bundle.substr(0, bundle.rfind('/'));
            // Hides the system's own bundle, so the test can write and delete a file of that name.
            ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755"), 0) << dir;
            const Party root = MakeParty("Recorder Test Root", nullptr);
            const Party intermediate = MakeParty("Recorder Test Intermediate", &root);
            const Party leaf = MakeParty("127.0.0.1", &intermediate, "127.0.0.1");
            const Party elsewhere = MakeParty("127.0.0.2", &intermediate, "127.0.0.2");
            // a root of the same name but another key: a candidate that does not sign
            const Party impostor = MakeParty("Recorder Test Root", nullptr);
            // Self-signed CAs with no part in the chain, put around the real certificates so that
            // a search has to pass over them.
            std::string decoys;
            for (const char* name : {"Decoy A", "Decoy B", "Decoy C"})
                decoys += Pem(MakeParty(name, nullptr));
            // In the first row the impostor stands before the real root, so a search that stopped
            // at the first matching name would fail. In the second the root comes before the
            // intermediate, so the order of the bundle must not matter. The broken block spoils a
            // bundle even though it also holds the right root.
            const struct {
                const char* what;
                const Party* server;
                std::vector<const Party*> sent;
                std::string bundle; // "-": no file
                int code;
            } cases[] = {
                {"the root in the bundle, the intermediate sent", &leaf, {&intermediate},
                 decoys + Pem(impostor) + Pem(root) + decoys, CURLE_OK},
                {"the intermediate and the root in the bundle, only the leaf sent", &leaf, {},
                 Pem(root) + decoys + Pem(intermediate), CURLE_OK},
                {"the root's name in the bundle with another key", &leaf, {&intermediate}, decoys + Pem(impostor),
                 CURLE_PEER_FAILED_VERIFICATION},
                {"no root of the chain in the bundle", &leaf, {&intermediate}, decoys, CURLE_PEER_FAILED_VERIFICATION},
                {"a certificate for another address", &elsewhere, {&intermediate}, Pem(root),
                 CURLE_PEER_FAILED_VERIFICATION},
                {"no bundle", &leaf, {&intermediate}, "-", CURLE_SSL_CACERT_BADFILE},
                {"a bundle with a broken block", &leaf, {&intermediate},
                 Pem(root) + "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n", CURLE_SSL_CACERT_BADFILE},
                {"a bundle without certificates", &leaf, {&intermediate}, "no certificates here\n",
                 CURLE_SSL_CACERT_BADFILE},
            };
            for (const auto& c : cases) {
                // Removes the bundle of the row before, so that "-" really means no file.
                unlink(bundle.c_str());
                if (c.bundle != "-")
                    WriteFile(bundle, c.bundle);
                TlsServer server(*c.server, c.sent, "the signature");
                // The control: libcurl's own loading must give the code in the table too, so the
                // table cannot drift away from what libcurl does.
                const Outcome own = Fetch(server.Url(), false);
                const Outcome searched = Fetch(server.Url(), true);
                EXPECT_EQ(own.code, c.code) << c.what;
                EXPECT_EQ(searched.code, c.code) << c.what;
                // A refused server must not have delivered a single byte.
                EXPECT_EQ(searched.body, c.code == CURLE_OK ? "the signature" : "") << c.what;
            }

            // Through the updater's own transfer: the bundle is read when
            // the server's certificates arrive, not when the transfer is
            // prepared (libcurl's own loading would find no file: 77).
            WriteFile(bundle, decoys + Pem(root));
            TlsServer server(leaf, {&intermediate}, "the signature");
            std::unique_ptr<HttpTransfer> owned;
            HttpTransfer* transfer = UPDATE_AcquireHttpTransfer(&owned);
            FILE* file = std::tmpfile();
            ASSERT_TRUE(transfer->Open(server.Url().c_str(), file));
            unlink(bundle.c_str());
            // Here the bundle vanishes after Open, and the server counts as not verified. In the
            // row without a bundle the file is missing from the start, and the code is
            // CURLE_SSL_CACERT_BADFILE.
            EXPECT_EQ(transfer->Perform(0, "").iResult, CURLE_PEER_FAILED_VERIFICATION);
            WriteFile(bundle, decoys + Pem(root));
            // The same transfer, not opened again, succeeds once the file is back, so the failure
            // before it is not remembered.
            EXPECT_EQ(transfer->Perform(0, "").iResult, CURLE_OK);
            std::fclose(file);
        },
        SandboxOptions{false, true});
}

} // namespace
