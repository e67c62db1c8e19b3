#pragma once
// The world of the host tests: a portal on a loopback server (connection check
// and an older published version), a temporary HOME as the current folder,
// the scripted UI and the journaled browser engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/session_secret.h"
#include "fake_web_view.h"
#include "fake_ui.h"
#include "http_test_server.h"
#include "infra/logger.h"
#include "temp_home.h"

// The scripted UI; a path dialog may first run whileOpen, as a nested loop in
// which the page posts further messages.
class HostTestUi : public FakeUi {
public:
    bool RunPathDialog(AccessPfxDlg& dialog) override {
        if (whileOpen) whileOpen();
        return FakeUi::RunPathDialog(dialog);
    }
    std::function<void()> whileOpen;
};

class PortalHostTest : public SharedHttpServerTest {
protected:
    using Route = HttpTestServer::Route;

    void SetUp() override {
        SharedHttpServerTest::SetUp();
        Server().SetRoute("/Kovix/Kovix", Route::Ok("OK"));
        Server().SetRoute("/Kovix/kovixpfx/version", Route::Ok("0.0.0.1"));
        base = Server().BaseUrl() + "/Kovix";
        portalBase = std::make_unique<ScopedEnv>("KOVIXPC_PORTAL_BASE", base);
        // The update step works in the current folder.
        previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(home.Path());
    }
    void TearDown() override {
        LogInit(u"");
        std::filesystem::current_path(previousFolder);
    }

    // Log lines without their time stamps.
    std::vector<std::string> Log() const { return ReadLogEntries(home.LogPath()); }
    static long CountOf(const std::vector<std::string>& lines, const std::string& line) {
        return std::count(lines.begin(), lines.end(), line);
    }

    TempHome home;
    HostTestUi ui;
    SessionSecret secret;
    FakeClientWindow clientWindow;
    Journal journal;
    FakeBrowserEngine engine{journal};
    std::string base;
    std::unique_ptr<ScopedEnv> portalBase;
    std::filesystem::path previousFolder;
};
