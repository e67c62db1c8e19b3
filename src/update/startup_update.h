#pragma once
// The start-up version check: when the portal publishes a newer version, the
// new executable is downloaded, verified when the build has an update key,
// swapped in and started, or, in a build whose executable belongs to the
// package manager, the user is told to install the new package.
#include <chrono>
#include <functional>
#include <string>

#include "update/http_client.h"
#include "update/replace_restart.h"

// How a newer version is taken up; the build decides (CMake option
// KOVIXPC_SELF_UPDATE).
enum class UpdateMode {
    ReplaceExecutable,  // download it, swap it in for the running executable, start it
    AnnounceOnly,       // the executable is the package's: say so, change nothing
};

struct StartupUpdateOptions {
    UpdateMode mode = UpdateMode::ReplaceExecutable;
    // The running executable, a system path.
    std::string executablePath;
    // Folder of "kovixpc.dl" and "kovixpc.tmp" (narrow path); "" means the
    // process's current folder.
    std::string currentFolder;
    // The portal base address, not yet space-cleaned.
    std::u16string portalBase;
    HttpClientTimeouts timeouts;
    DeleteRetryPolicy deleteRetry;
    // The Ed25519 public key (PEM) that update files must be signed with; ""
    // installs them unsigned. The client passes the compiled-in key.
    std::string updatePublicKey;
    // Gives the portal's published version (or throws what asking for it
    // threw) when it was asked for beforehand; empty: it is asked here.
    std::function<std::string()> serverVersion;
    // How long a signed update may take to report its version.
    std::chrono::milliseconds versionRunLimit{10000};
};

enum class StartupUpdateOutcome {
    UpToDate,   // nothing changed; the start-up goes on
    Announced,  // a newer version was shown to the user, nothing changed; the start-up goes on
    Updated,    // the new executable runs; the caller must end this process
    Failed,     // the error was logged; the caller shows it and ends the run
};

struct StartupUpdateReport {
    StartupUpdateOutcome outcome = StartupUpdateOutcome::UpToDate;
    // Announced: the text that tells the user of the newer version; Failed:
    // the error, as logged.
    std::u16string text;
};

StartupUpdateReport RunStartupUpdate(const StartupUpdateOptions& options);
