#pragma once
// The application and its one main window: the window's frame, the browser in
// it, and the close sequence that runs however the window's loop ends.
#include "bridge/session_secret.h"
#include "host/browser_host.h"
#include "platform/browser.h"
#include "platform/client_window.h"
#include "platform/ui.h"

inline constexpr char kWindowTitle[] = "HollisenV2.0";
// Logical pixels: the window opens at this size and cannot be made smaller.
inline constexpr int kLogicalWidth = 460;
inline constexpr int kLogicalHeight = 620;

class MainWindow : public ClientWindow {
public:
    MainWindow(HostWindow& frame, BrowserEngine& engine, Ui& ui, SessionSecret& secret, UserStores& stores,
               UpdateMode updateMode = UpdateMode::ReplaceExecutable);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Title, size, icon, then the browser.
    void Open();
    void OnSize();
    // The close box, the Close method, a start-up failure and a queued quit
    // all end the loop here; held web messages are dropped.
    void EndModalLoop();
    bool LoopEnded() const { return loopEnded_; }

    BrowserHost& Host() { return host_; }

    void NavigateToPortal() override;
    void CloseWindow() override;

private:
    HostWindow& frame_;
    BrowserHost host_;
    bool loopEnded_ = false;
};

class Application {
public:
    Application(HostWindow& frame, BrowserEngine& engine, Ui& ui, SessionSecret& secret, UserStores& stores,
                UpdateMode updateMode = UpdateMode::ReplaceExecutable)
        : frame_(frame), engine_(engine), ui_(ui), secret_(secret), stores_(stores), updateMode_(updateMode) {}

    // The whole life of the program: the main window and its loop, then the
    // close sequence (the browser closed, the window destroyed).
    void Run();
    // What a queued quit does: ends the running main window's loop. False
    // when no main window is running.
    bool Quit();

private:
    HostWindow& frame_;
    BrowserEngine& engine_;
    Ui& ui_;
    SessionSecret& secret_;
    UserStores& stores_;
    UpdateMode updateMode_;
    MainWindow* running_ = nullptr;
};
