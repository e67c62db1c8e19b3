#pragma once
// A temporary folder that is removed with everything in it, and environment
// variables set for the length of a test.
#include <optional>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets (or, with no value, removes) an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    explicit ScopedEnv(const char* name);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// HOME and XDG_DATA_HOME pointing into a fresh temporary folder, and no
// session bus (DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR unset), so the
// programs the tests start never reach the user's own keyring; all restored
// (and the folder removed) on destruction.
class TempHome {
public:
    TempHome();
    const std::string& Path() const { return dir_.Path(); }
    const std::string& Dir() const { return dir_.Path(); }
    std::string Path(const std::string& relative) const { return dir_ / relative; }
    std::string LogPath() const { return dir_.Path() + "/.kovixpc/kovixpc.log"; }
    // $XDG_DATA_HOME/kovixpc/certstore
    std::string StoreDir() const { return dir_.Path() + "/.local/share/kovixpc/certstore"; }

private:
    TempDir dir_;
    ScopedEnv home_;
    ScopedEnv dataHome_;
    ScopedEnv busAddress_{"DBUS_SESSION_BUS_ADDRESS"};
    ScopedEnv runtimeDir_{"XDG_RUNTIME_DIR"};
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
// The lines of a log file, without their CR LF ends.
std::vector<std::string> ReadLogLines(const std::string& path);
// The same lines without their time stamps ("INFO - message"); none for a
// missing file.
std::vector<std::string> ReadLogEntries(const std::string& path);
