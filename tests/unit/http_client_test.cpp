/*
 * Unit tests for HttpClient against a local test server shared by the fixture, using short
 * timeouts. Get returns the body whatever the status and records the status for LastStatus;
 * DownloadToFile writes the body to a path. Failures arrive as HttpClientException, whose text
 * names the failed step and the URL or file, and the tests compare that text exactly. Further
 * cases cover redirects, proxy variables, size limits, bodies cut short, empty downloads, file
 * modes and write failures.
 */
#include "update/http_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>

#include "http_test_server.h"
#include "temp_home.h"

namespace {

using namespace std::chrono_literals;

using Route = HttpTestServer::Route;

// Short timeouts keep the case against a server that accepts but never answers from running long.
const HttpClientTimeouts kShortTimeouts{1000ms, 1s};

// A deterministic pattern in which every 256 consecutive bytes take all values once, because 31 is
// odd, so a lost, repeated or reordered byte changes the comparison.
std::string Bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) % 256);
    return bytes;
}

// Returns the exception text, or a marker when nothing is thrown, so a single EXPECT_EQ checks
// both that the call threw and what it said. Other exception types propagate.
std::string ThrownText(const std::function<void()>& call) {
    try {
        call();
    } catch (const HttpClientException& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

class HttpClientTest : public SharedHttpServerTest {
protected:
    static std::string Url(const std::string& target) { return Server().BaseUrl() + target; }

    TempDir dir;
};

TEST_F(HttpClientTest, GetReturnsTheBodyWhateverTheStatus) {
    struct Case {
        int status;
        std::string body;
    };
    // The sizes sit on either side of one 4096-byte read block, and 300000 needs many reads. The
    // error pages show that a non-2xx status still returns its body.
    const Case cases[] = {
        {200, "1.0.3.2025060110"},
        {200, ""},
        {200, Bytes(4096)},  // exactly one read block
        {200, Bytes(4097)},
        {200, Bytes(300000)},
        {404, "<html><body>Not Found</body></html>"},
        {500, "<html><body>Internal Server Error</body></html>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " with " + std::to_string(c.body.size()) + " bytes");
        Server().SetRoute("/kovixpfx/version", Route::Answer(c.status, c.body));
        HttpClient client(kShortTimeouts);
        EXPECT_EQ(client.Get(Url("/kovixpfx/version")), c.body);
        EXPECT_EQ(client.LastStatus(), c.status);
    }
}

TEST_F(HttpClientTest, SendsAPlainGetWithItsUserAgent) {
    Server().SetRoute("/kovixpfx/version", Route::Ok("1"));
    HttpClient client(kShortTimeouts);
    // The query string, escapes included, must reach the server unchanged.
    client.Get(Url("/kovixpfx/version?x=1&y=%20"));
    const auto requests = Server().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/kovixpfx/version?x=1&y=%20");
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    EXPECT_EQ(requests[0].Header("User-Agent"), "HttpClient");
    EXPECT_FALSE(requests[0].HasHeader("Content-Type"));
    EXPECT_TRUE(requests[0].body.empty());
}

// A redirect to a missing page ends at that page's 404 body and status, not at an exception.
TEST_F(HttpClientTest, FollowsRedirects) {
    Server().SetRoute("/old", Route::Redirect(302, "/new"));
    Server().SetRoute("/new", Route::Ok("moved here"));
    Server().SetRoute("/gone", Route::Redirect(301, "/nowhere"));
    HttpClient client(kShortTimeouts);
    EXPECT_EQ(client.Get(Url("/old")), "moved here");
    EXPECT_EQ(client.LastStatus(), 200);
    EXPECT_NE(client.Get(Url("/gone")).find("Not Found"), std::string::npos);
    EXPECT_EQ(client.LastStatus(), 404);
}

TEST_F(HttpClientTest, IgnoresProxiesFromTheEnvironment) {
    // Each of these would send the request to a port where nothing listens.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(ClosedPort());
    // Both the lower-case and upper-case forms are set, and the no_proxy lists are emptied so no
    // entry exempts the local server.
    ScopedEnv a("http_proxy", proxy), b("HTTP_PROXY", proxy), c("https_proxy", proxy), d("HTTPS_PROXY", proxy),
        e("all_proxy", proxy), f("ALL_PROXY", proxy), g("no_proxy", ""), h("NO_PROXY", "");
    Server().SetRoute("/kovixpfx/version", Route::Ok("direct"));
    HttpClient client(kShortTimeouts);
    EXPECT_EQ(client.Get(Url("/kovixpfx/version")), "direct");
}

// Every URL fails at open with the same message: a closed port, a silent server, an untrusted
// certificate, text that is not a URL, a non-web scheme, or a trailing newline. DownloadToFile
// must leave no file behind in any of these cases.
TEST_F(HttpClientTest, UrlsThatCannotBeOpened) {
    const SelfSignedCertificate certificate;
    HttpTestServer httpsServer(certificate);
    httpsServer.SetRoute("/kovixpfx/version", Route::Ok("1.0"));
    const SilentServer silent;
    const std::string urls[] = {
        "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/kovixpfx/version",
        "http://127.0.0.1:" + std::to_string(silent.Port()) + "/kovixpfx/version",  // accepts, never answers
        httpsServer.BaseUrl() + "/kovixpfx/version",                                  // untrusted certificate
        "not a url",
        "file:///etc/hostname",  // only web addresses
        Url("/kovixpfx/version") + "\n",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        HttpClient client(kShortTimeouts);
        EXPECT_EQ(ThrownText([&] { client.Get(url); }), "Failed to open URL: " + url);
        EXPECT_EQ(ThrownText([&] { client.DownloadToFile(url, dir / "kovixpc.dl"); }), "Failed to open URL: " + url);
        EXPECT_FALSE(FileExists(dir / "kovixpc.dl"));
    }
}

// The server closes the connection after 50000 of 100000 bytes, and the client must throw instead
// of returning the part it received.
TEST_F(HttpClientTest, ABodyCutShortIsAnErrorNotAShorterBody) {
    Server().SetRoute("/file", Route::CutShort(Bytes(100000), 50000));
    HttpClient client(kShortTimeouts);
    EXPECT_EQ(ThrownText([&] { client.Get(Url("/file")); }), "Failed to read URL: " + Url("/file"));
    EXPECT_EQ(ThrownText([&] { client.DownloadToFile(Url("/file"), dir / "kovixpc.dl"); }),
              "Failed to read URL: " + Url("/file"));
}

// The limit passed to Get is inclusive: 4096 bytes fit and 4097 throw.
TEST_F(HttpClientTest, ABodyOverTheLimitIsAnErrorNotACutBody) {
    struct Case {
        std::size_t size;
        bool fits;
    };
    const Case cases[] = {{0, true}, {100, true}, {4096, true}, {4097, false}, {300000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Server().SetRoute("/file", Route::Ok(Bytes(c.size)));
        HttpClient client(kShortTimeouts);
        if (c.fits) {
            EXPECT_EQ(client.Get(Url("/file"), 4096), Bytes(c.size));
        } else {
            EXPECT_EQ(ThrownText([&] { client.Get(Url("/file"), 4096); }),
                      "The response is larger than 4096 bytes: " + Url("/file"));
        }
    }
}

TEST_F(HttpClientTest, DownloadSavesTheBodyByteForByte) {
    HttpClient client(kShortTimeouts);
    WriteFile(dir / "kovixpc.dl", std::string(500000, 'x'));  // an older, longer download is truncated
    for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{250001}}) {
        SCOPED_TRACE(size);
        Server().SetRoute("/file", Route::Ok(Bytes(size)));
        client.DownloadToFile(Url("/file"), dir / "kovixpc.dl");
        EXPECT_EQ(ReadFile(dir / "kovixpc.dl"), Bytes(size));
    }
    // An error page is saved like any body; the status tells it apart.
    client.DownloadToFile(Url("/missing"), dir / "kovixpc.dl");
    EXPECT_NE(ReadFile(dir / "kovixpc.dl").find("Not Found"), std::string::npos);
    EXPECT_EQ(client.LastStatus(), 404);
}

// The empty body is detected after the file was opened, so the older contents are already gone and
// an empty file remains.
TEST_F(HttpClientTest, AnEmptyDownloadFailsAndLeavesAnEmptyFile) {
    Server().SetRoute("/file", Route::Ok(""));
    WriteFile(dir / "kovixpc.dl", "left from before");
    HttpClient client(kShortTimeouts);
    EXPECT_EQ(ThrownText([&] { client.DownloadToFile(Url("/file"), dir / "kovixpc.dl"); }),
              "The downloaded file is empty(0KB)");
    ASSERT_TRUE(FileExists(dir / "kovixpc.dl"));
    EXPECT_EQ(ReadFile(dir / "kovixpc.dl"), "");
}

TEST_F(HttpClientTest, ADownloadIsTheUsersAloneWhateverTheUmask) {
    Server().SetRoute("/file", Route::Ok(Bytes(10)));
    // With umask 0 nothing is masked, so the 0600 seen afterwards is the mode the client itself
    // chose.
    const mode_t oldUmask = ::umask(0);
    HttpClient client(kShortTimeouts);
    client.DownloadToFile(Url("/file"), dir / "kovixpc.dl");
    ::umask(oldUmask);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "kovixpc.dl").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(HttpClientTest, ADownloadFileThatCannotBeCreatedOrWritten) {
    Server().SetRoute("/file", Route::Ok(Bytes(10000)));
    const std::string missingFolder = dir / "no-such-folder/kovixpc.dl";
    const std::string pipe = dir / "pipe.dl";  // never waited on, never written
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = dir.Path();
    // All three cases fail at open; for the pipe, the open must fail instead of waiting for a
    // reader.
    const std::pair<std::string, std::string> cases[] = {
        {missingFolder, "Failed to open file: " + missingFolder},
        {pipe, "Failed to open file: " + pipe},
        {folder, "Failed to open file: " + folder},
    };
    for (const auto& [path, thrown] : cases) {
        HttpClient client(kShortTimeouts);
        EXPECT_EQ(ThrownText([&] { client.DownloadToFile(Url("/file"), path); }), thrown);
    }
}

TEST_F(HttpClientTest, AWriteThatFailsPartWayIsAnError) {
    Server().SetRoute("/file", Route::Ok(Bytes(10000)));
    // A file-size limit below the body's size stands for a full disk.
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // SIGXFSZ is ignored so that a write past the limit fails with an error instead of killing the
    // test process.
    void (*oldHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 5000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    HttpClient client(kShortTimeouts);
    const std::string thrown = ThrownText([&] { client.DownloadToFile(Url("/file"), dir / "kovixpc.dl"); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(thrown, "Failed to write file: " + (dir / "kovixpc.dl"));
}

}  // namespace
