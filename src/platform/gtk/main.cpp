// kovixpc: the certificate portal client.
//   kovixpc                 the window with the portal
//   kovixpc --version       prints the product version
//   kovixpc --bridge-stdio  the bridge without a window: a request per input line
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "bridge/session_secret.h"
#include "host/main_window.h"
#include "infra/diagnostics.h"
#include "infra/logger.h"
#include "platform/gtk/gtk_host_window.h"
#include "platform/gtk/gtk_ui.h"
#include "platform/gtk/webkit_browser.h"
#include "platform/stdio_bridge.h"
#include "platform/gtk/update_mode_setting.h"
#include "store/cert_store.h"
#include "store/secret_service_keyring.h"
#include "update/current_version.h"

namespace {

// A session that ends (SIGTERM) or Ctrl+C closes the window the normal way,
// so the browser is closed and the session secret cleared.
gboolean QuitOnSignal(gpointer) {
    QuitMainWindow();
    return G_SOURCE_CONTINUE;
}

// The window with the portal; the process ends when its loop has ended and
// the browser is closed.
int RunWindow(int& argc, char**& argv) {
    // Also the window's application id on Wayland, where the desktop finds the
    // window's icon through the desktop entry of that name (kovixpc.desktop).
    g_set_prgname("kovixpc");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "kovixpc: cannot open the display\n");
        return 1;
    }
    static GtkUi ui;
    InstallUi(&ui);
    GtkHostWindow frame(ui);
    ui.SetParentWindow(frame.Window());
    ui.SetQuitHandler([] { QuitMainWindow(); });
    g_unix_signal_add(SIGTERM, &QuitOnSignal, nullptr);
    g_unix_signal_add(SIGINT, &QuitOnSignal, nullptr);
    WebKitEngine engine(frame.ClientArea());
    CBrelvinApp(frame, engine, BuiltUpdateMode()).InitInstance();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", CurrentVersion().c_str());
        return 0;
    }
    // The certificate store keeps its master keys in the login keyring when there is one.
    static SecretServiceKeyring keyring;
    InstallStoreKeyring(&keyring);
    try {
        TheSessionSecret();  // key and nonce are drawn before anything else runs
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "--bridge-stdio") == 0) {
        SendDiagnosticsToStandardError();
        LogInit(DefaultLogFilePath());
        LogStoreKeyProtection();
        // With a display, dialogs and message boxes are shown; without one they end as cancelled.
        static StdioGtkUi ui;
        if (gtk_init_check(&argc, &argv)) InstallUi(&ui);
        return RunStdioBridge(std::cin, std::cout);
    }
    if (argc > 1) {
        std::fprintf(stderr, "usage: kovixpc [--version | --bridge-stdio]\n");
        return 2;
    }
    return RunWindow(argc, argv);
}
