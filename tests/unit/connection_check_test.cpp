#include "host/connection_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http_test_server.h"
#include "infra/curl_global.h"
#include "infra/encodings.h"
#include "update/http_client.h"

namespace {

using namespace std::chrono_literals;
using Route = HttpTestServer::Route;

const ConnectionCheckTimeouts kShortTimeouts{500ms, 1s};
const std::string kCheckPath = "/Kovix/Kovix";

bool Check(const std::string& base) { return CheckPortalConnection(Utf8ToWide(base), kShortTimeouts); }

TEST(ConnectionCheckTest, OnlyStatus200Passes) {
    HttpTestServer server;
    struct Case {
        Route route;
        bool expected;
    };
    const Case cases[] = {
        {Route::Ok("<html>portal</html>"), true},
        {Route::Ok(std::string(1 << 20, 'x')), true},  // the body is not needed
        {Route::Ok(""), true},
        {Route::Answer(204, ""), false},
        {Route::Answer(401, "<html>401</html>"), false},
        {Route::Answer(404, "<html>404</html>"), false},
        {Route::Answer(500, "<html>500</html>"), false},
        {Route::Redirect(302, "/Kovix/landing"), true},  // followed to the 200 below
        {Route::Redirect(302, "/Kovix/missing"), false},
    };
    server.SetRoute("/Kovix/landing", Route::Ok("here"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.route.status) + " " + c.route.location);
        server.SetRoute(kCheckPath, c.route);
        EXPECT_EQ(Check(server.BaseUrl() + "/Kovix"), c.expected);
    }
}

// The start-up asks for the version over the handle the check used: a check
// answered with a short body leaves its connection open for that request; a
// long body is cut off, and its connection goes with it.
TEST(ConnectionCheckTest, AShortAnswerLeavesTheConnectionOpenForTheNextRequest) {
    HttpTestServer server;
    server.SetRoute("/Kovix/kovixpfx/version", Route::Ok("1.0.0.1"));
    const auto keptOpen = [](Route route) {
        route.keepOpen = true;
        return route;
    };
    const struct {
        const char* name;
        Route check;
        long newConnections;  // made for the version request
    } cases[] = {
        {"short body", keptOpen(Route::Ok("OK")), 0},
        {"long body", keptOpen(Route::Ok(std::string(1 << 20, 'x'))), 1},
    };
    ASSERT_TRUE(EnsureCurlGlobalInit());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetRoute(kCheckPath, c.check);
        CurlEasyHandle connection(curl_easy_init());
        CURL* handle = connection.get();
        ASSERT_TRUE(CheckPortalConnection(server.BaseUrl() + "/Kovix/Kovix", kShortTimeouts, handle));
        HttpClient client(HttpClientTimeouts{}, std::move(connection));
        EXPECT_EQ(client.Get(server.BaseUrl() + "/Kovix/kovixpfx/version"), "1.0.0.1");
        long made = -1;
        ASSERT_EQ(curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &made), CURLE_OK);
        EXPECT_EQ(made, c.newConnections);
    }
}

TEST(ConnectionCheckTest, SendsTheCheckRequest) {
    HttpTestServer server;
    server.SetRoute(kCheckPath, Route::Ok("ok"));
    // The query, user name and fragment of the address play no part.
    ASSERT_TRUE(Check("http://user:secret@127.0.0.1:" + std::to_string(server.Port()) + "/Kovix"));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/Kovix/Kovix?KovixPCCheckConnection=true");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.Header("User-Agent"), "kovixpc");
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded; charset: UTF-8");
    EXPECT_FALSE(request.HasHeader("Authorization"));
    EXPECT_FALSE(request.HasHeader("Accept"));
    EXPECT_TRUE(request.body.empty());
}

TEST(ConnectionCheckTest, HttpsPassesWhateverTheCertificate) {
    const SelfSignedCertificate certificate;
    HttpTestServer server(certificate);
    server.SetRoute(kCheckPath, Route::Ok("ok"));
    EXPECT_TRUE(Check(server.BaseUrl() + "/Kovix"));
    // Issued for 127.0.0.1, asked for as localhost: the name does not matter either.
    EXPECT_TRUE(Check("https://localhost:" + std::to_string(server.Port()) + "/Kovix"));
    server.SetRoute(kCheckPath, Route::Answer(404, "<html>404</html>"));
    EXPECT_FALSE(Check(server.BaseUrl() + "/Kovix"));
}

TEST(ConnectionCheckTest, AnyOtherAddressIsAskedOverPlainHttp) {
    HttpTestServer server;
    server.SetRoute(kCheckPath, Route::Ok("ok"));
    // Only an address starting with "https" is secure; for the rest the
    // scheme's port (here the explicit one) is asked with plain HTTP.
    EXPECT_TRUE(Check("HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/Kovix"));
    EXPECT_TRUE(Check("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/Kovix"));
}

TEST(ConnectionCheckTest, FailuresGiveFalse) {
    const SilentServer silent;
    const std::string silentBase = "127.0.0.1:" + std::to_string(silent.Port()) + "/Kovix";
    const std::string bases[] = {
        "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/Kovix",
        "http://" + silentBase,   // connection accepted, no answer
        "https://" + silentBase,  // no TLS handshake
        "",
        "https://",
        "not an address",
    };
    for (const std::string& base : bases) {
        SCOPED_TRACE(base);
        EXPECT_FALSE(Check(base));
    }
}

}  // namespace
