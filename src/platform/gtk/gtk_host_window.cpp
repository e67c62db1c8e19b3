/*
 * Implements HostWindow on GTK 3: the constructor builds the top-level window with a GtkLayout as
 * its only child and wires its delete and size signals to static handlers that get this object as
 * user data. Layout size changes are cached and reported through onSize_, close requests through
 * onClose_, and the window itself stays. RunModalLoop records while gtk_main runs, so EndModalLoop
 * quits only then, after closing open dialogs through the GtkUi. Posted tasks travel through the
 * GLib idle queue as heap-held functions.
 */
#include "platform/gtk/gtk_host_window.h"

#include <string>
#include <utility>

#include "infra/encodings.h"
#include "platform/gtk/gtk_ui.h"
#include "platform/gtk/webkit_browser.h"

extern "C" GResource* kovixpc_icons_get_resource(void);

GtkHostWindow::GtkHostWindow(GtkUi& ui)
    : ui_(ui), window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)), clientArea_(gtk_layout_new(nullptr, nullptr)) {
    // Takes a reference of its own, so window_ stays a valid pointer after Destroy until the
    // destructor releases it.
    g_object_ref_sink(window_);
    gtk_window_set_role(GTK_WINDOW(window_), "kovixpc-main");
    gtk_container_add(GTK_CONTAINER(window_), clientArea_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkHostWindow::OnDeleteEvent), this);
    g_signal_connect(clientArea_, "size-allocate", G_CALLBACK(&GtkHostWindow::OnClientAreaAllocated), this);
}

GtkHostWindow::~GtkHostWindow() {
    Destroy();
    g_object_unref(window_);
}

void GtkHostWindow::SetHandlers(std::function<void()> onSize, std::function<void()> onClose) {
    onSize_ = std::move(onSize);
    onClose_ = std::move(onClose);
}

void GtkHostWindow::SetTitle(const std::string& title) { gtk_window_set_title(GTK_WINDOW(window_), title.c_str()); }

// Sets the size the window opens with; it does not resize a window that is already shown.
void GtkHostWindow::SetSize(int width, int height) { gtk_window_set_default_size(GTK_WINDOW(window_), width, height); }

void GtkHostWindow::SetMinimumSize(int width, int height) {
    GdkGeometry hints{};
    hints.min_width = width;
    hints.min_height = height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // Without a window manager the hints are not enforced; the client area's
    // own minimum keeps the window from becoming smaller all the same.
    gtk_widget_set_size_request(clientArea_, width, height);
}

void GtkHostWindow::SetIcon() {
    g_resources_register(kovixpc_icons_get_resource());
    GList* icons = nullptr;
    // A size whose resource fails to load is skipped, leaving the list shorter.
    for (const int size : {16, 24, 32, 48, 64, 72, 80, 96, 128, 256}) {
        const std::string path = "/tw/kovixpc/icons/kovixpc-" + std::to_string(size) + ".png";
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) icons = g_list_append(icons, icon);
    }
    // Both calls take their own references to the pixbufs, so the list and its references are
    // released right after.
    gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

// The last size reported by size-allocate; 0×0 until the layout is first allocated.
ViewSize GtkHostWindow::ClientSize() const { return ViewSize{clientWidth_, clientHeight_}; }

void GtkHostWindow::Show() { gtk_widget_show_all(window_); }

void GtkHostWindow::RunModalLoop() {
    loopRunning_ = true;
    gtk_main();
    loopRunning_ = false;
}

// g_idle_add is safe from any thread and wakes the main loop.
void GtkHostWindow::PostToLoop(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &GtkHostWindow::RunPosted, new std::function<void()>(std::move(task)),
                    [](gpointer task) { delete static_cast<std::function<void()>*>(task); });
}

gboolean GtkHostWindow::RunPosted(gpointer task) {
    (*static_cast<std::function<void()>*>(task))();
    // Each task runs once; removing the source then calls the destroy callback given in
    // PostToLoop, which deletes the heap copy.
    return G_SOURCE_REMOVE;
}

void GtkHostWindow::EndModalLoop() {
    // A running gtk_dialog_run would keep the loop from ending.
    ui_.CloseOpenDialogs();
    if (loopRunning_) gtk_main_quit();
}

void GtkHostWindow::Destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    gtk_widget_destroy(window_);
}

// The close box: the window stays until its owner has closed the browser.
gboolean GtkHostWindow::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
    auto& window = *static_cast<GtkHostWindow*>(self);
    if (window.onClose_) window.onClose_();
    // TRUE stops GTK's default handler from destroying the window.
    return TRUE;
}

void GtkHostWindow::OnClientAreaAllocated(GtkWidget*, GdkRectangle* allocation, gpointer self) {
    auto& window = *static_cast<GtkHostWindow*>(self);
    // A repeated allocation of the same size, such as 800×600 twice, calls onSize_ only the first
    // time.
    if (allocation->width == window.clientWidth_ && allocation->height == window.clientHeight_) return;
    window.clientWidth_ = allocation->width;
    window.clientHeight_ = allocation->height;
    if (window.onSize_) window.onSize_();
}
