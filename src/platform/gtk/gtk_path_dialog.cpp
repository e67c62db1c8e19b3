// The certificate path dialog and its pickers on GTK: the window shows the
// AccessPfxDlg model and hands it the Browse and OK clicks.
#include <memory>

#include "infra/encodings.h"
#include "platform/access_pfx_dlg.h"
#include "platform/gtk/gtk_ui.h"

namespace {

using WidgetPtr = std::unique_ptr<GtkWidget, WidgetDestroy>;
using GText = std::unique_ptr<gchar, GFreeDelete>;

// The Browse button ends one run of the dialog with this response; the loop
// then opens the picker and runs the dialog again.
constexpr int kBrowseResponse = 2000;
// Gap between the OK button and the lower right corner.
constexpr int kCornerGap = 20;
// Pickers open at this size; without it they may open larger than the screen.
constexpr int kPickerWidth = 720;
constexpr int kPickerHeight = 480;

void RespondBrowse(GtkButton*, gpointer dialog) { gtk_dialog_response(GTK_DIALOG(dialog), kBrowseResponse); }
void RespondOk(GtkButton*, gpointer dialog) { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK); }

std::u16string FieldText(GtkTextView* field) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(field);
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    const GText text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
    return Utf8ToWide(text ? text.get() : "");
}

void SetFieldText(GtkTextView* field, const std::u16string& text) {
    const std::string utf8 = WideToUtf8(text);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(field), utf8.c_str(), static_cast<gint>(utf8.size()));
}

// Where the folder picker opens: the desktop folder, else the home folder.
void StartAtDesktop(GtkFileChooser* chooser) {
    const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    const char* start = desktop && g_file_test(desktop, G_FILE_TEST_IS_DIR) ? desktop : g_get_home_dir();
    if (start) gtk_file_chooser_set_current_folder(chooser, start);
}

std::string ChosenFileName(GtkFileChooser* chooser) {
    const GText name(gtk_file_chooser_get_filename(chooser));
    return name ? std::string(name.get()) : std::string();  // a place without a file name gives ""
}

}  // namespace

bool GtkUi::RunPathDialog(AccessPfxDlg& model) {
    const WidgetPtr window(gtk_dialog_new());
    GtkWidget* dialog = window.get();
    gtk_window_set_title(GTK_WINDOW(dialog), WideToUtf8(model.Title()).c_str());
    if (GtkWindow* owner = Owner()) gtk_window_set_transient_for(GTK_WINDOW(dialog), owner);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    // Without the close box only Escape cancels.
    gtk_window_set_deletable(GTK_WINDOW(dialog), model.keepSystemMenu);

    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
    gtk_widget_set_margin_start(grid, 12);
    gtk_widget_set_margin_top(grid, 12);
    gtk_widget_set_margin_end(grid, kCornerGap);
    gtk_widget_set_margin_bottom(grid, kCornerGap);

    GtkWidget* prompt = gtk_label_new(WideToUtf8(model.Prompt()).c_str());
    gtk_label_set_xalign(GTK_LABEL(prompt), 0.0f);
    gtk_widget_set_hexpand(prompt, TRUE);
    gtk_grid_attach(GTK_GRID(grid), prompt, 0, 0, 1, 1);

    GtkWidget* browse = gtk_button_new_with_label("瀏覽");
    gtk_widget_set_size_request(browse, 88, -1);
    g_signal_connect(browse, "clicked", G_CALLBACK(RespondBrowse), dialog);
    gtk_grid_attach(GTK_GRID(grid), browse, 1, 0, 1, 1);

    // Read-only, several lines high, scrolling sideways for a long path.
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_size_request(scroller, 320, 56);
    GtkWidget* field = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(field), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(field), GTK_WRAP_NONE);
    gtk_container_add(GTK_CONTAINER(scroller), field);
    gtk_grid_attach(GTK_GRID(grid), scroller, 0, 1, 2, 1);

    GtkWidget* ok = gtk_button_new_with_label("確定");
    gtk_widget_set_size_request(ok, 88, -1);
    gtk_widget_set_halign(ok, GTK_ALIGN_END);
    gtk_widget_set_margin_top(ok, 6);
    g_signal_connect(ok, "clicked", G_CALLBACK(RespondOk), dialog);
    gtk_grid_attach(GTK_GRID(grid), ok, 1, 2, 1, 1);

    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
    gtk_widget_set_can_default(ok, TRUE);
    gtk_widget_grab_default(ok);
    gtk_widget_grab_focus(ok);

    SetFieldText(GTK_TEXT_VIEW(field), model.InitialFieldText());
    gtk_widget_show_all(dialog);

    // Between runs (Browse, a refused OK) the dialog still owns the picker and
    // the message box: they must stay above it, and it is kept above the page.
    const OpenDialog open(*this, dialog);
    for (;;) {
        const int response = RunModal(dialog);
        if (response == kBrowseResponse) {
            std::u16string text;
            if (model.Browse(*this, text)) SetFieldText(GTK_TEXT_VIEW(field), text);
        } else if (response == GTK_RESPONSE_OK) {
            const std::u16string message = model.Validate(FieldText(GTK_TEXT_VIEW(field)));
            if (message.empty()) return true;
            ShowMessageBox(message, u"", MessageIcon::None);
        } else {
            return false;  // Escape, the close box, or the program closing
        }
    }
}

std::optional<std::string> GtkUi::PickFolder(bool mustChoose) {
    const WidgetPtr picker(
        mustChoose ? gtk_file_chooser_dialog_new(WideToUtf8(kFolderPickerTitle).c_str(), Owner(),
                                                 GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "確定", GTK_RESPONSE_ACCEPT,
                                                 nullptr)
                   : gtk_file_chooser_dialog_new(WideToUtf8(kFolderPickerTitle).c_str(), Owner(),
                                                 GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消", GTK_RESPONSE_CANCEL,
                                                 "確定", GTK_RESPONSE_ACCEPT, nullptr));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(picker.get());
    gtk_window_set_modal(GTK_WINDOW(picker.get()), TRUE);
    gtk_window_set_deletable(GTK_WINDOW(picker.get()), !mustChoose);
    gtk_window_set_default_size(GTK_WINDOW(picker.get()), kPickerWidth, kPickerHeight);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    StartAtDesktop(chooser);
    for (;;) {
        const int response = RunModal(picker.get());
        if (response == GTK_RESPONSE_ACCEPT) return ChosenFileName(chooser);
        // A picker that must answer ignores Escape; only closing the program ends it.
        if (!mustChoose || closing_) return std::nullopt;
    }
}

std::optional<std::string> GtkUi::PickFile() {
    const WidgetPtr picker(gtk_file_chooser_dialog_new("開啟", Owner(), GTK_FILE_CHOOSER_ACTION_OPEN, "取消",
                                                       GTK_RESPONSE_CANCEL, "開啟", GTK_RESPONSE_ACCEPT, nullptr));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(picker.get());
    gtk_window_set_modal(GTK_WINDOW(picker.get()), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(picker.get()), kPickerWidth, kPickerHeight);
    GtkFileFilter* pfx = gtk_file_filter_new();
    gtk_file_filter_set_name(pfx, "PFX Files (*.pfx)");
    gtk_file_filter_add_pattern(pfx, "*.[pP][fF][xX]");
    gtk_file_chooser_add_filter(chooser, pfx);  // the chooser takes the floating filters
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, "所有檔案 (*.*)");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(chooser, all);
    gtk_file_chooser_set_filter(chooser, pfx);
    if (RunModal(picker.get()) != GTK_RESPONSE_ACCEPT) return std::nullopt;
    return ChosenFileName(chooser);
}
