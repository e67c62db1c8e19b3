/*
 * Sends the bridge's window requests to the window given to InstallClientWindow, or, until one is
 * installed, to a fallback that ignores navigation and ends the process with status 0 on close.
 */
#include "platform/client_window.h"

#include <cstdio>
#include <cstdlib>

namespace {

class NoWindow : public ClientWindow {
public:
    void NavigateToPortal() override {}
    void CloseWindow() override {
        std::fflush(stdout);
        std::exit(0);
    }
};

NoWindow noWindow;
ClientWindow* installedWindow = nullptr;

}  // namespace

ClientWindow& CurrentClientWindow() { return installedWindow ? *installedWindow : noWindow; }

// The pointer is not owned; passing nullptr brings the fallback back.
void InstallClientWindow(ClientWindow* window) { installedWindow = window; }
