/*
 * Tests BrowserHost start-up, navigation, web-message handling and shutdown against a fake browser
 * engine, a fake host window, a fake UI and a local HTTP test server, all supplied through
 * PortalHostTest. Tests drive start-up by hand. InitializeBrowser asks the engine for its version
 * and an environment, CompleteEnvironment finishes that environment, and RunPosted runs the
 * connection-check and version-check results posted to the window. The engine, view and window all
 * append to one shared journal, so many tests compare it with an exact call sequence. Messages go
 * in through FakeBrowserView::Post with a sender origin and the view's current address, and the
 * test then checks replies, log lines and UI boxes.
 */
#include "host/browser_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "bridge/session_secret.h"
#include "cert_fixtures.h"
#include "fake_web_view.h"
#include "portal_host_test_base.h"
#include "fake_ui.h"
#include "http_test_server.h"
#include "infra/logger.h"
#include "temp_home.h"

namespace {

// Adds a host built over the base fixture's engine, UI, secret, client window and home stores, a
// window fake whose posted tasks the tests run explicitly, and a counter of close requests.
class BrowserHostTest : public PortalHostTest {
protected:
    void SetUp() override {
        // The base set-up runs first. Its portalBase is then swapped for one whose value starts
        // with a space, so every test also covers trimming of the configured base.
        PortalHostTest::SetUp();
        // Spaces in the base address are removed wherever it is used.
        portalBase.reset();
        portalBase = std::make_unique<ScopedEnv>("KOVIXPC_PORTAL_BASE", " " + base);
    }

    // The whole start-up: the environment's completion, then both checks' results.
    FakeBrowserView& Open() {
        host.InitializeBrowser();
        engine.CompleteEnvironment();
        frame.RunPosted(2);
        // A failed check here marks the test failed but still returns the view, so the caller can
        // go on inspecting it.
        EXPECT_TRUE(host.IsOpen());
        return *engine.view;
    }
    // The messages the host accepts must come from this origin, which is computed from the
    // unspaced base.
    std::string Origin() const { return OriginOf(base); }
    // What the portal was asked, in order.
    std::vector<std::string> Targets() const {
        std::vector<std::string> targets;
        for (const auto& request : Server().Requests()) targets.push_back(request.target);
        return targets;
    }
    // The host appends more query fields after this address, so tests use rfind(..., 0) as a
    // starts-with check against it.
    std::string PortalPage() const { return base + "/Kovix?openerOrigin=&BusinessNo=40318256"; }

    // Shares the base fixture's journal, so window calls interleave with engine and view calls in
    // a single ordered list.
    FakeHostWindow frame{journal};
    int closeMessages = 0;
    // Declared after frame and closeMessages because members are built in declaration order. The
    // callback counts each close request the host makes.
    BrowserHost host{engine, frame, [this] { ++closeMessages; }, BridgeContext{ui, secret, clientWindow, HomeStores()}};
};

TEST_F(BrowserHostTest, StartsInOrderWithTheUpdateBeforeAnyHandlerAndNavigatesToThePortal) {
    // Holds the log size at the moment web messages are switched on, captured through the view's
    // note hook.
    std::size_t logLinesAtFirstHandler = 0;
    // Installed before InitializeBrowser so that the hook lands on the view the engine creates
    // later.
    engine.onViewCreated = [&](FakeBrowserView& view) {
        view.onNote = [&](const std::string& entry) {
            if (entry == "web messages on") logLinesAtFirstHandler = Log().size();
        };
    };
    host.InitializeBrowser();
    // Until the environment completes, only the version query and the environment request happen,
    // and the environment folder is .kovixpc under the home path.
    EXPECT_EQ(journal, (Journal{"engine: version", "engine: environment " + home.Path() + "/.kovixpc"}));
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_FALSE(host.IsOpen());

    engine.CompleteEnvironment();
    frame.RunPosted(2);
    // The window is shown right after prepare. The view gets its real size only after navigate, so
    // it stays at 0x0 through all handler registration.
    const Journal expected = {
        "engine: version",
        "engine: environment " + home.Path() + "/.kovixpc",
        "engine: view",
        "view: prepare " + Origin(),
        "window: show",
        "view: zoom off",
        "view: handler process-failed",
        "view: size 0x0",  // the view component: zero size until navigation started
        "view: web messages on",
        "view: handler navigation-completed",
        "view: handler web-message",
        "view: handler key",
        "view: navigate",
        "view: size 460x620",
    };
    EXPECT_EQ(journal, expected);

    const std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "INFO - === Start ===");
    // The second log line begins with a fixed product-version prefix. Only that prefix is
    // compared.
    EXPECT_EQ(log[1].rfind("INFO - 產品版本號 : ", 0), 0u) << log[1];
    // Two or more lines at that moment means the start and version lines were already written, so
    // the update ran before any handler was registered.
    EXPECT_GE(logLinesAtFirstHandler, 2u) << "the update ran after the handlers were registered";
    // Spaces around the configured base are cleaned away.
    ASSERT_EQ(engine.view->addresses.size(), 1u);
    // Only the prefix up to VerifyNo= is compared. The value after it is not checked.
    EXPECT_EQ(engine.view->addresses[0].rfind(PortalPage() + "&ApiVersion=1.0&HashKeyNo=2&VerifyNo=", 0), 0u)
        << engine.view->addresses[0];
    EXPECT_EQ(closeMessages, 0);
    EXPECT_TRUE(ui.errors.empty());
}

// The checks run on their own thread while the view loads an empty page;
// whichever comes first, the portal is asked for the check, then the
// version, and for its page only after both.
TEST_F(BrowserHostTest, ThePortalSeesTheCheckThenTheVersionThenThePageRequest) {
    const std::vector<std::string> checks = {"/Kovix/Kovix?KovixPCCheckConnection=true", "/Kovix/kovixpfx/version"};
    // Runs twice. In one pass the environment completes before the posted results run. In the
    // other the results run first and the environment completes afterwards.
    for (const bool viewFirst : {true, false}) {
        SCOPED_TRACE(viewFirst ? "the view is ready first" : "the results arrive first");
        Server().ClearRequests();
        std::vector<std::string> askedBeforePage;
        engine.onViewCreated = [&](FakeBrowserView& view) {
            view.onNote = [&](const std::string& entry) {
                // Snapshots the server's request list when navigate is requested, which proves
                // both checks were asked before the page.
                if (entry == "navigate") askedBeforePage = Targets();
            };
        };
        // Each pass gets a separate host, closed at the end of the pass so it does not affect the
        // next one.
        BrowserHost starting{engine, frame, [this] { ++closeMessages; }, BridgeContext{ui, secret, clientWindow, HomeStores()}};
        starting.InitializeBrowser();
        if (viewFirst) engine.CompleteEnvironment();
        frame.RunPosted(2);
        EXPECT_EQ(Targets(), checks);
        // When the results arrive first the host is still not open, and navigation waits until the
        // environment completes.
        if (!viewFirst) {
            EXPECT_FALSE(starting.IsOpen());
            engine.CompleteEnvironment();
        }
        EXPECT_EQ(askedBeforePage, checks);
        ASSERT_EQ(engine.view->addresses.size(), 1u);
        EXPECT_EQ(engine.view->addresses[0].rfind(PortalPage(), 0), 0u);
        starting.CloseBrowser();
    }
}

TEST_F(BrowserHostTest, WhenACheckFailsThePortalIsNeverAskedForItsPage) {
    const struct {
        const char* name;
        Route check;
        Route version;
        std::vector<std::string> asked;
        std::size_t boxes;   // the connection message
        std::size_t errors;  // the update's error box
    } cases[] = {
        {"the check answers 503", Route::Answer(503, "busy"), Route::Ok("0.0.0.1"),
         {"/Kovix/Kovix?KovixPCCheckConnection=true"}, 1, 0},
        {"the version is cut short", Route::Ok("OK"), Route::CutShort("0.0.0.1", 2),
         {"/Kovix/Kovix?KovixPCCheckConnection=true", "/Kovix/kovixpfx/version"}, 0, 1},
        {"the version is no version", Route::Ok("OK"), Route::Ok("<html>not here</html>"),
         {"/Kovix/Kovix?KovixPCCheckConnection=true", "/Kovix/kovixpfx/version"}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server().ClearRequests();
        Server().SetRoute("/Kovix/Kovix", c.check);
        Server().SetRoute("/Kovix/kovixpfx/version", c.version);
        ui.boxes.clear();
        ui.errors.clear();
        // Clearing the journal makes the prepare count below cover only this case's host.
        journal.clear();
        BrowserHost starting{engine, frame, [this] { ++closeMessages; }, BridgeContext{ui, secret, clientWindow, HomeStores()}};
        starting.InitializeBrowser();
        engine.CompleteEnvironment();
        // The number of tasks run equals the number of requests expected. A failing check stops
        // before the version is asked, so only one result is posted.
        frame.RunPosted(static_cast<int>(c.asked.size()));
        EXPECT_EQ(Targets(), c.asked);
        EXPECT_EQ(ui.boxes.size(), c.boxes);
        EXPECT_EQ(ui.errors.size(), c.errors);
        // The browser was prepared all the same, and never navigated.
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "view: prepare " + Origin()), 1);
        EXPECT_TRUE(engine.view->addresses.empty());
        starting.CloseBrowser();
    }
}

TEST_F(BrowserHostTest, ANavigationThatDoesNotStartLeavesTheBrowserAtZeroSize) {
    // Every view created in this test reports that navigation did not start.
    engine.onViewCreated = [](FakeBrowserView& view) { view.navigateStarts = false; };
    Open();
    // Navigate is the last call, with no resize after it, and the only size ever set is 0x0.
    EXPECT_EQ(journal.back(), "view: navigate");
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "view: size 0x0"), 1);
}

TEST_F(BrowserHostTest, StartUpFailuresShowTheirMessageAndCloseTheWindow) {
    // No engine: nothing else happens, not even the connection check.
    engine.version.reset();
    host.InitializeBrowser();
    ASSERT_EQ(ui.boxes.size(), 1u);
    // The message names the package that must be installed. It has an empty caption and a warning
    // icon.
    EXPECT_EQ(ui.boxes[0].text, "請安裝 WebKitGTK 套件 (libwebkit2gtk-4.1-0)");
    EXPECT_EQ(ui.boxes[0].caption, "");
    EXPECT_EQ(ui.boxes[0].icon, MessageIcon::Warning);
    EXPECT_EQ(closeMessages, 1);
    EXPECT_TRUE(Server().Requests().empty());
    // Apart from the version query nothing is called, and the log file is never created.
    EXPECT_EQ(journal, Journal{"engine: version"});
    EXPECT_FALSE(FileExists(home.LogPath()));
}

TEST_F(BrowserHostTest, AnUnreachablePortalClosesTheWindowYetTheEnvironmentAndLogAreStillPrepared) {
    // A local port with nothing listening, so the connection check fails at once.
    const std::string closedBase = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/Kovix";
    ScopedEnv unreachable("KOVIXPC_PORTAL_BASE", closedBase);
    host.InitializeBrowser();
    // The environment is still requested. The failed check only shows up when its posted result
    // runs.
    EXPECT_EQ(journal.back(), "engine: environment " + home.Path() + "/.kovixpc");
    frame.RunPosted();
    ASSERT_EQ(ui.boxes.size(), 1u);
    // The failure text is followed by a newline and the base that was tried.
    EXPECT_EQ(ui.boxes[0].text, "連線失敗，請檢查網路連線，然後再試一次。\n" + closedBase);
    EXPECT_EQ(ui.boxes[0].icon, MessageIcon::Warning);
    EXPECT_EQ(closeMessages, 1);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "window: show"), 0);
    // The probe shows the log was opened and holds nothing else: neither the start line nor the
    // version line was written.
    LogInfo(u"probe");
    EXPECT_EQ(Log(), std::vector<std::string>{"INFO - probe"});
}

TEST_F(BrowserHostTest, ARefusedEnvironmentIsShownAndTheLogStillOpens) {
    engine.acceptEnvironment = false;
    host.InitializeBrowser();
    frame.RunPosted();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Failed to create webview environment");
    // A refused environment shows its message but makes no close request.
    EXPECT_EQ(closeMessages, 0);
    LogInfo(u"probe");
    EXPECT_TRUE(FileExists(home.LogPath()));
}

TEST_F(BrowserHostTest, WithoutAUsableHomeFolderNoEnvironmentIsRequested) {
    const struct {
        const char* home;
        const char* shown;
    } cases[] = {
        {"", "無法取得使用者個人資料目錄，錯誤碼: 2"},
        {"/home/\xff\xfe", "無法取得使用者個人資料目錄，錯誤碼: 84"},  // not UTF-8: no log path
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        ui.boxes.clear();
        journal.clear();
        ScopedEnv profile("HOME", c.home);
        host.InitializeBrowser();
        frame.RunPosted();
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, c.shown);
        // Only the version query and the window being shown occur. No environment is requested,
        // and the error box is the only other effect.
        EXPECT_EQ(journal, (Journal{"engine: version", "window: show"}));
    }
}

TEST_F(BrowserHostTest, AViewThatCannotBeMadeLeavesNoBrowserAndNoStartLine) {
    engine.failView = true;
    host.InitializeBrowser();
    engine.CompleteEnvironment();
    frame.RunPosted(2);
    EXPECT_FALSE(host.IsOpen());
    // With no view there is no start line, and CloseBrowser then writes no close line either.
    EXPECT_EQ(CountOf(Log(), "INFO - === Start ==="), 0);
    host.CloseBrowser();
    EXPECT_EQ(CountOf(Log(), "INFO - === Close ==="), 0);
}

TEST_F(BrowserHostTest, AFailedUpdateIsReportedAndThePortalIsNotLoaded) {
    // A version response that is cut short makes the update fail.
    Server().SetRoute("/Kovix/kovixpfx/version", Route::CutShort("9.9.9.9", 2));
    FakeBrowserView& view = Open();
    ASSERT_EQ(ui.errors.size(), 1u);
    // The error box text begins with a fixed prefix. Only that prefix is compared.
    EXPECT_EQ(ui.errors[0].rfind("發生", 0), 0u) << ui.errors[0];
    EXPECT_TRUE(view.addresses.empty());
    EXPECT_EQ(closeMessages, 0);  // the error box queues its own quit
}

TEST_F(BrowserHostTest, EveryCompletedNavigationRunsBothScriptsByteForByte) {
    FakeBrowserView& view = Open();
    view.navigationCompleted();
    view.navigationCompleted();  // a failed load completes the same way
    // Both scripts are compared exactly, including tabs and newlines. The first pushes the current
    // history entry again on every back navigation. The second cancels F5 and Ctrl+R.
    const std::string history =
        "\n\t\t\t\t\twindow.history.pushState(null, null, window.location.href);\n\t\t\t\t\twindow.onpopstate = "
        "function () {\n\t\t\t\t\t\twindow.history.pushState(null, null, window.location.href);\n\t\t\t\t\t};\n\t\t\t\t";
    const std::string reload =
        "\n\t\t\t\t\tdocument.addEventListener('keydown', function(event) {\n\t\t\t\t\t\tif (event.key === 'F5' || "
        "(event.ctrlKey && event.key === 'r')) {\n\t\t\t\t\t\t\tevent.preventDefault();\n\t\t\t\t\t\t}\n\t\t\t\t\t});"
        "\n\t\t\t\t";
    // Each completion injects the history script and then the reload script, in that order, with
    // nothing skipped on repeats.
    EXPECT_EQ(view.scripts, (std::vector<std::string>{history, reload, history, reload}));
}

TEST_F(BrowserHostTest, OnlyF12IsSwallowed) {
    FakeBrowserView& view = Open();
    // keyPressed reports whether the host handled the key. Only F12 is handled, and every other
    // key passes through.
    EXPECT_TRUE(view.keyPressed(Key::F12));
    EXPECT_FALSE(view.keyPressed(Key::Other));
}

TEST_F(BrowserHostTest, MessagesAreAcceptedOnlyFromTopLevelPagesOfThePortalsOrigin) {
    FakeBrowserView& view = Open();
    const std::string portal = Origin();
    const std::string port = portal.substr(portal.rfind(':') + 1);
    // Same host, port plus one, which gives an origin that differs only in its port.
    const std::string other = "http://127.0.0.1:" + std::to_string(std::stoi(port) + 1);
    const struct {
        std::string senderOrigin;
        std::string viewAddress;
        bool accepted;
    } cases[] = {
        {portal, PortalPage(), true},
        {"HTTP://127.0.0.1:" + port, base + "/other/page#x", true},  // case and path do not matter
        {other, other + "/foreign.html", false},                     // a page of another origin
        {"https://127.0.0.1:" + port, PortalPage(), false},          // another scheme
        {"http://localhost:" + port, PortalPage(), false},           // another host name
        {portal, other + "/foreign.html", false},                    // the view has left the portal meanwhile
        {other, PortalPage(), false},                                // sent by the page that was left
        {"null", PortalPage(), false},                               // an opaque origin
        {"", "", false},
    };
    for (const auto& c : cases) {
        view.replies.clear();
        const std::size_t before = Log().size();
        // Every case posts the same request. A message is accepted only when both the sender
        // origin and the view's current address belong to the portal origin.
        view.Post(R"({"method":"GetVersion"})", c.senderOrigin, c.viewAddress);
        const std::vector<std::string> log = Log();
        if (c.accepted) {
            ASSERT_EQ(view.replies.size(), 1u) << c.senderOrigin << " " << c.viewAddress;
            // The reply is addressed to the portal origin as the host computes it, not to the
            // sender's spelling of it.
            EXPECT_EQ(view.replies[0].origin, portal);
            EXPECT_EQ(nlohmann::json::parse(view.replies[0].json)["method"], "GetVersion");
        } else {
            EXPECT_TRUE(view.replies.empty()) << c.senderOrigin << " " << c.viewAddress;
            // Each rejection writes exactly one error line, which starts with a fixed prefix.
            ASSERT_EQ(log.size(), before + 1) << c.senderOrigin;
            EXPECT_EQ(log.back().rfind("ERROR - 拒絕非入口網站來源的訊息，來源 : ", 0), 0u) << log.back();
        }
    }
}

TEST_F(BrowserHostTest, AMessageThatIsNotAStringGetsNoReplyAndNoError) {
    FakeBrowserView& view = Open();
    const std::size_t before = Log().size();
    // A message with no string payload is dropped silently: no reply, no log line, no error box.
    view.Post(std::nullopt, Origin(), PortalPage());
    EXPECT_TRUE(view.replies.empty());
    EXPECT_EQ(Log().size(), before);
    EXPECT_TRUE(ui.errors.empty());
}

TEST_F(BrowserHostTest, MessagesArrivingWhileADialogIsOpenRunAfterItInOrder) {
    FakeBrowserView& view = Open();
    // Runs while the folder dialog is open. Messages posted from here must be held until the
    // dialog's own message finishes.
    ui.whileOpen = [&] {
        view.Post(R"({"method":"GetVersion"})", Origin(), PortalPage());
        view.Post(R"({"method":"GetIdentifyNo","memberNo":"A123456789"})", Origin(), PortalPage());
        EXPECT_TRUE(view.replies.empty()) << "a message ran inside the dialog";
    };
    // The dialog is dismissed with Escape.
    ui.steps = {FakeUi::Escape()};
    view.Post(R"({"method":"SelectFolderPath"})", Origin(), PortalPage());

    // Replies come in arrival order: the dialog's reply first, then the held messages.
    ASSERT_EQ(view.replies.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(view.replies[0].json)["method"], "SelectFolderPath");
    EXPECT_EQ(nlohmann::json::parse(view.replies[1].json)["method"], "GetVersion");
    EXPECT_EQ(nlohmann::json::parse(view.replies[2].json)["method"], "GetIdentifyNo");
    // Later messages are not held any more.
    view.Post(R"({"method":"GetVersion"})", Origin(), PortalPage());
    EXPECT_EQ(view.replies.size(), 4u);
}

TEST_F(BrowserHostTest, HeldMessagesAreDroppedWhenTheWindowCloses) {
    FakeBrowserView& view = Open();
    ui.whileOpen = [&] {
        view.Post(R"({"method":"GetVersion"})", Origin(), PortalPage());
        host.StopMessages();  // the close box, while the dialog is open
    };
    view.Post(R"({"method":"SelectFilePath"})", Origin(), PortalPage());
    // Only the dialog's own reply arrives, and the message held during the dialog is dropped.
    ASSERT_EQ(view.replies.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(view.replies[0].json)["method"], "SelectFilePath");
    view.Post(R"({"method":"GetVersion"})", Origin(), PortalPage());
    // After StopMessages, new messages get no reply either.
    EXPECT_EQ(view.replies.size(), 1u);
}

TEST_F(BrowserHostTest, ClosingTheBrowserLogsOnceAndClearsTheSessionSecret) {
    FakeBrowserView& view = Open();
    secret.SetPassword("secret");
    secret.SetPfxPath("/tmp/a.pfx");
    host.CloseBrowser();
    // A second close does nothing more: the view is closed once and one close line is logged.
    host.CloseBrowser();
    EXPECT_FALSE(host.IsOpen());
    EXPECT_EQ(view.closed, 1);
    // Closing clears both the password and the PFX path held by the session secret.
    EXPECT_FALSE(secret.HasPasswordAndPath());
    EXPECT_TRUE(secret.GetPfxPath().empty());
    EXPECT_EQ(CountOf(Log(), "INFO - === Close ==="), 1);
    // Once closed, the host refuses to navigate.
    EXPECT_FALSE(host.NavigateToPortal());
}

TEST_F(BrowserHostTest, AFailedWebProcessClosesTheBrowserAndLaterMessagesAreIgnored) {
    FakeBrowserView& view = Open();
    // A failed web process closes the view and stops message handling.
    view.processFailed();
    EXPECT_FALSE(host.IsOpen());
    EXPECT_EQ(view.closed, 1);
    view.Post(R"({"method":"GetVersion"})", Origin(), PortalPage());
    EXPECT_TRUE(view.replies.empty());
    // The component keeps the view: later sizes still reach it.
    frame.clientSize = {500, 700};
    host.ResizeToClientArea();
    EXPECT_EQ(journal.back(), "view: size 500x700");
    host.CloseBrowser();
    // Across the process failure and the explicit close, the close line is written exactly once.
    EXPECT_EQ(CountOf(Log(), "INFO - === Close ==="), 1);
}

TEST(OriginOfTest, NormalisesSchemeHostAndDefaultPorts) {
    // Scheme and host are lower-cased, and default ports are dropped even with leading zeros. User
    // info, path, query and fragment are removed, while IPv6 brackets stay. A bad port, a missing
    // host, or an address without a scheme and host gives an empty origin.
    const struct {
        const char* address;
        const char* origin;
    } cases[] = {
        {"http://127.0.0.1:8443/Kovix", "http://127.0.0.1:8443"},
        {"HTTPS://Portal.Example.com.tw/Kovix/Kovix?a=b", "https://portal.example.com.tw"},
        {"https://portal.example.com.tw:443/Kovix", "https://portal.example.com.tw"},
        {"http://portal.example.com.tw:80", "http://portal.example.com.tw"},
        {"http://portal.example.com.tw:0080/", "http://portal.example.com.tw"},
        {"https://portal.example.com.tw:8443#x", "https://portal.example.com.tw:8443"},
        {"http://user:pw@127.0.0.1:9/x", "http://127.0.0.1:9"},
        {"http://[::1]:8080/x", "http://[::1]:8080"},
        {"http://[::1]/x", "http://[::1]"},
        {"null", ""},
        {"", ""},
        {"http://", ""},
        {"http://host:12ab/", ""},
        {"about:blank", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(OriginOf(c.address), c.origin) << c.address;
}

}  // namespace
