// The browser on WebKitGTK.
#include "platform/gtk/webkit_browser.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "infra/encodings.h"
#include "platform/gtk/page_api.h"

namespace {

// The helper processes WebKit starts: without them no page can be shown.
bool HelperProcessesInstalled() {
    // The folder is WEBKIT_EXEC_PATH when set and not empty, else a webkit2gtk-4.1 folder next to
    // the library holding webkit_get_major_version; for a library at
    // /usr/lib/libwebkit2gtk-4.1.so.0 that gives /usr/lib/webkit2gtk-4.1. A library name without a
    // slash gives rfind npos, and npos + 1 is 0, so the folder becomes the relative
    // webkit2gtk-4.1.
    std::string folder;
    if (const char* execPath = std::getenv("WEBKIT_EXEC_PATH"); execPath && *execPath) {
        folder = execPath;
    } else {
        Dl_info info{};
        // dladdr answers 0 when the address lies in no loaded object.
        if (dladdr(reinterpret_cast<void*>(&webkit_get_major_version), &info) == 0 || !info.dli_fname) return false;
        const std::string library = info.dli_fname;
        folder = library.substr(0, library.rfind('/') + 1) + "webkit2gtk-4.1";
    }
    // Each helper name starts with '/', so the folder is used without a trailing slash; both
    // helpers must exist and be executable for the answer to be true.
    for (const char* helper : {"/WebKitWebProcess", "/WebKitNetworkProcess"}) {
        if (::access((folder + helper).c_str(), X_OK) != 0) return false;
    }
    return true;
}

// Gives "" both for a missing or non-string property and for an empty string, so callers cannot
// tell them apart.
std::string TextProperty(JSCValue* object, const char* name) {
    GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) return "";
    // jsc_value_to_string hands out a new string that is freed with g_free here.
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value.get()), &g_free);
    return text ? std::string(text.get()) : std::string();
}

// Owns one WebKitWebView and its user content manager: the constructor builds both and places the
// view in the client area, the callbacks forward WebKit signals to the handlers the client sets,
// and Close cuts every signal and destroys the widget later; the destructor calls Close, so a view
// dropped without it is still taken down.
class WebKitView : public BrowserView {
public:
    WebKitView(WebKitWebContext* context, GtkLayout* clientArea);
    ~WebKitView() override { Close(); }

    void SetZoomControlEnabled(bool enabled) override;
    void SetWebMessagesEnabled(bool enabled) override { messagesEnabled_ = enabled; }
    void OnProcessFailed(std::function<void()> handler) override { processFailed_ = std::move(handler); }
    void OnNavigationCompleted(std::function<void()> handler) override { navigationCompleted_ = std::move(handler); }
    void OnWebMessageReceived(std::function<void(const PageMessage&)> handler) override {
        messageReceived_ = std::move(handler);
    }
    void OnKeyPressed(std::function<bool(Key)> handler) override { keyPressed_ = std::move(handler); }
    bool Navigate(const std::string& address) override;
    void Prepare(const std::string& nextOrigin) override;
    void ExecuteScript(const std::string& script) override;
    void PostJsonToOrigin(const std::string& json, const std::string& origin) override;
    void SetSize(const ViewSize& size) override;
    void Close() override;

private:
    static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static void OnProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
    static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean DestroyLater(gpointer widget);

    GtkLayout* clientArea_;
    GObjectPtr<WebKitUserContentManager> content_;
    WebKitWebView* view_ = nullptr;  // owned by the client area until Close
    // Messages from the page reach messageReceived_ only while this is true; it starts false.
    bool messagesEnabled_ = false;
    std::function<void()> processFailed_;
    std::function<void()> navigationCompleted_;
    std::function<void(const PageMessage&)> messageReceived_;
    std::function<bool(Key)> keyPressed_;
};

// The scripts and the signal are set up before the handler is registered, and the handler is
// registered in the bridge world only, so messageHandlers.kovixpc exists for the relay and not for
// the page's own scripts.
WebKitView::WebKitView(WebKitWebContext* context, GtkLayout* clientArea)
    : clientArea_(clientArea), content_(webkit_user_content_manager_new()) {
    WebKitUserContentManager* content = content_.get();
    // The unique_ptr objects drop this code's reference to each script when the constructor
    // returns, after the content manager was given them.
    std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)> pageApi(
        webkit_user_script_new(kPageApiScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
        &webkit_user_script_unref);
    std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)> relay(
        webkit_user_script_new_for_world(kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr),
        &webkit_user_script_unref);
    webkit_user_content_manager_add_script(content, pageApi.get());
    webkit_user_content_manager_add_script(content, relay.get());
    // The detailed signal name limits the callback to messages sent to this handler name.
    g_signal_connect(content, (std::string("script-message-received::") + kMessageHandlerName).c_str(),
                     G_CALLBACK(&WebKitView::OnScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kMessageHandlerName, kBridgeWorld);

    // The inspector and the copying of console messages to standard output are both off.
    GObjectPtr<WebKitSettings> settings(webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "enable-write-console-messages-to-stdout", FALSE, nullptr));
    // The new view's floating reference is taken over by gtk_layout_put below, so the client area
    // owns it, as the field says.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                         "settings", settings.get(), nullptr));
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitView::OnLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&WebKitView::OnLoadFailed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebKitView::OnProcessTerminated), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&WebKitView::OnContextMenu), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(&WebKitView::OnKeyPress), this);
    // The view asks for no size until SetSize gives one.
    gtk_widget_set_size_request(GTK_WIDGET(view_), 0, 0);
    gtk_layout_put(clientArea_, GTK_WIDGET(view_), 0, 0);
    gtk_widget_show(GTK_WIDGET(view_));
}

// WebKitGTK offers no zoom gesture or shortcut of its own; the zoom only
// needs to stay at 100 %.
void WebKitView::SetZoomControlEnabled(bool) {
    // The zoom goes back to 1.0 whatever enabled is.
    if (view_) webkit_web_view_set_zoom_level(view_, 1.0);
}

bool WebKitView::Navigate(const std::string& address) {
    // False only once Close has run.
    if (!view_) return false;
    webkit_web_view_load_uri(view_, address.c_str());
    return true;
}

// The empty page starts the web process; the look-up starts the network
// process and its session, which the empty page does not need.
void WebKitView::Prepare(const std::string& nextOrigin) {
    // The host of nextOrigin is looked up ahead; an origin that does not parse or has no host is
    // skipped, and the blank page still loads.
    if (!view_) return;
    webkit_web_view_load_uri(view_, "about:blank");
    std::unique_ptr<GUri, decltype(&g_uri_unref)> origin(g_uri_parse(nextOrigin.c_str(), G_URI_FLAGS_NONE, nullptr),
                                                          &g_uri_unref);
    if (origin && g_uri_get_host(origin.get())) {
        webkit_web_context_prefetch_dns(webkit_web_view_get_context(view_), g_uri_get_host(origin.get()));
    }
}

void WebKitView::ExecuteScript(const std::string& script) {
    if (!view_) return;
    // The script runs in the page's world with no callback, so its result and any error are
    // dropped.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// The bridge world runs the function with reply and origin bound as its parameters; the origin
// check inside drops the reply when the page now has another origin.
void WebKitView::PostJsonToOrigin(const std::string& json, const std::string& origin) {
    if (!view_) return;
    // The reply goes in as an argument, never as script text.
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "reply", "s", json.c_str());
    g_variant_dict_insert(&arguments, "origin", "s", origin.c_str());
    webkit_web_view_call_async_javascript_function(view_, kDeliverReplyFunction, -1, g_variant_dict_end(&arguments),
                                                   kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

void WebKitView::SetSize(const ViewSize& size) {
    if (!view_) return;
    // Negative sizes become 0.
    gtk_widget_set_size_request(GTK_WIDGET(view_), std::max(0, size.width), std::max(0, size.height));
}

// Repeated calls do nothing, since view_ is null after the first.
void WebKitView::Close() {
    if (!view_) return;
    // All handlers with this object as data are cut on both objects, so no later signal reaches
    // this object.
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    g_signal_handlers_disconnect_by_data(view_, this);
    webkit_user_content_manager_unregister_script_message_handler_in_world(content_.get(), kMessageHandlerName,
                                                                            kBridgeWorld);
    // Close may come from one of the view's own signals: the widget goes once it returned.
    webkit_web_view_try_close(view_);
    // Hiding it now takes it off the screen at once; the added reference keeps the widget alive
    // until DestroyLater.
    gtk_widget_hide(GTK_WIDGET(view_));
    g_idle_add(&WebKitView::DestroyLater, g_object_ref(view_));
    // With view_ null, every other method returns at once.
    view_ = nullptr;
}

// Destroying takes the widget out of the client area; the unref drops the reference taken in
// Close.
gboolean WebKitView::DestroyLater(gpointer widget) {
    gtk_widget_destroy(GTK_WIDGET(widget));
    g_object_unref(widget);
    return G_SOURCE_REMOVE;
}

void WebKitView::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto& view = *static_cast<WebKitView*>(self);
    // Only the finished event is reported; it also comes after a failed load and after the blank
    // page of Prepare.
    if (event == WEBKIT_LOAD_FINISHED && view.navigationCompleted_) view.navigationCompleted_();
}

// A failed load still ends with a finished load; WebKit's own error page
// (a second load) is not wanted.
gboolean WebKitView::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) { return TRUE; }

void WebKitView::OnProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    auto& view = *static_cast<WebKitView*>(self);
    // Every termination reason is reported the same way.
    if (view.processFailed_) view.processFailed_();
}

// The default menu offers Back, Reload and the inspector.
gboolean WebKitView::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // TRUE stops any menu from being shown.
    return TRUE;
}

gboolean WebKitView::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto& view = *static_cast<WebKitView*>(self);
    // Without a handler the key goes on to the page.
    if (!view.keyPressed_) return FALSE;
    // Only F12 is told apart from other keys; a true answer stops the key from reaching the page.
    return view.keyPressed_(event->keyval == GDK_KEY_F12 ? Key::F12 : Key::Other) ? TRUE : FALSE;
}

void WebKitView::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto& view = *static_cast<WebKitView*>(self);
    // Messages are dropped after Close, while they are turned off or when no handler is set.
    if (!view.view_ || !view.messagesEnabled_ || !view.messageReceived_) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The relay posts an object with origin, isString and text; anything else is dropped.
    if (!value || !jsc_value_is_object(value)) return;
    PageMessage message;
    // The origin is what the relay read from the document in the bridge world.
    message.senderOrigin = TextProperty(value, "origin");
    if (GObjectPtr<JSCValue> isString(jsc_value_object_get_property(value, "isString"));
        isString && jsc_value_to_boolean(isString.get())) {
        std::string text = TextProperty(value, "text");
        if (!IsUtf8(text)) return;
        message.text = std::move(text);
    }
    const gchar* address = webkit_web_view_get_uri(view.view_);
    // The view's address at the time the message arrives, "" when it has none.
    message.viewAddress = address ? address : "";
    // The handler may close the browser; keep this object alive until it returns.
    const auto handler = view.messageReceived_;
    handler(message);
}

}  // namespace

WebKitEngine::~WebKitEngine() {
    // A pending idle call is removed, so RunCreated never runs on a destroyed engine.
    if (createdSource_ != 0) g_source_remove(createdSource_);
}

std::optional<std::string> WebKitEngine::AvailableVersion() {
    // Nothing when the helpers are missing, else the version as major.minor.micro; 2, 44 and 1
    // give "2.44.1".
    if (!HelperProcessesInstalled()) return std::nullopt;
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

// Website data and cache both go into userDataFolder, and cookies into cookies.sqlite there; the
// web processes run sandboxed. On false, created is never called; on true, it runs from the main
// loop after this returns.
bool WebKitEngine::CreateEnvironment(const std::string& userDataFolder, std::function<void()> created) {
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", userDataFolder.c_str(), "base-cache-directory", userDataFolder.c_str(), nullptr));
    if (!data) return false;
    context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
    if (!context_) return false;
    webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                 (userDataFolder + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    created_ = std::move(created);
    createdSource_ = g_idle_add(&WebKitEngine::RunCreated, this);
    return true;
}

gboolean WebKitEngine::RunCreated(gpointer self) {
    auto& engine = *static_cast<WebKitEngine*>(self);
    // The source id is cleared first, so the destructor does not remove a source that has already
    // run.
    engine.createdSource_ = 0;
    // The callback is moved out, so it runs at most once.
    const auto created = std::move(engine.created_);
    if (created) created();
    return G_SOURCE_REMOVE;
}

std::shared_ptr<BrowserView> WebKitEngine::CreateView() {
    // Null until CreateEnvironment succeeded; each call makes a new view in the same context and
    // client area.
    if (!context_) return nullptr;
    return std::make_shared<WebKitView>(context_.get(), clientArea_);
}
