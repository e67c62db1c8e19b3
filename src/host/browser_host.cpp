#include "host/browser_host.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "bridge/dispatcher.h"
#include "host/connection_check.h"
#include "host/portal_address.h"
#include "infra/encodings.h"
#include "infra/logger.h"
#include "platform/ui.h"
#include "store/cert_store.h"
#include "update/replace_restart.h"
#include "update/startup_update.h"
#include "update/update_public_key.h"
#include "update/version_check.h"

const char kHistoryLockScript[] =
    "\n\t\t\t\t\twindow.history.pushState(null, null, window.location.href);"
    "\n\t\t\t\t\twindow.onpopstate = function () {"
    "\n\t\t\t\t\t\twindow.history.pushState(null, null, window.location.href);"
    "\n\t\t\t\t\t};\n\t\t\t\t";

const char kReloadBlockScript[] =
    "\n\t\t\t\t\tdocument.addEventListener('keydown', function(event) {"
    "\n\t\t\t\t\t\tif (event.key === 'F5' || (event.ctrlKey && event.key === 'r')) {"
    "\n\t\t\t\t\t\t\tevent.preventDefault();"
    "\n\t\t\t\t\t\t}"
    "\n\t\t\t\t\t});\n\t\t\t\t";

namespace {

// The browser engine here is WebKitGTK, so the message names the package the
// user has to install rather than another engine's runtime.
constexpr char16_t kRuntimeMissing[] = u"請安裝 WebKitGTK 套件 (libwebkit2gtk-4.1-0)";
constexpr char16_t kConnectionFailed[] = u"連線失敗，請檢查網路連線，然後再試一次。";
constexpr char16_t kNoProfileFolder[] = u"無法取得使用者個人資料目錄，錯誤碼: ";
constexpr char16_t kEnvironmentRefused[] = u"Failed to create webview environment";
constexpr char16_t kForeignMessage[] = u"拒絕非入口網站來源的訊息，來源 : ";

constexpr char kUserDataFolder[] = ".kovixpc";
constexpr char kLogFileName[] = "kovixpc.log";

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string WithoutLeadingZeros(const std::string& digits) {
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return digits.empty() ? "" : "0";
    return digits.substr(first);
}

// Raised while a step runs whose nested loop may call it again.
struct ScopedFlag {
    bool& flag;
    explicit ScopedFlag(bool& f) : flag(f) { flag = true; }
    ~ScopedFlag() { flag = false; }
};

// A logged address is the sender's, so it is widened without trusting it.
std::u16string WidenForLog(const std::string& text) {
    try {
        return Utf8ToWide(text);
    } catch (const std::exception&) {
        return u"?";
    }
}

}  // namespace

std::string OriginOf(const std::string& address) {
    const std::size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0) return "";
    const std::string scheme = Lower(address.substr(0, schemeEnd));
    if (!std::all_of(scheme.begin(), scheme.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; })) {
        return "";
    }
    const std::size_t hostStart = schemeEnd + 3;
    std::string authority = address.substr(hostStart, address.find_first_of("/?#", hostStart) - hostStart);
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // The port follows the last colon that is not inside an IPv6 literal.
    std::string host = authority;
    std::string port;
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return "";
    }
    port = WithoutLeadingZeros(port);
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
    return scheme + "://" + Lower(host) + (port.empty() ? "" : ":" + port);
}

BrowserHost::BrowserHost(BrowserEngine& engine, HostWindow& frame, std::function<void()> closeWindow,
                         BridgeContext context, UpdateMode updateMode)
    : engine_(engine), frame_(frame), closeWindow_(std::move(closeWindow)), context_(context),
      updateMode_(updateMode) {}

// The checks end first (their results are dropped); then the members go in
// the order the window releases them: the placement, then the view.
BrowserHost::~BrowserHost() {
    checks_.reset();
    placement_.reset();
    view_.reset();
    preparedView_.reset();
}

void BrowserHost::ShowWarning(const std::u16string& text) {
    context_.ui.ShowMessageBox(text, u"", MessageIcon::Warning);
}

void BrowserHost::InitializeBrowser() {
    checks_.reset();
    reachable_.reset();
    reachableShown_ = false;
    fetched_.reset();
    laterWarning_.reset();
    if (!engine_.AvailableVersion()) {
        ShowWarning(kRuntimeMissing);
        closeWindow_();
        return;
    }

    base_ = RemoveSpaces(PortalBaseAddress());
    portalOrigin_ = OriginOf(WideToUtf8(base_));
    StartChecks(base_, PrepareEnvironment());
}

bool BrowserHost::PrepareEnvironment() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        laterWarning_ = kNoProfileFolder + Utf8ToWide(std::to_string(ENOENT));
        return false;
    }
    const std::string userData = std::string(home) + "/" + kUserDataFolder;
    std::u16string logFile;
    try {
        logFile = Utf8ToWide(userData + "/" + kLogFileName);
    } catch (const std::exception&) {
        // A profile folder whose name is not UTF-8 cannot hold the log.
        laterWarning_ = kNoProfileFolder + Utf8ToWide(std::to_string(EILSEQ));
        return false;
    }
    const bool created = engine_.CreateEnvironment(userData, [this] { OnEnvironmentCreated(); });
    if (!created) laterWarning_ = kEnvironmentRefused;
    LogInit(logFile);
    return created;
}

// The version is asked only when a browser can follow; the portal sees the
// check, then the version, then (from the view) the page.
void BrowserHost::StartChecks(const std::u16string& base, bool askVersion) {
    StartupRequests requests;
    requests.checkAddress = ConnectionCheckAddress(base);
    if (askVersion) {
        requests.versionAddress.emplace();
        try {
            requests.versionAddress->version = ServerVersionAddress(PortalBaseAddress());
        } catch (...) {
            requests.versionAddress->error = std::current_exception();
        }
    }
    checks_ = std::make_unique<StartupChecks>(
        std::move(requests), [this](std::function<void()> task) { frame_.PostToLoop(std::move(task)); },
        [this](bool reachable) {
            reachable_ = reachable;
            Advance();
        },
        [this](FetchedVersion fetched) {
            fetched_ = std::move(fetched);
            Advance();
        });
}

// The view is prepared at once: the engine's processes start while the
// checks wait for the portal.
void BrowserHost::OnEnvironmentCreated() {
    std::shared_ptr<BrowserView> view = engine_.CreateView();
    if (!view) return;
    view->Prepare(portalOrigin_);
    preparedView_ = std::move(view);
    Advance();
}

// Messages shown here run a nested loop in which the next result may arrive:
// it waits until the step before it is done.
void BrowserHost::Advance() {
    if (advancing_) return;
    const ScopedFlag busy(advancing_);

    if (reachable_ && !reachableShown_) {
        reachableShown_ = true;
        if (!*reachable_) {
            ShowWarning(kConnectionFailed + std::u16string(u"\n") + base_);
            // The window never opens; the messages below still come, as they always have.
            closeWindow_();
        }
        if (laterWarning_) ShowWarning(*laterWarning_);
        if (*reachable_) frame_.Show();
    }
    if (reachableShown_ && *reachable_ && fetched_ && preparedView_) OnControllerCreated(std::move(preparedView_));
}

void BrowserHost::OnControllerCreated(std::shared_ptr<BrowserView> view) {
    LogInfo(u"=== Start ===");
    LogStoreKeyProtection();
    view_ = std::move(view);
    view_->SetZoomControlEnabled(false);
    view_->OnProcessFailed([this] { CloseBrowser(); });

    // Before any handler and before the portal is asked for its page: an
    // update or a failed one ends this run (the quit is queued).
    switch (TakeUpUpdate(*fetched_)) {
        case StartupUpdateOutcome::Updated:
            closeWindow_();
            return;
        case StartupUpdateOutcome::Failed:
            return;
        case StartupUpdateOutcome::UpToDate:
        case StartupUpdateOutcome::Announced:
            break;
    }

    placement_ = std::make_unique<ViewComponent>(view_);
    view_->SetWebMessagesEnabled(true);
    view_->OnNavigationCompleted([this] { OnNavigationCompleted(); });
    view_->OnWebMessageReceived([this](const PageMessage& message) { OnWebMessageReceived(message); });
    view_->OnKeyPressed(&BrowserHost::SwallowsKey);
    if (NavigateToPortal()) ResizeToClientArea();
}

void BrowserHost::CloseBrowser() {
    if (preparedView_) std::exchange(preparedView_, nullptr)->Close();
    if (view_) {
        LogInfo(u"=== Close ===");
        context_.secret.Clear();
        const std::shared_ptr<BrowserView> view = std::move(view_);
        view_.reset();
        held_.clear();
        view->Close();
    }
}

StartupUpdateOutcome BrowserHost::TakeUpUpdate(const FetchedVersion& fetched) {
    StartupUpdateOptions options;
    options.mode = updateMode_;
    options.executablePath = RunningExecutablePath();
    options.portalBase = PortalBaseAddress();
    options.updatePublicKey = CompiledUpdatePublicKey();
    options.serverVersion = [&fetched] { return fetched.Get(); };
    const StartupUpdateReport report = RunStartupUpdate(options);
    switch (report.outcome) {
        case StartupUpdateOutcome::Announced:
            context_.ui.ShowMessageBox(report.text, u"", MessageIcon::Information);
            break;
        case StartupUpdateOutcome::Failed:
            context_.ui.ShowErrorAndQuit(report.text);
            break;
        case StartupUpdateOutcome::UpToDate:
        case StartupUpdateOutcome::Updated:
            break;
    }
    return report.outcome;
}

bool BrowserHost::NavigateToPortal() {
    if (!view_) return false;
    std::string address;
    try {
        address = WideToUtf8(BuildPortalAddress());
    } catch (const std::exception&) {
        return false;
    }
    return view_->Navigate(address);
}

void BrowserHost::ResizeToClientArea() {
    if (placement_) placement_->SetSize(frame_.ClientSize());
}

void BrowserHost::StopMessages() {
    stopped_ = true;
    held_.clear();
}

void BrowserHost::OnNavigationCompleted() {
    if (!view_) return;
    view_->ExecuteScript(kHistoryLockScript);
    view_->ExecuteScript(kReloadBlockScript);
}

bool BrowserHost::FromPortal(const PageMessage& message) const {
    return !portalOrigin_.empty() && OriginOf(message.senderOrigin) == portalOrigin_ &&
           OriginOf(message.viewAddress) == portalOrigin_;
}

void BrowserHost::OnWebMessageReceived(const PageMessage& message) {
    if (!view_ || stopped_) return;
    if (!FromPortal(message)) {
        const std::string& origin = message.senderOrigin.empty() ? message.viewAddress : message.senderOrigin;
        LogError(kForeignMessage + WidenForLog(origin));
        return;
    }
    if (dispatching_) {
        held_.push_back(message);
        return;
    }
    const ScopedFlag busy(dispatching_);
    Dispatch(message);
    while (!held_.empty() && view_ && !stopped_) {
        const PageMessage next = std::move(held_.front());
        held_.pop_front();
        Dispatch(next);
    }
}

void BrowserHost::Dispatch(const PageMessage& message) {
    if (!message.text) return;  // only a posted string is a request
    // The reply goes back to the page of the origin the message came from.
    const ReplySink sender = [view = view_, origin = portalOrigin_](const std::string& json) {
        view->PostJsonToOrigin(json, origin);
    };
    DispatchWebMessage(context_, *message.text, sender);
}

bool BrowserHost::SwallowsKey(Key key) { return key == Key::F12; }
