#pragma once
// The embedded browser and the main window as the host logic sees them. The
// GTK client implements them with WebKitGTK and a GtkWindow; the tests with
// recording fakes.
#include <functional>
#include <memory>
#include <optional>
#include <string>

// A placement in the window's client area, in logical pixels.
struct ViewBounds {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const ViewBounds&) const = default;
};

// One message as it reached the client from a page.
struct PageMessage {
    // The text when the page posted a string; nothing for any other value.
    std::optional<std::u16string> text;
    // Origin ("scheme://host[:port]") of the top-level document that posted
    // it, as that document's own location says.
    std::string senderOrigin;
    // The view's address when the message arrived.
    std::string viewAddress;
};

enum class KeyEventKind { KeyDown, SystemKeyDown, KeyUp, SystemKeyUp };

// The key code of F12, as the host tests it.
constexpr unsigned kVirtualKeyF12 = 123;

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
    virtual void OnAcceleratorKeyPressed(std::function<bool(KeyEventKind, unsigned virtualKey)> handler) = 0;

    // True when the navigation was started.
    virtual bool Navigate(const std::u16string& address) = 0;
    // Runs the script in the current top-level document; no result.
    virtual void ExecuteScript(const std::u16string& script) = 0;
    // Hands a reply (JSON text) to the page's message listeners, provided the
    // top-level document still has the given origin when it arrives.
    virtual void PostJsonToOrigin(const std::u16string& json, const std::string& origin) = 0;
    virtual void SetBounds(const ViewBounds& bounds) = 0;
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
    virtual void SetTitle(const std::u16string& title) = 0;
    // The outer size and the smallest size the user can make it, logical pixels.
    virtual void SetSize(int width, int height) = 0;
    virtual void SetMinimumSize(int width, int height) = 0;
    virtual void SetIcon() = 0;
    virtual ViewBounds ClientRect() const = 0;
    // Shows the window and runs the main loop until EndModalLoop.
    virtual void RunModalLoop() = 0;
    // Ends the running loop; before the loop runs, it will not start.
    virtual void EndModalLoop() = 0;
    virtual void Destroy() = 0;
};
