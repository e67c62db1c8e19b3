#include "update/replace_restart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2
#include <thread>
#include <vector>

#include "core/kovix_exception.h"
#include "infra/encodings.h"
#include "infra/file_handle.h"
#include "update/child_process.h"

namespace {

constexpr mode_t kExecutableMode = 0755;

bool Exists(const std::string& systemPath) {
    struct stat info {};
    return ::lstat(systemPath.c_str(), &info) == 0;
}

bool CopyContents(int from, int to) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!WriteAll(to, buffer.data(), static_cast<size_t>(got))) return false;
    }
}

// The move across file systems: the target is created exclusively, filled,
// flushed to disk, and only then is the source removed.
bool CopyThenRemove(const std::string& from, const std::string& to) {
    FileHandle source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (source.Get() < 0 || ::fstat(source.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const mode_t mode = info.st_mode & 07777;
    FileHandle target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (target.Get() < 0) return false;
    const bool copied = CopyContents(source.Get(), target.Get()) && ::fchmod(target.Get(), mode) == 0 &&
                        ::fsync(target.Get()) == 0 && target.Close();
    if (!copied || ::unlink(from.c_str()) != 0) {
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

// For file systems without an exclusive rename: a hard link fails when the
// target exists, then the old name goes.
bool LinkThenUnlink(const std::string& from, const std::string& to, bool& tryCopy) {
    tryCopy = false;
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) == 0) return true;
        ::unlink(to.c_str());
        return false;
    }
    tryCopy = errno == EXDEV || errno == EPERM || errno == EOPNOTSUPP;
    return false;
}

}  // namespace

void DeleteFileWithRetries(const std::string& fileName, const DeleteRetryPolicy& policy) {
    const std::string systemPath = SystemPathFromNarrow(fileName);
    for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
        if (!Exists(systemPath)) return;
        // The previous process may still be ending; give it time to let go.
        if (::unlink(systemPath.c_str()) == 0) return;
        std::this_thread::sleep_for(policy.interval);
    }
    const std::u16string count = Big5ToWide(std::to_string(policy.attempts));
    throw KovixException(u"嘗試刪除失敗(" + count + u"/" + count + u"): " + Big5ToWide(fileName));
}

std::string RunningExecutablePath() {
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return "";
    return std::string(buffer.data(), static_cast<size_t>(length));
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    const int error = errno;
    if (error == EXDEV) return CopyThenRemove(from, to);
    if (error == EINVAL || error == ENOSYS) {
        bool tryCopy = false;
        if (LinkThenUnlink(from, to, tryCopy)) return true;
        return tryCopy && CopyThenRemove(from, to);
    }
    return false;
}

void ReplaceAndRestart(const std::string& downloadName, const std::string& backupName,
                       const std::string& executablePath) {
    static const std::u16string kBackupFailed = u"備份舊檔失敗, 請手動重新下載用戶端軟體";
    static const std::u16string kSwapFailed = u"轉置新檔案失敗, 請手動重新下載用戶端軟體";
    static const std::u16string kRestartFailed = u"新版本軟體已完成更新但重新啟動失敗。";

    const std::string download = SystemPathFromNarrow(downloadName);
    const std::string backup = SystemPathFromNarrow(backupName);
    if (executablePath.empty()) throw KovixException(kBackupFailed);

    // Made executable before anything moves, so a download that cannot be
    // used stops the swap while the old program is still in place.
    if (::chmod(download.c_str(), kExecutableMode) != 0) throw KovixException(kSwapFailed);
    if (!MoveFileNoReplace(executablePath, backup)) throw KovixException(kBackupFailed);
    if (!MoveFileNoReplace(download, executablePath)) {
        // Never leave the user without a program at the executable's path.
        MoveFileNoReplace(backup, executablePath);
        throw KovixException(kSwapFailed);
    }

    if (SpawnProgram(executablePath, {}) < 0) throw KovixException(kRestartFailed);
}
