// kovixpc: the certificate portal client on GTK.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "app/client_main.h"
#include "host/main_window.h"
#include "platform/gtk/gtk_host_window.h"
#include "platform/gtk/gtk_ui.h"
#include "platform/gtk/update_mode_setting.h"
#include "platform/gtk/webkit_browser.h"
#include "store/secret_service_keyring.h"

namespace {

// A session that ends (SIGTERM) or Ctrl+C closes the window the normal way,
// so the browser is closed and the session secret cleared.
gboolean QuitOnSignal(gpointer application) {
    static_cast<Application*>(application)->Quit();
    return G_SOURCE_CONTINUE;
}

class GtkDesktop : public Desktop {
public:
    Ui* OpenStdioUi(int& argc, char**& argv) override {
        static StdioGtkUi ui;
        return gtk_init_check(&argc, &argv) ? &ui : nullptr;
    }

    int RunWindow(int& argc, char**& argv, SessionSecret& secret, UserStores& stores) override {
        // Also the window's application id on Wayland, where the desktop finds the
        // window's icon through the desktop entry of that name (kovixpc.desktop).
        g_set_prgname("kovixpc");
        if (!gtk_init_check(&argc, &argv)) {
            std::fprintf(stderr, "kovixpc: cannot open the display\n");
            return 1;
        }
        static GtkUi ui;
        GtkHostWindow frame(ui);
        ui.SetParentWindow(frame.Window());
        WebKitEngine engine(frame.ClientArea());
        Application application(frame, engine, ui, secret, stores, BuiltUpdateMode());
        ui.SetQuitHandler([&application] { application.Quit(); });
        g_unix_signal_add(SIGTERM, &QuitOnSignal, &application);
        g_unix_signal_add(SIGINT, &QuitOnSignal, &application);
        application.Run();
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The certificate store keeps its master keys in the login keyring when there is one.
    static SecretServiceKeyring keyring;
    InstallStoreKeyring(&keyring);
    GtkDesktop desktop;
    return RunClient(argc, argv, desktop);
}
