#pragma once
// Swapping a downloaded executable in for the running one, starting it, and
// removing the previous executable at the next start.
#include <chrono>
#include <string>

struct DeleteRetryPolicy {
    int attempts = 20;
    std::chrono::milliseconds interval{500};
};

// Removes the file (narrow path) if it exists, retrying while the removal
// fails. Throws KovixException "嘗試刪除失敗(20/20): " + fileName when every
// attempt failed.
void DeleteFileWithRetries(const std::string& fileName, const DeleteRetryPolicy& policy = {});

// The running executable as the system names it (from /proc/self/exe); "" when unknown.
std::string RunningExecutablePath();

// Moves the file at `from` to `to` (system paths) without ever replacing an
// existing file; works across file systems (copy, then remove) and keeps the mode.
bool MoveFileNoReplace(const std::string& from, const std::string& to);

// Moves the running executable (executablePath, a system path) to
// backupName, the download (mode 0755) to the executable's path, and starts
// the new executable without arguments in the current folder with the current
// environment. The two names are narrow paths. Throws
// KovixException with the user-facing message when a step fails; when the
// download cannot be put in place, the previous executable is moved back first.
// On return the caller must end the process.
void ReplaceAndRestart(const std::string& downloadName, const std::string& backupName,
                       const std::string& executablePath);
