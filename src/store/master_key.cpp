/*
 * Finds, makes and moves a store's master key between two homes: the key file in the store folder
 * and the keyring set by InstallStoreKeyring. That keyring is held in an atomic pointer that every
 * keyring step reads, and a null pointer means no keyring access. FindMasterKey reads the file
 * first and asks the keyring only when there is no file. CreateMasterKey and
 * MoveMasterKeyIntoKeyring save into the keyring, read the key back through FindInKeyring and
 * compare it with SameKey before relying on that copy. LogKeyProtectionOnce turns the resulting
 * MasterKey into one log line per store folder.
 */
#include "store/master_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include "infra/encodings.h"
#include "infra/file_helpers.h"
#include "infra/logger.h"
#include "infra/safe_write.h"
#include "store/key_sealing.h"
#include "store/store_keyring.h"

namespace {

constexpr char kKeyFileName[] = "store.key";

// Null until InstallStoreKeyring runs; it is atomic so threads looking up keys read the installed
// pointer without a lock. The keyring is never deleted here.
std::atomic<StoreKeyring*> installedKeyring{nullptr};

// The keyring knows a store by its resolved path, so "~/x/../.local" and a
// link to the folder find the same key.
std::string ResolvedFolder(const std::string& folder) { return ResolvedPath(folder); }

// The label only names the item; lookups go by the resolved folder, so two stores with the same
// name still get separate items.
std::string KeyringLabel(const std::string& storeName) {
    return "kovixpc certificate store key (" + storeName + ")";
}

enum class FileState { Found, Missing, Unreadable };

// The key file is a regular file (never followed through a link) of exactly
// the key's length.
FileState ReadKeyFile(const std::string& path, WipedBytes& key) {
    key.Wipe();
    // O_NOFOLLOW makes a link fail to open, which reports Unreadable, not Missing, because only
    // ENOENT counts as missing. O_NONBLOCK keeps open from hanging on a FIFO, which fstat then
    // rejects as not regular.
    const FileHandle handle(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!handle.Valid()) return errno == ENOENT ? FileState::Missing : FileState::Unreadable;
    struct stat info {};
    // A file of any size other than 32 bytes is refused before anything is read.
    if (::fstat(handle.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size != static_cast<off_t>(kMasterKeyLength)) {
        return FileState::Unreadable;
    }
    key.Resize(kMasterKeyLength);
    std::size_t got = 0;
    // Reads until all 32 bytes arrive and retries on EINTR. A zero read means the file shrank
    // after fstat, so the partial key is wiped before reporting Unreadable.
    while (got < key.Size()) {
        const ssize_t n = ::read(handle.Get(), key.Data() + got, key.Size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            key.Wipe();
            return FileState::Unreadable;
        }
        got += static_cast<std::size_t>(n);
    }
    return FileState::Found;
}

// Overwrites the file's bytes before unlinking it, so that on a file system
// that writes in place the key does not stay in free blocks.
bool RemoveKeyFile(const std::string& path) {
    {
        // The overwrite is best effort: a failed open or short write still goes on to the unlink,
        // and only the unlink decides the result.
        const FileHandle handle(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (handle.Valid()) {
            const unsigned char zeros[kMasterKeyLength] = {};
            if (::pwrite(handle.Get(), zeros, sizeof zeros, 0) == static_cast<ssize_t>(sizeof zeros)) {
                ::fsync(handle.Get());
            }
        }
    }
    if (::unlink(path.c_str()) != 0) return false;
    const std::size_t slash = path.rfind('/');
    const FileHandle dir(::open(path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) ::fsync(dir.Get());
    return true;
}

bool SameKey(const WipedBytes& a, const WipedBytes& b) {
    return a.Size() == b.Size() && CRYPTO_memcmp(a.Data(), b.Data(), a.Size()) == 0;
}

// Asks the keyring and checks what it hands back.
MasterKey FindInKeyring(const std::string& storeFolder) {
    MasterKey result;
    StoreKeyring* keyring = installedKeyring.load();
    if (keyring == nullptr) {
        result.problem = "this program has no Secret Service access";
        return result;
    }
    // Unavailable leaves keyringAnswered false and keeps the problem the keyring's Find wrote, so
    // callers can tell a keyring that gave no answer from one that said the key is absent.
    switch (keyring->Find(ResolvedFolder(storeFolder), result.bytes, result.problem)) {
        case StoreKeyring::Lookup::Found:
            result.keyringAnswered = true;
            // A found item must hold exactly 32 bytes; anything else is wiped and reported as
            // damaged, and home stays None.
            if (result.bytes.Size() == kMasterKeyLength) {
                result.home = KeyHome::Keyring;
            } else {
                result.bytes.Wipe();
                result.problem = "the login keyring holds a damaged key for this store";
            }
            break;
        case StoreKeyring::Lookup::Missing:
            result.keyringAnswered = true;
            result.problem = "the login keyring does not hold this store's key";
            break;
        case StoreKeyring::Lookup::Unavailable:
            break;
    }
    return result;
}

}  // namespace

void InstallStoreKeyring(StoreKeyring* keyring) { installedKeyring.store(keyring); }

StoreKeyring* InstalledStoreKeyring() { return installedKeyring.load(); }

std::string MasterKeyFilePath(const std::string& storeFolder) { return storeFolder + "/" + kKeyFileName; }

MasterKey FindMasterKey(const std::string& storeFolder) {
    MasterKey result;
    // An unreadable key file ends the search with home None instead of falling back to the
    // keyring, so a store whose key file exists is never opened with a different key.
    switch (ReadKeyFile(MasterKeyFilePath(storeFolder), result.bytes)) {
        case FileState::Found:
            result.home = KeyHome::KeyFile;
            return result;
        case FileState::Unreadable:
            result.problem = "the key file " + MasterKeyFilePath(storeFolder) + " cannot be read";
            return result;
        case FileState::Missing:
            break;
    }
    return FindInKeyring(storeFolder);
}

MasterKey CreateMasterKey(const std::string& storeFolder, const std::string& storeName) {
    MasterKey result;
    WipedBytes fresh = NewMasterKey();
    if (fresh.Empty()) {
        result.problem = "no random key could be drawn";
        return result;
    }
    if (StoreKeyring* keyring = installedKeyring.load()) {
        // Used only once it reads back the same: a key the keyring lost
        // after taking it would lock every key sealed under it.
        if (keyring->Save(ResolvedFolder(storeFolder), KeyringLabel(storeName), fresh, result.problem)) {
            MasterKey back = FindInKeyring(storeFolder);
            if (back.home == KeyHome::Keyring && SameKey(back.bytes, fresh)) return back;
            result.problem = back.problem.empty() ? "the login keyring did not keep the key" : back.problem;
            // The keyring may hold this one after all: the file gets another,
            // so no key is both in the keyring and on disk.
            fresh = NewMasterKey();
            if (fresh.Empty()) return result;
        }
    } else {
        result.problem = "this program has no Secret Service access";
    }
    // Reached in three cases: with no keyring; after a refused Save, where the fresh key was
    // stored nowhere; or after a failed read-back, where the key was replaced. result.problem
    // keeps the keyring's reason, so the log line can say why the key is on disk.
    if (!ReplaceFileAtomically(MasterKeyFilePath(storeFolder), fresh.Data(), fresh.Size(), 0600)) {
        result.problem = "the key file " + MasterKeyFilePath(storeFolder) + " cannot be written";
        return result;
    }
    result.bytes = std::move(fresh);
    result.home = KeyHome::KeyFile;
    return result;
}

MoveOutcome MoveMasterKeyIntoKeyring(const std::string& storeFolder, const std::string& storeName,
                                     std::string& problem) {
    problem.clear();
    WipedBytes key;
    const std::string path = MasterKeyFilePath(storeFolder);
    // The keyring is consulted only when there is no file at all; an unreadable file stops the
    // move without touching the keyring.
    switch (ReadKeyFile(path, key)) {
        case FileState::Missing: {
            const MasterKey held = FindInKeyring(storeFolder);
            problem = held.problem;
            return held.home == KeyHome::Keyring ? MoveOutcome::AlreadyInKeyring : MoveOutcome::NoKey;
        }
        case FileState::Unreadable:
            problem = "the key file " + path + " cannot be read";
            return MoveOutcome::Failed;
        case FileState::Found:
            break;
    }
    StoreKeyring* keyring = installedKeyring.load();
    if (keyring == nullptr) {
        problem = "this program has no Secret Service access";
        return MoveOutcome::KeyringUnavailable;
    }
    if (!keyring->Save(ResolvedFolder(storeFolder), KeyringLabel(storeName), key, problem)) {
        return MoveOutcome::KeyringUnavailable;
    }
    // The file is removed only after the keyring reads back the same bytes, so a failure at any
    // earlier step leaves the file key in place. A failed removal leaves the key in both homes and
    // reports Failed.
    const MasterKey back = FindInKeyring(storeFolder);
    if (back.home != KeyHome::Keyring || !SameKey(back.bytes, key)) {
        problem = back.problem.empty() ? "the login keyring did not keep the key" : back.problem;
        return MoveOutcome::Failed;
    }
    if (!RemoveKeyFile(path)) {
        problem = "the key file " + path + " cannot be removed";
        return MoveOutcome::Failed;
    }
    return MoveOutcome::Moved;
}

void LogKeyProtectionOnce(const std::string& storeName, const std::string& storeFolder, const MasterKey& key) {
    static std::mutex lock;
    static std::set<std::string> logged;
    {
        const std::lock_guard<std::mutex> guard(lock);
        // insert returns false for a folder already seen, so later calls for that folder log
        // nothing, even with a different MasterKey. The lock is released before the line is built.
        if (!logged.insert(storeFolder).second) return;
    }
    std::string line = "Certificate store " + storeName + ": ";
    switch (key.home) {
        case KeyHome::Keyring:
            line += "private keys are encrypted under a key held by the login keyring.";
            break;
        case KeyHome::KeyFile:
            line += "private keys are encrypted under the key file " + MasterKeyFilePath(storeFolder) +
                    " (not the login keyring" + (key.problem.empty() ? "" : ": " + key.problem) + ").";
            break;
        case KeyHome::None:
            line += "the private keys cannot be unlocked: " + key.problem + ".";
            break;
    }
    try {
        LogInfo(Utf8ToWide(line));
    } catch (const std::exception&) {
        // A folder name that is not UTF-8: the line is left out.
    }
}
