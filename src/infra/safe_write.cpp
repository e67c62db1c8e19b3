#include "infra/safe_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace {

constexpr std::size_t kRandomLetters = 6;
constexpr int kNameAttempts = 100;

struct SplitName {
    std::string folder;
    std::string base;
};

SplitName Split(const std::string& systemPath) {
    const std::size_t slash = systemPath.rfind('/');
    if (slash == std::string::npos) return {".", systemPath};
    return {slash == 0 ? "/" : systemPath.substr(0, slash), systemPath.substr(slash + 1)};
}

bool IsLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string TemporaryName(const std::string& base) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[kRandomLetters] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        for (unsigned char& r : random) r = static_cast<unsigned char>(std::rand());
    }
    std::string name = "." + base + ".";
    for (const unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
    return name;
}

// ".NAME.XXXXXX": the names every writer of NAME (this one and earlier
// versions, which used mkstemp) gives its temporaries.
bool IsTemporaryOf(const std::string& entry, const std::string& base) {
    const std::string prefix = "." + base + ".";
    if (entry.size() != prefix.size() + kRandomLetters || entry.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
        if (!IsLetterOrDigit(entry[i])) return false;
    }
    return true;
}

bool Lock(int fd, int operation) {
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A writer holds an exclusive lock on its temporary from before the file has
// a name until it is gone, so a temporary nobody holds was left by a process
// that died. Named temporaries (file systems without unnamed files) are
// created and locked while the writer holds the folder shared; holding it
// exclusively here means none is seen between those two steps.
void RemoveStaleTemporaries(int dirFd, const std::string& base) {
    if (!Lock(dirFd, LOCK_EX)) return;
    const int listFd = ::dup(dirFd);
    DirHandle dir(listFd >= 0 ? ::fdopendir(listFd) : nullptr);
    if (!dir && listFd >= 0) ::close(listFd);
    while (dir) {
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) break;
        if (!IsTemporaryOf(entry->d_name, base)) continue;
        const FileHandle file(::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held {};
        struct stat named {};
        if (!file.Valid() || ::fstat(file.Get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
        if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer is alive
        if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named)) {
            ::unlinkat(dirFd, entry->d_name, 0);
        }
    }
    ::flock(dirFd, LOCK_UN);
}

// The file the content is written into: unnamed while `name` is empty.
struct Temporary {
    FileHandle file;
    std::string name;
};

Temporary CreateTemporary(int dirFd, const std::string& base, bool unnamed) {
    Temporary temp;
    if (unnamed) {
        // An unnamed file can only be given a name through /proc.
        if (::access("/proc/self/fd", X_OK) != 0) return temp;
        temp.file.Reset(::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (temp.file.Valid() && !Lock(temp.file.Get(), LOCK_EX)) temp.file = FileHandle();
        return temp;
    }
    const bool folderHeld = Lock(dirFd, LOCK_SH);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        temp.name = TemporaryName(base);
        temp.file.Reset(::openat(dirFd, temp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (temp.file.Valid() || errno != EEXIST) break;
    }
    if (temp.file.Valid() && !Lock(temp.file.Get(), LOCK_EX)) {
        ::unlinkat(dirFd, temp.name.c_str(), 0);
        temp.file = FileHandle();
    }
    if (folderHeld) ::flock(dirFd, LOCK_UN);
    return temp;
}

// Something other than a regular file under the name (or a failure to look).
bool HoldsOtherThanRegularFile(int dirFd, const std::string& base, struct stat& info) {
    if (::fstatat(dirFd, base.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return !S_ISREG(info.st_mode);
    info = {};
    return errno != ENOENT;
}

// Gives the whole, flushed content the name `base`.
bool Publish(int dirFd, const std::string& base, Temporary& temp) {
    if (temp.name.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(temp.file.Get());
        if (::linkat(AT_FDCWD, self.c_str(), dirFd, base.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) return false;
        for (int attempt = 0; attempt < kNameAttempts && temp.name.empty(); ++attempt) {
            const std::string name = TemporaryName(base);
            if (::linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temp.name = name;
            } else if (errno != EEXIST) {
                return false;
            }
        }
        if (temp.name.empty()) return false;
    }
    // Checked again: whatever took the name meanwhile must not be replaced.
    struct stat info {};
    if (HoldsOtherThanRegularFile(dirFd, base, info)) return false;
    return ::renameat(dirFd, temp.name.c_str(), dirFd, base.c_str()) == 0;
}

}  // namespace

bool ReplaceFileAtomically(const std::string& systemPath, const unsigned char* data, std::size_t length,
                           mode_t mode, bool keepMode) {
    const SplitName split = Split(systemPath);
    if (split.base.empty() || split.base == "." || split.base == "..") return false;
    const FileHandle dir(::open(split.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) return false;
    struct stat existing {};
    if (HoldsOtherThanRegularFile(dir.Get(), split.base, existing)) return false;
    if (keepMode && existing.st_mode != 0) mode = existing.st_mode & 07777;

    RemoveStaleTemporaries(dir.Get(), split.base);
    // An unnamed file first; a named one where that cannot be made or named
    // (no O_TMPFILE on the file system, no /proc, a sandbox refusing the link).
    for (const bool unnamed : {true, false}) {
        Temporary temp = CreateTemporary(dir.Get(), split.base, unnamed);
        if (!temp.file.Valid()) continue;
        if (WriteAll(temp.file.Get(), data, length) && ::fchmod(temp.file.Get(), mode) == 0 &&
            ::fsync(temp.file.Get()) == 0 && Publish(dir.Get(), split.base, temp)) {
            ::fsync(dir.Get());  // makes the new name itself durable
            return true;
        }
        if (!temp.name.empty()) ::unlinkat(dir.Get(), temp.name.c_str(), 0);
    }
    return false;
}

std::string ResolvedPath(const std::string& systemPath) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(systemPath.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : systemPath;
}

bool ReplaceFileFollowingLinks(const std::string& systemPath, const unsigned char* data, std::size_t length,
                               mode_t mode, bool keepMode) {
    return ReplaceFileAtomically(ResolvedPath(systemPath), data, length, mode, keepMode);
}

FileHandle OpenRegularFileForWriting(const std::string& systemPath, int flags) {
    const bool truncate = (flags & O_TRUNC) != 0;
    // Opening a named pipe or a device may wait or act on the device: look first.
    struct stat info {};
    if (::stat(systemPath.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return FileHandle();
    const int access = O_WRONLY | O_CLOEXEC | O_NONBLOCK | (flags & ~O_TRUNC);
    FileHandle file;
    bool created = false;
    for (int attempt = 0; attempt < 2 && !file.Valid(); ++attempt) {
        file.Reset(::open(systemPath.c_str(), access));
        if (file.Valid() || errno != ENOENT) break;
        file.Reset(::open(systemPath.c_str(), access | O_CREAT | O_EXCL, 0600));
        created = file.Valid();
        if (!file.Valid() && errno != EEXIST) break;
    }
    if (!file.Valid()) return file;
    // Whatever was swapped in between the look and the open is checked too.
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return FileHandle();
    const int status = ::fcntl(file.Get(), F_GETFL);
    if ((created && ::fchmod(file.Get(), 0600) != 0) || (truncate && ::ftruncate(file.Get(), 0) != 0) ||
        status < 0 || ::fcntl(file.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return FileHandle();
    }
    return file;
}
