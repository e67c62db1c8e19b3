#pragma once
// The UI on GTK 3: message boxes, the last-resort error box, the certificate
// path dialog and its folder and file pickers. Every dialog is modal and runs
// in a nested main loop (gtk_dialog_run), so the caller gets its answer as a
// return value.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui.h"

class GtkUi : public Ui {
public:
    // Boxes and dialogs are owned by this window (none: they stand alone).
    void SetParentWindow(GtkWindow* parent) { parent_ = parent; }
    // What ShowErrorAndQuit queues on the main loop after its box; without
    // one, the main loop is left (or the process ends when none runs).
    void SetQuitHandler(std::function<void()> quit) { quit_ = std::move(quit); }
    // Ends every open dialog and picker as cancelled. gtk_main_quit does not
    // end a running gtk_dialog_run, so the window calls this when it closes.
    void CloseOpenDialogs();

    void ShowErrorAndQuit(const std::u16string& text) override;
    void ShowMessageBox(const std::u16string& text, const std::u16string& caption, MessageIcon icon) override;
    bool RunPathDialog(AccessPfxDlg& dialog) override;
    std::optional<std::string> PickFolder(bool mustChoose) override;
    std::optional<std::string> PickFile() override;

protected:
    // The window that owns the next dialog: the innermost open one, else the parent.
    GtkWindow* Owner() const;
    // gtk_dialog_run, with the dialog known to CloseOpenDialogs while it runs.
    int RunModal(GtkWidget* dialog);
    // Keeps a dialog on the list of open ones (and so the owner of the next
    // box or picker) for its lifetime, also while it is not running.
    class OpenDialog {
    public:
        OpenDialog(GtkUi& ui, GtkWidget* dialog);
        ~OpenDialog();
        OpenDialog(const OpenDialog&) = delete;
        OpenDialog& operator=(const OpenDialog&) = delete;

    private:
        GtkUi& ui_;
    };

private:
    static gboolean QueuedQuit(gpointer self);

    GtkWindow* parent_ = nullptr;
    std::function<void()> quit_;
    std::vector<GtkWidget*> open_;
    bool closing_ = false;
};

// The UI of `kovixpc --bridge-stdio` when a display exists: dialogs and boxes
// are shown; each box's text is also written to standard error, the mode's
// diagnostic channel; ShowErrorAndQuit is as without a display (text on
// standard error, status 1), since no main loop runs to quit.
class StdioGtkUi : public GtkUi {
public:
    void ShowErrorAndQuit(const std::u16string& text) override;
    void ShowMessageBox(const std::u16string& text, const std::u16string& caption, MessageIcon icon) override;
};

// Owning holders for what GTK and GLib hand out.
// A destroyed window leaves the screen at once: the stdio bridge runs no main
// loop between requests that would send the request to the display server.
struct WidgetDestroy {
    void operator()(GtkWidget* widget) const {
        gtk_widget_destroy(widget);
        if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
    }
};
struct GFreeDelete {
    void operator()(gchar* text) const { g_free(text); }
};
