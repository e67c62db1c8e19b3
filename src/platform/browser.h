#pragma once
// The embedded browser and the main window as the logic sees them, in plain
// terms: texts are UTF-8, a size is a width and a height in logical pixels,
// and a key is one the client acts on or any other. The GTK client implements
// them with WebKitGTK and a GtkWindow; the tests with recording fakes.
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The size of the window's client area, and so of the browser filling it.
struct ViewSize {
    int width = 0;
    int height = 0;
    bool operator==(const ViewSize&) const = default;
};

// One message as it reached the client from a page.
struct PageMessage {
    // The text when the page posted a string; nothing for any other value.
    std::optional<std::string> text;
    // Origin ("scheme://host[:port]") of the top-level document that posted
    // it, as that document's own location says.
    std::string senderOrigin;
    // The view's address when the message arrived.
    std::string viewAddress;
};

// A key pressed in the view, with or without Alt: F12 (which would open the
// developer tools) or any other.
enum class Key { F12, Other };

// One browser view with its settings and events. Handlers are called on the
// user-interface thread, one at a time (a dialog's nested loop excepted).
class BrowserView {
public:
    virtual ~BrowserView() = default;

    virtual void SetZoomControlEnabled(bool enabled) = 0;
    virtual void SetWebMessagesEnabled(bool enabled) = 0;

    virtual void OnProcessFailed(std::function<void()> handler) = 0;
    // After every navigation, successful or not.
    virtual void OnNavigationCompleted(std::function<void()> handler) = 0;
    virtual void OnWebMessageReceived(std::function<void(const PageMessage&)> handler) = 0;
    // Returns true when the key is handled (the page never sees it).
    virtual void OnKeyPressed(std::function<bool(Key)> handler) = 0;

    // True when the navigation was started.
    virtual bool Navigate(const std::string& address) = 0;
    // Starts the engine's work before the first navigation, while its address
    // is not known yet: an empty page is loaded and the host of the origin
    // ("scheme://host[:port]") that will follow is looked up.
    virtual void Prepare(const std::string& nextOrigin) = 0;
    // Runs the script in the current top-level document; no result.
    virtual void ExecuteScript(const std::string& script) = 0;
    // Hands a reply (JSON text) to the page's message listeners, provided the
    // top-level document still has the given origin when it arrives.
    virtual void PostJsonToOrigin(const std::string& json, const std::string& origin) = 0;
    // The view sits at the client area's origin and takes this size.
    virtual void SetSize(const ViewSize& size) = 0;
    // Shuts the browser down; later calls of any kind do nothing.
    virtual void Close() = 0;
};

class BrowserEngine {
public:
    virtual ~BrowserEngine() = default;
    // The engine's version when it is installed and able to run; nothing otherwise.
    virtual std::optional<std::string> AvailableVersion() = 0;
    // Prepares the browser's website data and cache in the folder (a system
    // path) and calls `created` later from the main loop. False when refused.
    virtual bool CreateEnvironment(const std::string& userDataFolder, std::function<void()> created) = 0;
    // The view for the main window; null when it cannot be made.
    virtual std::shared_ptr<BrowserView> CreateView() = 0;
};

// The main window's frame.
class HostWindow {
public:
    virtual ~HostWindow() = default;
    // onSize after every change of the client area's size; onClose when the
    // user asks to close the window (the window stays until the owner acts).
    virtual void SetHandlers(std::function<void()> onSize, std::function<void()> onClose) = 0;
    virtual void SetTitle(const std::string& title) = 0;
    // The outer size and the smallest size the user can make it, logical pixels.
    virtual void SetSize(int width, int height) = 0;
    virtual void SetMinimumSize(int width, int height) = 0;
    virtual void SetIcon() = 0;
    virtual ViewSize ClientSize() const = 0;
    // Makes the window appear; before this it exists but is not shown.
    virtual void Show() = 0;
    // Runs the main loop until EndModalLoop.
    virtual void RunModalLoop() = 0;
    // From any thread: task runs on the user-interface thread, from the main
    // loop, in the order posted. Tasks still queued when the loop is no
    // longer run are dropped.
    virtual void PostToLoop(std::function<void()> task) = 0;
    // Ends the running loop; before the loop runs, it will not start.
    virtual void EndModalLoop() = 0;
    virtual void Destroy() = 0;
};
