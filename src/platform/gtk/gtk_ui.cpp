// Message boxes and the last-resort error box on GTK.
#include "platform/gtk/gtk_ui.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/standard_error_ui.h"
#include "infra/encodings.h"

namespace {

// The caption of a box that names none.
constexpr char kProgramName[] = "kovixpc";

GtkMessageType MessageTypeOf(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Error: return GTK_MESSAGE_ERROR;
        case MessageIcon::Warning: return GTK_MESSAGE_WARNING;
        case MessageIcon::Information: return GTK_MESSAGE_INFO;
        case MessageIcon::None: break;
    }
    return GTK_MESSAGE_OTHER;
}

}  // namespace

// The innermost dialog is the back of open_, because each OpenDialog pushes when it is made and
// pops when it goes, in stack order; with none open, boxes go to parent_, which may be null.
GtkWindow* GtkUi::Owner() const { return open_.empty() ? parent_ : GTK_WINDOW(open_.back()); }

GtkUi::OpenDialog::OpenDialog(GtkUi& ui, GtkWidget* dialog) : ui_(ui) { ui_.open_.push_back(dialog); }

// pop_back removes this dialog only because OpenDialog objects end in the reverse order of their
// making.
GtkUi::OpenDialog::~OpenDialog() { ui_.open_.pop_back(); }

int GtkUi::RunModal(GtkWidget* dialog) {
    // Once CloseOpenDialogs has run, no new dialog starts and the caller gets a cancel.
    if (closing_) return GTK_RESPONSE_DELETE_EVENT;
    // The path dialog stays open (and the owner) between its runs.
    std::optional<OpenDialog> open;
    // A dialog already innermost on the list, such as the path dialog run again, is not pushed a
    // second time; any other dialog is held on the list only for this run.
    if (open_.empty() || open_.back() != dialog) open.emplace(*this, dialog);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    // A response that arrives after closing began, even OK, is reported as a cancel.
    return closing_ ? GTK_RESPONSE_DELETE_EVENT : response;
}

void GtkUi::CloseOpenDialogs() {
    closing_ = true;
    // Each response ends the matching gtk_dialog_run; the list shrinks only as each RunModal
    // returns.
    for (GtkWidget* dialog : open_) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
}

void GtkUi::ShowMessageBox(const std::u16string& text, const std::u16string& caption, MessageIcon icon) {
    std::string shown = WideToUtf8(text);
    // The texts end with a line feed; a label would show it as an empty line.
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    const std::unique_ptr<GtkWidget, WidgetDestroy> box(
        gtk_message_dialog_new(Owner(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               MessageTypeOf(icon), GTK_BUTTONS_NONE, "%s", shown.c_str()));
    gtk_dialog_add_button(GTK_DIALOG(box.get()), "確定", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box.get()), GTK_RESPONSE_OK);
    // The converted caption lives until the end of this statement, so its c_str stays valid during
    // the call.
    gtk_window_set_title(GTK_WINDOW(box.get()), caption.empty() ? kProgramName : WideToUtf8(caption).c_str());
    gtk_window_set_keep_above(GTK_WINDOW(box.get()), TRUE);
    RunModal(box.get());
}

void GtkUi::ShowErrorAndQuit(const std::u16string& text) {
    ShowMessageBox(text, u"錯誤", MessageIcon::Error);
    // The quit is queued, so it runs from the main loop after the current handler returns.
    g_idle_add(&GtkUi::QueuedQuit, this);
}

gboolean GtkUi::QueuedQuit(gpointer self) {
    GtkUi& ui = *static_cast<GtkUi*>(self);
    // The handler comes first, then leaving the innermost gtk_main, and only with neither the
    // process ends with status 1.
    if (ui.quit_) {
        ui.quit_();
    } else if (gtk_main_level() > 0) {
        gtk_main_quit();
    } else {
        std::exit(1);
    }
    return G_SOURCE_REMOVE;
}

void StdioGtkUi::ShowErrorAndQuit(const std::u16string& text) { ExitWithErrorText(text); }

void StdioGtkUi::ShowMessageBox(const std::u16string& text, const std::u16string& caption, MessageIcon icon) {
    const std::string utf8 = WideToUtf8(text);
    // A line feed is added only when the text lacks one; an empty text writes a lone line feed.
    std::fprintf(stderr, "%s%s", utf8.c_str(), !utf8.empty() && utf8.back() == '\n' ? "" : "\n");
    std::fflush(stderr);
    GtkUi::ShowMessageBox(text, caption, icon);
}
