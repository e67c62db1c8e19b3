#pragma once
// The main window on GTK: a top-level window whose client area is a
// GtkLayout, so that the browser inside it can be placed and sized freely
// without the window's own size following it.
#include <gtk/gtk.h>

#include "platform/browser.h"

class GtkUi;

class GtkHostWindow : public HostWindow {
public:
    explicit GtkHostWindow(GtkUi& ui);
    ~GtkHostWindow() override;
    GtkHostWindow(const GtkHostWindow&) = delete;
    GtkHostWindow& operator=(const GtkHostWindow&) = delete;

    GtkWindow* Window() const { return GTK_WINDOW(window_); }
    GtkLayout* ClientArea() const { return GTK_LAYOUT(clientArea_); }

    void SetHandlers(std::function<void()> onSize, std::function<void()> onClose) override;
    void SetTitle(const std::string& title) override;
    void SetSize(int width, int height) override;
    void SetMinimumSize(int width, int height) override;
    void SetIcon() override;
    ViewSize ClientSize() const override;
    void Show() override;
    void RunModalLoop() override;
    void PostToLoop(std::function<void()> task) override;
    void EndModalLoop() override;
    void Destroy() override;

private:
    static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
    static void OnClientAreaAllocated(GtkWidget*, GdkRectangle* allocation, gpointer self);
    static gboolean RunPosted(gpointer task);

    GtkUi& ui_;
    GtkWidget* window_;
    GtkWidget* clientArea_;
    std::function<void()> onSize_;
    std::function<void()> onClose_;
    int clientWidth_ = 0;
    int clientHeight_ = 0;
    bool loopRunning_ = false;
    bool destroyed_ = false;
};
