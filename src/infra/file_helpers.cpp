#include "infra/file_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/operation_result.h"
#include "infra/diagnostics.h"
#include "infra/encodings.h"
#include "infra/logger.h"
#include "infra/safe_write.h"

namespace {

constexpr char kPlaceholder[] = "[@user]";

// Opening a named pipe for reading waits for a writer, and opening a terminal
// may make it the controlling one: a stray path must do neither. Regular
// files read the same either way.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Opens a regular file for reading. The name is examined first, so that a
// device or pipe is never opened at all, and the descriptor again, as the
// name may have changed in between. On failure errno says why and refused
// tells whether the file exists but is not a regular one.
FileHandle OpenRegularFile(const std::string& systemPath, bool& refused) {
    refused = false;
    if (ContainsNul(systemPath)) {  // the system would read a shorter name
        errno = EINVAL;
        return FileHandle();
    }
    struct stat info {};
    if (::stat(systemPath.c_str(), &info) != 0) return FileHandle();
    if (S_ISREG(info.st_mode)) {
        FileHandle handle(::open(systemPath.c_str(), kReadFlags));
        if (!handle.Valid()) return handle;
        if (::fstat(handle.Get(), &info) != 0) return FileHandle();
        if (S_ISREG(info.st_mode)) return handle;
    }
    refused = true;
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return FileHandle();
}

// Calls create with the part of the path before each "/", shortest first;
// false as soon as create says so. Only "/" separates folders here.
template <typename Create>
bool ForEachFolderBeforeSlash(const std::string& path, Create create) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (!create(path.substr(0, slash))) return false;
    }
    return true;
}

}  // namespace

bool CreateFoldersAlongPath(const std::string& path) {
    try {
        return ForEachFolderBeforeSlash(path, [](const std::string& folder) {
            CreateSecureDirectory(Big5ToWide(folder));
            return true;
        });
    } catch (const std::exception&) {
        return false;
    }
}

bool MakeFolderPath(const std::string& systemPath) {
    auto make = [](const std::string& folder) {
        return folder.empty() || ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
    };
    if (!ForEachFolderBeforeSlash(systemPath, make) || !make(systemPath)) return false;
    struct stat info {};
    return ::stat(systemPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

FileHandle OpenSecureFileForRead(const std::u16string& path) {
    int error = 0;
    FileHandle handle;
    try {
        // A wide path is already the system's text; UTF-8 is its file name.
        bool refused = false;
        handle = OpenRegularFile(WideToUtf8(path), refused);
        if (!handle.Valid()) error = errno;
    } catch (const std::exception&) {
        error = EINVAL;
    }
    if (!handle.Valid()) {
        DiagnosticError(("Failed to open the file. Error: " + std::to_string(error)).c_str());
        return handle;
    }
    DiagnosticInfo("File opened successfully with secure permissions.");
    return handle;
}

OperationResult WriteFileCreatingDirs(const std::string& path, const unsigned char* data, std::size_t length) {
    // A NUL would name another file: nothing is made at all.
    if (ContainsNul(path)) return OperationResult::Of(ResultCode::FileWriteFailed);
    if (!CreateFoldersAlongPath(path)) return OperationResult::Of(ResultCode::CreateFolderFailed);
    try {
        // Written beside the file and renamed over it: a failure or a kill
        // halfway leaves the previous file whole.
        const bool written = ReplaceFileFollowingLinks(SystemPathFromNarrow(path), data, length, 0600, true);
        return OperationResult::Of(written ? ResultCode::Success : ResultCode::FileWriteFailed);
    } catch (const std::exception&) {
        return OperationResult::Of(ResultCode::FileWriteFailed);
    }
}

std::string GetProfileFolderPath() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    const std::string systemPath(home);
    try {
        for (const char16_t c : Utf8ToWide(systemPath)) {
            if (c > 0xFF) return {};
        }
        // A path Big5 cannot carry exactly would name another folder.
        std::string narrow = NarrowPathFromSystem(systemPath);
        if (narrow.empty() || SystemPathFromNarrow(narrow) != systemPath) return {};
        while (!narrow.empty() && narrow.back() == '/') narrow.pop_back();
        return narrow;
    } catch (const std::exception&) {
        return {};
    }
}

std::string ReplaceUserPlaceholder(const std::string& path, const std::string& profile) {
    std::string expanded;
    expanded.reserve(path.size() + profile.size());
    std::size_t from = 0;
    for (std::size_t at = path.find(kPlaceholder); at != std::string::npos; at = path.find(kPlaceholder, from)) {
        expanded.append(path, from, at - from);
        expanded += profile;
        from = at + sizeof kPlaceholder - 1;
    }
    expanded.append(path, from, std::string::npos);
    return expanded;
}

std::string ExpandUserPath(const std::string& path) {
    // Only real backslashes turn into "/": a Big5 character whose second byte
    // is 0x5C (such as 許) must stay whole or the path names another file.
    return ForwardSlashes(ReplaceUserPlaceholder(path, GetProfileFolderPath()));
}

bool ReadAllFromHandle(const FileHandle& handle, std::vector<unsigned char>& bytes, std::size_t maxBytes) {
    bytes.clear();
    struct stat info {};
    if (::fstat(handle.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<unsigned long long>(info.st_size) > maxBytes) {
        return false;
    }
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    unsigned char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(handle.Get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            bytes.clear();
            return false;
        }
        if (got == 0) return true;
        // A file that grows while it is read is held to the same limit.
        if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) {
            bytes.clear();
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

FileReadOutcome ReadRegularFile(const std::string& systemPath, std::vector<unsigned char>& bytes,
                                std::size_t maxBytes) {
    bytes.clear();
    bool refused = false;
    const FileHandle handle = OpenRegularFile(systemPath, refused);
    if (!handle.Valid()) return refused ? FileReadOutcome::Refused : FileReadOutcome::OpenFailed;
    struct stat info {};
    if (::fstat(handle.Get(), &info) != 0) return FileReadOutcome::ReadFailed;
    if (static_cast<unsigned long long>(info.st_size) > maxBytes) return FileReadOutcome::Refused;
    return ReadAllFromHandle(handle, bytes, maxBytes) ? FileReadOutcome::Ok : FileReadOutcome::ReadFailed;
}

bool ReadWholeFile(const std::string& systemPath, std::vector<unsigned char>& bytes, std::size_t maxBytes) {
    return ReadRegularFile(systemPath, bytes, maxBytes) == FileReadOutcome::Ok;
}
