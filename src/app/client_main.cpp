/*
 * Reads the command line and picks one of three runs: print the version, run the bridge over
 * standard input and output, or open the window with the portal. Both the bridge and the window
 * get the same session secret and one HomeUserStores, and the secret is made before either starts.
 * Failing to make the secret ends with status 1, and an unknown argument ends with the usage text
 * and status 2.
 */
#include "app/client_main.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>

#include "app/standard_error_ui.h"
#include "app/stdio_bridge.h"
#include "bridge/session_secret.h"
#include "certificates/store_access.h"
#include "core/current_version.h"
#include "infra/diagnostics.h"
#include "infra/logger.h"
#include "store/cert_store.h"

int RunClient(int argc, char** argv, Desktop& desktop) {
    // Only argv[1] is checked, and it is checked before the secret is made, so --version works
    // even when the secret cannot be made; any later arguments are ignored.
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", CurrentVersion().c_str());
        return 0;
    }
    std::unique_ptr<SessionSecret> secret;
    try {
        secret = std::make_unique<SessionSecret>();  // key and nonce are drawn before anything else runs
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    HomeUserStores stores;
    if (argc > 1 && std::strcmp(argv[1], "--bridge-stdio") == 0) {
        SendDiagnosticsToStandardError();
        LogInit(DefaultLogFilePath());
        LogStoreKeyProtection();
        // With a display, dialogs and message boxes are shown; without one they end as cancelled.
        static StandardErrorUi noDisplay;
        Ui* ui = desktop.OpenStdioUi(argc, argv);
        return RunStdioBridge(*secret, stores, ui ? *ui : noDisplay, std::cin, std::cout);
    }
    if (argc > 1) {
        std::fprintf(stderr, "usage: kovixpc [--version | --bridge-stdio]\n");
        return 2;
    }
    return desktop.RunWindow(argc, argv, *secret, stores);
}
