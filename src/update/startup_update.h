#pragma once
// The start-up version check: when the portal publishes a newer version, the
// new executable is downloaded, swapped in and started.
#include <string>

#include "update/http_client.h"
#include "update/replace_restart.h"

struct StartupUpdateOptions {
    // The running executable, a system path.
    std::string executablePath;
    // Folder of "kovixpc.dl" and "kovixpc.tmp" (narrow path); "" means the
    // process's current folder.
    std::string currentFolder;
    // The portal base address, not yet space-cleaned.
    std::u16string portalBase;
    HttpClientTimeouts timeouts;
    DeleteRetryPolicy deleteRetry;
};

enum class StartupUpdateOutcome {
    UpToDate,  // nothing changed; the start-up goes on
    Updated,   // the new executable runs; the caller must end this process
    Failed,    // the error was logged and shown with ShowErrorAndQuit
};

// With the running executable, the current folder and the configured portal base.
StartupUpdateOutcome RunStartupUpdate();
StartupUpdateOutcome RunStartupUpdate(const StartupUpdateOptions& options);
