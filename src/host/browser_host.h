#pragma once
// The main window's embedded browser: its creation in order, its events, the
// web messages it passes to the bridge, and its closing.
#include <deque>
#include <memory>
#include <string>

#include "bridge/bridge_context.h"
#include "host/view_component.h"
#include "platform/browser.h"
#include "update/startup_update.h"

// What the browser host asks of the window it lives in.
class BrowserHostWindow {
public:
    virtual ~BrowserHostWindow() = default;
    virtual ViewSize ClientSize() const = 0;
    // The window-close message: the main loop ends, or never starts.
    virtual void SendCloseMessage() = 0;
};

// The scripts run in the page after every navigation: back navigation stays
// on the current page, and F5 and Ctrl+r do not reload it.
extern const char kHistoryLockScript[];
extern const char kReloadBlockScript[];

// "scheme://host[:port]" of an address, lower case, the port left out when it
// is the scheme's default; "" when the address has no such origin.
std::string OriginOf(const std::string& address);

class BrowserHost {
public:
    // context: what the page's messages are handled with; updateMode: how
    // the start-up check takes up a newer version (the build decides).
    BrowserHost(BrowserEngine& engine, BrowserHostWindow& window, BridgeContext context,
                UpdateMode updateMode = UpdateMode::ReplaceExecutable);
    ~BrowserHost();
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;

    // Runtime and connection checks, the website data folder and the log;
    // the view follows from the main loop (OnEnvironmentCreated).
    void InitializeBrowser();
    void OnEnvironmentCreated();
    void OnControllerCreated(std::shared_ptr<BrowserView> view);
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
    // The start-up version check, before the portal loads; true when a newer
    // version now runs and this run must end.
    bool UpdatedAtStartup();

    BrowserEngine& engine_;
    BrowserHostWindow& window_;
    BridgeContext context_;
    UpdateMode updateMode_;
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
