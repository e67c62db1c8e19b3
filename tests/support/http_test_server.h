#pragma once
// Real servers on 127.0.0.1 for the network tests: an HTTP(S) server run by
// python3 (http_test_server.py) with routes set from the test, a server that
// accepts connections and never answers, and a self-signed certificate.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "temp_home.h"

// A self-signed certificate and key for 127.0.0.1 (PEM files), made with the openssl command.
class SelfSignedCertificate {
public:
    SelfSignedCertificate();
    const std::string& CertPath() const { return certPath_; }
    const std::string& KeyPath() const { return keyPath_; }

private:
    TempDir dir_;
    std::string certPath_;
    std::string keyPath_;
};

class HttpTestServer {
public:
    struct Route {
        int status = 200;
        std::string body;      // bytes of the body
        std::string bodyFile;  // or a file whose bytes are the body
        std::string location;  // Location header (redirects)
        std::string contentType = "application/octet-stream";
        long cutAfter = -1;    // announce the whole body, send this many bytes, drop the connection
        bool silent = false;   // read the request, never answer
        bool keepOpen = false; // the connection stays open for the next request (otherwise it is closed)

        static Route Answer(int status, std::string body);
        static Route Ok(std::string body) { return Answer(200, std::move(body)); }
        static Route FromFile(std::string path);
        static Route Redirect(int status, std::string location);
        static Route CutShort(std::string body, long after);
        static Route Silent();
    };
    struct Request {
        std::string method;
        std::string target;   // path and query as sent
        std::string version;  // "HTTP/1.1"
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // The value of a header (case-insensitive name); "" when absent.
        std::string Header(const std::string& name) const;
        bool HasHeader(const std::string& name) const;
    };

    // Plain HTTP; with a certificate, HTTPS.
    HttpTestServer();
    explicit HttpTestServer(const SelfSignedCertificate& certificate);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // A route for a path ("/a/b", any query) or a full target ("/a/b?x=1").
    // Unknown targets get 404 with an HTML page.
    void SetRoute(const std::string& target, const Route& route);
    void ClearRoutes();
    void ClearRequests();
    int Port() const { return port_; }
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string BaseUrl() const;
    std::vector<Request> Requests() const;

private:
    void Start(const std::vector<std::string>& tlsArguments);
    void Stop();
    void WriteRoutes() const;

    TempDir dir_;
    bool https_ = false;
    std::map<std::string, Route> routes_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int port_ = 0;
};

// A fixture whose tests share one plain HTTP server; routes and the request
// log start empty in every test.
class SharedHttpServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new HttpTestServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        server_->ClearRoutes();
        server_->ClearRequests();
    }
    static HttpTestServer& Server() { return *server_; }

private:
    static inline HttpTestServer* server_ = nullptr;
};

// Listens on 127.0.0.1 and leaves every connection in the accept queue: the
// client's connect succeeds, then nothing ever comes back (not even a TLS handshake).
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 on which nothing listens (connections are refused).
int ClosedPort();
