// kovixpc: the certificate portal client.
//   kovixpc                 the window with the portal
//   kovixpc --version       prints the product version
//   kovixpc --bridge-stdio  the bridge without a window: a request per input line
#include <cstdio>
#include <cstring>
#include <iostream>

#include "bridge/session_secret.h"
#include "infra/diagnostics.h"
#include "infra/logger.h"
#include "platform/gtk/gtk_ui.h"
#include "platform/stdio_bridge.h"
#include "update/current_version.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", CurrentVersion().c_str());
        return 0;
    }
    try {
        TheSessionSecret();  // key and nonce are drawn before anything else runs
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "--bridge-stdio") == 0) {
        SendDiagnosticsToStandardError();
        LogInit(DefaultLogFilePath());
        // With a display, dialogs and message boxes are shown; without one they end as cancelled.
        static StdioGtkUi ui;
        if (gtk_init_check(&argc, &argv)) InstallUi(&ui);
        return RunStdioBridge(std::cin, std::cout);
    }
    std::fprintf(stderr, "usage: kovixpc --version | --bridge-stdio\n");
    return 2;
}
