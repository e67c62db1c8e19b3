#pragma once
// The embedded browser on WebKitGTK: one web context with its website data in
// the user's folder, and the view placed in the main window's client area.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/browser.h"

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

class WebKitEngine : public BrowserEngine {
public:
    // Views are placed in this container (a GtkLayout filling the window).
    explicit WebKitEngine(GtkLayout* clientArea) : clientArea_(clientArea) {}
    ~WebKitEngine() override;

    std::optional<std::string> AvailableVersion() override;
    bool CreateEnvironment(const std::string& userDataFolder, std::function<void()> created) override;
    std::shared_ptr<BrowserView> CreateView() override;

private:
    static gboolean RunCreated(gpointer self);

    GtkLayout* clientArea_;
    GObjectPtr<WebKitWebContext> context_;
    std::function<void()> created_;
    guint createdSource_ = 0;
};
