/*
 * Implements the self-removing temporary folder, the scoped environment variables and the small
 * file helpers the tests share. TempHome's members are built in declaration order: the folder
 * first, then HOME and XDG_DATA_HOME pointing into it. Each ScopedEnv puts its variable back when
 * destroyed.
 */
#include "temp_home.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kovixpc-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the folder with owner-only access.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner permissions on the top folder are restored first, in case a test removed them. Errors
    // go to ignored so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // old_ stays empty when the variable was unset, so the destructor removes it instead of
    // setting an empty value.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
}

ScopedEnv::ScopedEnv(const char* name) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

TempHome::TempHome() : home_("HOME", dir_.Path()), dataHome_("XDG_DATA_HOME", dir_.Path() + "/.local/share") {}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::vector<std::string> ReadLogLines(const std::string& path) {
    const std::string content = ReadFile(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits on CR LF only. For "a\r\nb\r\n" the lines are "a" and "b", after which start equals
    // the size and no empty last line is added. A last line without CR LF is kept whole.
    while (start < content.size()) {
        std::size_t end = content.find("\r\n", start);
        if (end == std::string::npos) end = content.size();
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> ReadLogEntries(const std::string& path) {
    std::vector<std::string> entries;
    // Drops everything up to and including the first "] " of each line.
    for (const std::string& line : ReadLogLines(path)) entries.push_back(line.substr(line.find("] ") + 2));
    return entries;
}
