/*
 * Tests MainWindow and Application against fakes. FakeHostWindow writes each window call into the
 * shared journal, the engine's view keeps the addresses loaded, the replies sent and the close
 * count, and secret holds the session password and PFX path. Most tests give frame.whileRunning
 * the steps to perform while the message loop runs, then call application.Run. Afterwards they
 * read the journal, the view and the log. Inside those steps StartUp comes first, because Post
 * needs the view and the address it loaded.
 */
#include "host/main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "bridge/session_secret.h"
#include "cert_fixtures.h"
#include "fake_web_view.h"
#include "portal_host_test_base.h"
#include "fake_ui.h"
#include "http_test_server.h"
#include "infra/logger.h"
#include "temp_home.h"

namespace {

class MainWindowTest : public PortalHostTest {
protected:
    // A message from the portal page shown in the view.
    void Post(const std::string& text) {
        // The message appears to come from the portal's origin and from the page the view loaded
        // last.
        engine.view->Post(text, OriginOf(base), engine.view->addresses.back());
    }
    // What the loop runs first: the view, then both checks' results.
    void StartUp() {
        engine.CompleteEnvironment();
        frame.RunPosted(2);
    }
    bool Has(const std::string& entry) const {
        return std::find(journal.begin(), journal.end(), entry) != journal.end();
    }

    FakeHostWindow frame{journal};
    // Declared after frame, so frame exists when application is built from it. Each test uses this
    // one application, and one test runs it twice.
    Application application{frame, engine, ui, secret, HomeStores()};
};

TEST_F(MainWindowTest, InitialisationSetsTheFrameThenRequestsTheBrowser) {
    MainWindow window(frame, engine, ui, secret, HomeStores());
    window.Open();
    // Open only sets the frame's title, sizes and icon, then asks the engine for its version and
    // an environment folder under HOME/.kovixpc.
    const Journal expected = {
        "window: title HollisenV2.0", "window: size 460x620", "window: minimum 460x620", "window: icon",
        "engine: version",            "engine: environment " + home.Path() + "/.kovixpc",
    };
    EXPECT_EQ(journal, expected);
}

TEST_F(MainWindowTest, TheCloseMethodEndsTheLoopThenTheBrowserClosesOnceAndTheWindowGoes) {
    frame.whileRunning = [&] {
        StartUp();
        secret.SetPassword("secret");
        Post(R"({"method":"Close"})");
        // The Close message must end the loop at once, before whileRunning returns.
        EXPECT_TRUE(frame.ended);
        // Nothing arrives once the loop has been told to end.
        Post(R"({"method":"GetVersion"})");
    };
    application.Run();

    const std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "INFO - Close 執行關閉程式");
    EXPECT_EQ(log.back(), "INFO - === Close ===");
    EXPECT_EQ(CountOf(log, "INFO - === Close ==="), 1);
    // Neither Close nor the GetVersion sent after it got a reply.
    EXPECT_TRUE(engine.view->replies.empty());
    EXPECT_EQ(engine.view->closed, 1);
    EXPECT_FALSE(secret.HasPasswordAndPath());
    EXPECT_EQ(journal.back(), "window: destroy");
    EXPECT_TRUE(Has("window: loop ended"));
}

TEST_F(MainWindowTest, TheCloseBoxAndAQueuedQuitEndTheLoopTheSameWay) {
    for (const bool closeBox : {true, false}) {
        // The same frame and application serve both runs, so the journal and the ended flag are
        // reset before each.
        journal.clear();
        frame.ended = false;
        frame.whileRunning = [&] {
            StartUp();
            if (closeBox) {
                frame.onClose();
            } else {
                EXPECT_TRUE(application.Quit());
            }
        };
        application.Run();
        EXPECT_TRUE(Has("window: loop ended")) << closeBox;
        EXPECT_EQ(journal.back(), "window: destroy");
    }
    EXPECT_EQ(CountOf(Log(), "INFO - === Close ==="), 2);  // one per browser
    // Once Run has returned, there is no loop left to take a Quit, so it reports false.
    EXPECT_FALSE(application.Quit());  // no window runs any more
}

TEST_F(MainWindowTest, AnUnreachablePortalEndsTheProgramWithoutShowingTheWindowOrACloseLine) {
    // The portal base points at a port with nothing listening, so loading the portal fails.
    ScopedEnv unreachable("KOVIXPC_PORTAL_BASE", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/Kovix");
    frame.whileRunning = [&] { frame.RunPosted(); };
    application.Run();
    // A single message box is shown, the window never is, and no Close line is written.
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_FALSE(Has("window: show"));
    EXPECT_TRUE(Has("window: loop ended"));
    EXPECT_EQ(journal.back(), "window: destroy");
    EXPECT_EQ(CountOf(Log(), "INFO - === Close ==="), 0);
}

TEST_F(MainWindowTest, ClosingBeforeTheBrowserExistsWritesNoCloseLine) {
    frame.whileRunning = [&] { frame.onClose(); };
    application.Run();
    EXPECT_EQ(CountOf(Log(), "INFO - === Close ==="), 0);
}

TEST_F(MainWindowTest, LogoutClearsTheSecretAndLoadsThePortalWithANewVerificationNumber) {
    frame.whileRunning = [&] {
        StartUp();
        secret.SetPassword("secret");
        secret.SetPfxPath("/tmp/a.pfx");
        Post(R"({"method":"Logout"})");
        Post(R"({"method":"GetPfxCertInfo"})");
        frame.onClose();
    };
    application.Run();
    const std::vector<std::string>& addresses = engine.view->addresses;
    ASSERT_EQ(addresses.size(), 2u);
    // The verification number is nine digits in the address. Each load must get a new one.
    const std::regex verifyNo("VerifyNo=([0-9]{9})&");
    std::smatch first, second;
    ASSERT_TRUE(std::regex_search(addresses[0], first, verifyNo));
    ASSERT_TRUE(std::regex_search(addresses[1], second, verifyNo));
    EXPECT_NE(first[1].str(), second[1].str());
    // The one reply is GetPfxCertInfo's, sent after the Logout, and it must carry this error code.
    ASSERT_EQ(engine.view->replies.size(), 1u);  // Logout has no reply
    EXPECT_EQ(nlohmann::json::parse(engine.view->replies[0].json)["errorCode"], "1212014");
    EXPECT_EQ(CountOf(Log(), "INFO - Logout 使用者執行登出"), 1);
}

TEST_F(MainWindowTest, TheBrowserFollowsTheClientAreaOnEverySize) {
    frame.whileRunning = [&] {
        StartUp();
        EXPECT_EQ(journal.back(), "view: size 460x620");
        // Changing the client area and calling onSize must resize the view to match.
        frame.clientSize = {900, 1000};
        frame.onSize();
        EXPECT_EQ(journal.back(), "view: size 900x1000");
        frame.onClose();
    };
    application.Run();
}

}  // namespace
