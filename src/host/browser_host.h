#pragma once
// The main window's embedded browser: its creation in order, its events, the
// web messages it passes to the bridge, and its closing.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/bridge_context.h"
#include "host/startup_checks.h"
#include "host/view_component.h"
#include "platform/browser.h"
#include "update/startup_update.h"

// The scripts run in the page after every navigation: back navigation stays
// on the current page, and F5 and Ctrl+r do not reload it.
extern const char kHistoryLockScript[];
extern const char kReloadBlockScript[];

// "scheme://host[:port]" of an address, lower case, the port left out when it
// is the scheme's default; "" when the address has no such origin.
std::string OriginOf(const std::string& address);

class BrowserHost {
public:
    // frame: the window the browser fills, shown once the portal answered;
    // closeWindow: the window-close message (the main loop ends); context:
    // what the page's messages are handled with; updateMode: how the start-up
    // check takes up a newer version (the build decides).
    BrowserHost(BrowserEngine& engine, HostWindow& frame, std::function<void()> closeWindow, BridgeContext context,
                UpdateMode updateMode = UpdateMode::ReplaceExecutable);
    ~BrowserHost();
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;

    // The runtime check, the website data folder and the log; the connection
    // and version checks start on their own thread. From the main loop follow
    // the view with an empty page (OnEnvironmentCreated) and the checks'
    // results; the portal is loaded once both checks passed.
    void InitializeBrowser();
    void OnEnvironmentCreated();
    // Logs "=== Close ===" and clears the session secret once per browser.
    void CloseBrowser();

    // Loads the portal with a new address; true when the navigation started.
    bool NavigateToPortal();
    void ResizeToClientArea();
    // From now on held and arriving messages are dropped: the window is closing.
    void StopMessages();

    bool IsOpen() const { return view_ != nullptr; }
    // The origin whose top-level pages may post messages.
    const std::string& PortalOrigin() const { return portalOrigin_; }

    // The view's event handlers.
    void OnNavigationCompleted();
    void OnWebMessageReceived(const PageMessage& message);
    static bool SwallowsKey(Key key);

private:
    bool FromPortal(const PageMessage& message) const;
    void Dispatch(const PageMessage& message);
    void ShowWarning(const std::u16string& text);
    // The website data folder and the log; false when no browser can follow.
    bool PrepareEnvironment();
    void StartChecks(const std::u16string& base, bool askVersion);
    // Takes the start-up one step further with what has arrived so far.
    void Advance();
    void OnControllerCreated(std::shared_ptr<BrowserView> view);
    // The start-up version check, before the portal loads, with the version
    // fetched beforehand.
    StartupUpdateOutcome TakeUpUpdate(const FetchedVersion& fetched);

    BrowserEngine& engine_;
    HostWindow& frame_;
    std::function<void()> closeWindow_;
    BridgeContext context_;
    UpdateMode updateMode_;

    // The start-up: the checks' results as they arrive, the view while it
    // is prepared, and a warning that waits for the connection
    // check's message, which comes first.
    std::u16string base_;
    std::unique_ptr<StartupChecks> checks_;
    std::optional<bool> reachable_;
    bool reachableShown_ = false;
    std::optional<FetchedVersion> fetched_;
    std::shared_ptr<BrowserView> preparedView_;
    std::optional<std::u16string> laterWarning_;
    bool advancing_ = false;

    std::shared_ptr<BrowserView> view_;
    // Places the view in the client area; made with the view.
    std::unique_ptr<ViewComponent> placement_;
    std::string portalOrigin_;

    // A message that arrives while an earlier one is still being handled (its
    // dialog's nested loop is running) waits here and runs after it, in order.
    std::deque<PageMessage> held_;
    bool dispatching_ = false;
    bool stopped_ = false;
};
