// libcurl's transfer against a scripted server on the loopback of the
// sandbox's own network namespace: what an attempt reports for the answers
// the attempt loop decides on, on this build's libcurl (32-bit ARM included).
#include "fetch/http_transfer.h"

#include "base/status.h"
#include "fetch/download.h"
#include "fetch/fetch.h"
#include "support/fakes.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace update_test;

// Answers each connection with the text its handler makes from the request
// head, then closes it.
class ScriptedServer {
public:
    explicit ScriptedServer(std::function<std::string(const std::string&)> answer) : answer_(std::move(answer))
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            ADD_FAILURE() << "no test server";
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedServer()
    {
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void Serve()
    {
        for (;;) {
            const int conn = accept(listener_, nullptr, nullptr);
            if (conn < 0)
                return;
            std::string head;
            char buf[2048];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = read(conn, buf, sizeof(buf));
                if (n <= 0)
                    break;
                head.append(buf, static_cast<size_t>(n));
            }
            const std::string reply = answer_(head);
            for (size_t at = 0; at < reply.size();) {
                const ssize_t n = write(conn, reply.data() + at, reply.size() - at);
                if (n <= 0)
                    break;
                at += static_cast<size_t>(n);
            }
            close(conn);
        }
    }
    std::function<std::string(const std::string&)> answer_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

std::string Answer(const std::string& status, const std::string& headers, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
           "Connection: close\r\n\r\n" + body;
}

struct Outcome {
    HTTP_ATTEMPT_S attempt{};
    std::string written;
    std::string error;
    std::string validator;
};

Outcome Transfer(const std::string& url, int64_t from, const char* ifRange = "")
{
    FakeClock clock; // the 1 ms pause after each chunk
    ScopedClock scoped(clock);
    FILE* file = std::tmpfile();
    std::unique_ptr<HttpTransfer> owned;
    HttpTransfer* transfer = UPDATE_AcquireHttpTransfer(&owned);
    Outcome out;
    EXPECT_TRUE(transfer->Open(url.c_str(), file));
    out.attempt = transfer->Perform(from, ifRange);
    out.validator = transfer->Validator();
    out.error = transfer->ErrorText();
    std::rewind(file);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof(buf), file)) > 0;)
        out.written.append(buf, n);
    std::fclose(file);
    return out;
}

TEST(CurlTransfer, WhatAttemptsReport)
{
    EXPECT_IN_SANDBOX(
        [] {
            UPDATE_ClearStatus();
            UPDATE_ResetDownloadStat();
            const std::string part(5000, 'p');
            ScriptedServer server([&](const std::string& head) {
                if (head.find("GET /part ") == 0) {
                    const bool asked = head.find("\r\nRange: bytes=3000000000-\r\n") != std::string::npos;
                    return asked ? Answer("206 Partial Content", "Content-Range: bytes 3000000000-3000004999/3000005000\r\n", part)
                                 : Answer("400 Bad Request", "", "");
                }
                if (head.find("GET /whole ") == 0)
                    return Answer("200 OK", "", part);
                // A resource that names itself: a part only while If-Range matches.
                if (head.find("GET /tagged ") == 0 || head.find("GET /weak ") == 0) {
                    const bool weak = head.find("GET /weak ") == 0;
                    const std::string tags = std::string("ETag: ") + (weak ? "W/" : "") +
                                             "\"v7\"\r\nLast-Modified: Tue, 05 Mar 2024 10:00:00 GMT\r\n";
                    if (head.find("\r\nRange: bytes=1000-\r\n") == std::string::npos)
                        return Answer("200 OK", tags, part);
                    if (head.find("\r\nIf-Range: \"v7\"\r\n") == std::string::npos)
                        return Answer("200 OK", tags, part);
                    return Answer("206 Partial Content", tags + "Content-Range: bytes 1000-4999/5000\r\n",
                                  part.substr(1000));
                }
                if (head.find("GET /elsewhere ") == 0)
                    return Answer("302 Found", "Location: ftp://127.0.0.1/Program.bin\r\n", "");
                return Answer("404 Not Found", "", "gone");
            });

            // A resumed part past 2 GiB: the range goes out as asked, and
            // the figures are the part's own.
            Outcome out = Transfer(server.Url("/part"), 3000000000LL);
            EXPECT_EQ(out.attempt.iResult, 0);
            EXPECT_EQ(out.attempt.lResponse, 206);
            EXPECT_EQ(out.attempt.llAnnounced, 5000);
            EXPECT_EQ(out.attempt.llReceived, 5000);
            EXPECT_EQ(out.written, part);

            // The whole resource for a ranged request: refused, nothing written.
            out = Transfer(server.Url("/whole"), 1000);
            EXPECT_EQ(out.attempt.iResult, HTTP_RESULT_RANGE_ERROR);
            EXPECT_EQ(out.attempt.lResponse, 200);
            EXPECT_EQ(out.attempt.llReceived, 0);
            EXPECT_EQ(out.written, "");

            out = Transfer(server.Url("/whole"), 0);
            EXPECT_EQ(out.attempt.iResult, 0);
            EXPECT_EQ(out.attempt.lResponse, 200);
            EXPECT_EQ(out.written, part);

            // The validator of the answer, and the If-Range that names it.
            out = Transfer(server.Url("/tagged"), 0);
            EXPECT_EQ(out.attempt.lResponse, 200);
            EXPECT_EQ(out.validator, "\"v7\"");
            out = Transfer(server.Url("/tagged"), 1000, "\"v7\"");
            EXPECT_EQ(out.attempt.iResult, 0);
            EXPECT_EQ(out.attempt.lResponse, 206);
            EXPECT_EQ(out.written, part.substr(1000));
            // Another validator: the whole resource, which libcurl refuses unwritten.
            out = Transfer(server.Url("/tagged"), 1000, "\"v6\"");
            EXPECT_EQ(out.attempt.iResult, HTTP_RESULT_RANGE_ERROR);
            EXPECT_EQ(out.written, "");
            // A weak ETag cannot name a part: the time stands in for it.
            out = Transfer(server.Url("/weak"), 0);
            EXPECT_EQ(out.validator, "Tue, 05 Mar 2024 10:00:00 GMT");
            out = Transfer(server.Url("/whole"), 0);
            EXPECT_EQ(out.validator, "") << "no validator at all";

            // An error page is an answer like any other; the size rule judges it.
            out = Transfer(server.Url("/missing"), 0);
            EXPECT_EQ(out.attempt.iResult, 0);
            EXPECT_EQ(out.attempt.lResponse, 404);
            EXPECT_EQ(out.attempt.llAnnounced, 4);

            // Only the web's protocols, also behind a redirect.
            for (const std::string url : {server.Url("/elsewhere"), std::string("file:///etc/passwd")}) {
                out = Transfer(url, 0);
                EXPECT_EQ(out.attempt.iResult, 1) << url; // CURLE_UNSUPPORTED_PROTOCOL
                EXPECT_EQ(out.written, "") << url;
                EXPECT_NE(out.error, "") << url;
            }
        },
        SandboxOptions{false, true});
}

// A signature fetched over HTTP(S) lands in a file made afresh: a link
// planted at its name in the shared /tmp is removed, never written through.
TEST(CurlTransfer, AFetchedFileIsMadeAfresh)
{
    EXPECT_IN_SANDBOX(
        [] {
            ScriptedServer server([](const std::string&) { return Answer("200 OK", "", "the signature"); });
            WriteFile("/var/victim", "kept");
            ASSERT_EQ(symlink("/var/victim", "/tmp/Program.bin.sig"), 0);
            EXPECT_EQ(UPDATE_FetchUrlToFile(server.Url("/Program.bin.sig").c_str(), "/tmp/Program.bin.sig", 513), 0);
            EXPECT_EQ(ReadFile("/var/victim"), "kept");
            struct stat st {};
            ASSERT_EQ(lstat("/tmp/Program.bin.sig", &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(ReadFile("/tmp/Program.bin.sig"), "the signature");
        },
        SandboxOptions{false, true});
}

} // namespace
