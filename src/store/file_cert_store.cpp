// The certificate store as folders of entry files: one folder per store under
// $XDG_DATA_HOME/kovixpc/certstore, one file per certificate named by its
// place in the store order ("00000001.cert", ...). Every change is written to
// a temporary file, flushed and renamed into place under an exclusive lock on
// the store's ".lock" file, so readers never see half a change and two
// running programs never interleave theirs. Private keys are kept sealed
// under the store's master key (store/master_key.h); an entry still holding a
// plain key from before is sealed at the store's next change.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <utility>

#include "core/operation_result.h"
#include "infra/encodings.h"
#include "infra/file_helpers.h"
#include "infra/logger.h"
#include "infra/openssl_support.h"
#include "infra/safe_write.h"
#include "infra/wiped_bytes.h"
#include "store/cert_store.h"
#include "store/key_sealing.h"
#include "store/master_key.h"
#include "store/store_entry.h"
#include "store/store_index.h"

namespace {

constexpr char kEntrySuffix[] = ".cert";
constexpr std::size_t kEntryDigits = 8;

std::string ToLower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Sha1Hex(const std::vector<unsigned char>& der) {
    return LowerHex(ComputeDigest(der.data(), der.size(), "SHA1"));
}

// The index of a store of 10,000 certificates takes about 3 MiB.
constexpr std::size_t kMaxIndexBytes = 64 * 1024 * 1024;

// The sequence number of an entry file name, 0 when it is not one.
unsigned long EntryNumber(const std::string& name) {
    if (name.size() != kEntryDigits + sizeof kEntrySuffix - 1 ||
        name.compare(kEntryDigits, std::string::npos, kEntrySuffix) != 0) {
        return 0;
    }
    unsigned long number = 0;
    for (std::size_t i = 0; i < kEntryDigits; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        number = number * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    return number;
}

bool IsEntryName(const std::string& name) { return EntryNumber(name) != 0; }

std::string EntryName(unsigned long number) {
    std::string digits = std::to_string(number);
    return std::string(kEntryDigits - std::min(kEntryDigits, digits.size()), '0') + digits + kEntrySuffix;
}

// An entry read from disk, with the file it came from.
struct DiskEntry {
    std::string file;
    StoreEntry entry;
    std::string sha1Hex;
};

bool HasPlainKey(const DiskEntry& disk) { return disk.entry.key != KeyState::None && !disk.entry.plainKey.Empty(); }
bool HasSealedKey(const DiskEntry& disk) { return disk.entry.key != KeyState::None && !disk.entry.sealedKey.empty(); }
bool RowHasPlainKey(const IndexRow& row) { return row.entry && row.keyForm == KeyForm::Plain; }
bool RowHasSealedKey(const IndexRow& row) { return row.entry && row.keyForm == KeyForm::Sealed; }

void LogUtf8(const std::string& line, bool error) {
    try {
        error ? LogError(Utf8ToWide(line)) : LogInfo(Utf8ToWide(line));
    } catch (const std::exception&) {
        // A folder name that is not UTF-8: the line is left out.
    }
}

// Holds the store's lock for one change; without wait, only when it is free.
class StoreLock {
public:
    explicit StoreLock(const std::string& folder, bool wait = true)
        : handle_(::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (handle_.Valid()) {
            while (::flock(handle_.Get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
                if (errno != EINTR) {
                    handle_ = FileHandle();
                    break;
                }
            }
        }
    }
    bool Held() const { return handle_.Valid(); }

private:
    FileHandle handle_;  // closing it releases the lock
};

class FileCertStore final : public CertStore {
public:
    FileCertStore(std::string name, std::string folder) : name_(std::move(name)), folder_(std::move(folder)) {}

    const std::string& Name() const override { return name_; }

    std::vector<StoreCertificate> Enumerate() override {
        std::vector<StoreCertificate> certificates;
        for (DiskEntry& disk : ReadEntries()) {
            certificates.push_back({std::move(disk.entry.certDer), std::move(disk.sha1Hex), disk.entry.key});
        }
        return certificates;
    }

    std::vector<CertificateFacts> List() override {
        std::vector<CertificateFacts> facts;
        for (IndexRow& row : CurrentIndex(false)) {
            if (row.usable) facts.push_back(std::move(row.facts));
        }
        return facts;
    }

    std::optional<StoreCertificate> FindBySha1(const std::string& sha1Hex) override {
        std::optional<DiskEntry> disk = FindEntry(ToLower(sha1Hex));
        if (!disk) return std::nullopt;
        return StoreCertificate{std::move(disk->entry.certDer), std::move(disk->sha1Hex), disk->entry.key};
    }

    AddOutcome AddNewer(X509* cert, EVP_PKEY* key, bool exportable, bool overwriteKey) override {
        if (cert == nullptr) return AddOutcome::Failed;
        StoreEntry fresh;
        WipedBytes freshKey;  // the key in the clear, only until it is sealed
        try {
            fresh.certDer = CertificateDer(cert);
        } catch (const std::exception&) {
            return AddOutcome::Failed;
        }
        if (key != nullptr) {
            freshKey = PrivateKeyDer(key);
            if (freshKey.Empty()) return AddOutcome::Failed;
            fresh.key = exportable ? KeyState::Exportable : KeyState::NotExportable;
        }
        const StoreLock lock(folder_);
        if (!lock.Held()) return AddOutcome::Failed;
        std::optional<MasterKey> master;
        std::vector<IndexRow> rows = CurrentIndex(true);
        PrepareForChange(master, rows);
        const std::string freshSha1 = Sha1Hex(fresh.certDer);
        const std::string freshSerial = SerialHexText(X509_get0_serialNumber(cert));
        AddOutcome outcome = AddOutcome::Added;
        std::string target;
        for (const IndexRow& row : rows) {
            if (!target.empty()) break;
            // Only the same certificate or one with the same serial number
            // can decide; those are read and compared as held.
            if (!row.usable || (row.facts.sha1Hex != freshSha1 && row.facts.serialHex != freshSerial)) continue;
            std::optional<DiskEntry> read = ReadEntry(row.file);
            if (!read) continue;
            DiskEntry& disk = *read;
            X509Ptr held = DecodeCertificate(disk.entry.certDer.data(), disk.entry.certDer.size());
            if (!held) continue;
            if (disk.entry.certDer == fresh.certDer) {
                // The same certificate again: one copy. Its key is attached
                // when the held copy has none, or replaces it when allowed.
                if (fresh.key == KeyState::None || (disk.entry.key != KeyState::None && !overwriteKey)) {
                    outcome = AddOutcome::KeptExisting;
                } else {
                    outcome = AddOutcome::Replaced;
                    target = disk.file;
                }
                if (outcome == AddOutcome::KeptExisting) break;
            } else if (X509_NAME_cmp(X509_get_issuer_name(held.get()), X509_get_issuer_name(cert)) == 0 &&
                       ASN1_INTEGER_cmp(X509_get0_serialNumber(held.get()), X509_get0_serialNumber(cert)) == 0) {
                // Same issuer and serial: only a later notBefore replaces it.
                if (ASN1_TIME_compare(X509_get0_notBefore(cert), X509_get0_notBefore(held.get())) > 0) {
                    outcome = AddOutcome::Replaced;
                    target = disk.file;
                    // A renewed copy that comes without a key keeps the held
                    // key when it belongs to it: replacing must never lose
                    // the user's private key.
                    // A held key that cannot be unlocked here cannot be
                    // checked or carried over: the held copy stays.
                    if (fresh.key == KeyState::None && disk.entry.key != KeyState::None) {
                        WipedBytes heldDer;
                        if (!UnlockEntryKey(disk, master, heldDer)) return AddOutcome::Failed;
                        const EvpPkeyPtr heldKey = PrivateKeyFromDer(heldDer);
                        if (heldKey && X509_check_private_key(cert, heldKey.get()) == 1) {
                            freshKey = std::move(heldDer);
                            fresh.key = disk.entry.key;
                        }
                    }
                } else {
                    outcome = AddOutcome::KeptExisting;
                    break;
                }
            }
        }
        if (outcome == AddOutcome::KeptExisting) return outcome;
        if (fresh.key != KeyState::None) {
            const MasterKey& sealing = MasterKeyForChange(master, std::any_of(rows.begin(), rows.end(), RowHasSealedKey));
            if (sealing.home == KeyHome::None) return AddOutcome::Failed;
            fresh.sealedKey = SealPrivateKey(sealing.bytes, freshKey, fresh.certDer);
            freshKey.Wipe();
            if (fresh.sealedKey.empty()) return AddOutcome::Failed;
        }
        if (target.empty()) {
            // After the highest number of any entry-named file, readable or
            // not, so a damaged file is never overwritten by a new entry.
            unsigned long last = 0;
            for (const IndexRow& row : rows) last = std::max(last, EntryNumber(row.file));
            target = EntryName(last + 1);
        }
        const std::string text = EncodeStoreEntry(fresh);
        if (text.empty()) return AddOutcome::Failed;
        const bool written = ReplaceFileAtomically(folder_ + "/" + target,
                                                   reinterpret_cast<const unsigned char*>(text.data()),
                                                   text.size(), 0600);
        CurrentIndex(true, &rows);
        return written ? outcome : AddOutcome::Failed;
    }

    ExportOutcome ExportPkcs12(const std::string& sha1Hex, const std::u16string& password,
                               std::vector<unsigned char>& der) override {
        der.clear();
        EvpPkeyPtr key;
        X509Ptr cert;
        std::vector<unsigned char> certDer;
        const ExportOutcome opened = OpenForExport(sha1Hex, key, cert, certDer);
        if (opened != ExportOutcome::Ok) return opened;
        WipedText utf8Password;
        try {
            utf8Password = WipedText(WideToUtf8(password));
        } catch (const std::exception&) {
            return ExportOutcome::Failed;
        }
        // Zeros everywhere: OpenSSL's defaults (AES-256-CBC with PBKDF2 for key
        // and certificate, SHA-256 MAC).
        Pkcs12Ptr p12(PKCS12_create_ex(utf8Password.CStr(), nullptr, key.get(), cert.get(), nullptr, 0, 0, 0, 0,
                                       0, nullptr, nullptr));
        utf8Password.Wipe();
        if (!p12) {
            ERR_clear_error();
            return ExportOutcome::Failed;
        }
        return EncodePkcs12(p12.get(), der) == ResultCode::Success ? ExportOutcome::Ok : ExportOutcome::Failed;
    }

    ExportOutcome CheckExport(const std::string& sha1Hex, std::vector<unsigned char>& certDer) override {
        EvpPkeyPtr key;
        X509Ptr cert;
        return OpenForExport(sha1Hex, key, cert, certDer);
    }

    bool Remove(const std::string& sha1Hex) override {
        const std::string wanted = ToLower(sha1Hex);
        const StoreLock lock(folder_);
        if (!lock.Held()) return false;
        std::optional<MasterKey> master;
        std::vector<IndexRow> rows = CurrentIndex(true);
        PrepareForChange(master, rows);
        bool removed = false;
        for (const IndexRow& row : rows) {
            if (!removed && row.entry && row.facts.sha1Hex == wanted) {
                removed = ::unlink((folder_ + "/" + row.file).c_str()) == 0;
            }
        }
        if (removed) {
            const FileHandle dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (dir.Valid()) ::fsync(dir.Get());
            CurrentIndex(true, &rows);
        }
        return removed;
    }

    // The start-up log line, for a store that holds keys.
    void LogKeyProtection() const {
        const std::vector<IndexRow> rows = CurrentIndex(false);
        if (std::none_of(rows.begin(), rows.end(), RowHasSealedKey)) return;
        LogKeyProtectionOnce(name_, folder_, FindMasterKey(folder_));
    }

    std::string KeyProtection() override {
        std::size_t sealed = 0, plain = 0;
        for (const DiskEntry& disk : ReadEntries()) {
            sealed += HasSealedKey(disk) ? 1 : 0;
            plain += HasPlainKey(disk) ? 1 : 0;
        }
        if (sealed == 0 && plain == 0) return {};
        const MasterKey master = FindMasterKey(folder_);
        std::string text = std::to_string(sealed) + " private key(s) encrypted, ";
        switch (master.home) {
            case KeyHome::Keyring:
                text += "master key in the login keyring";
                break;
            case KeyHome::KeyFile:
                text += "master key in the file " + MasterKeyFilePath(folder_) +
                        " (kovixpc-store protect moves it into the login keyring)";
                break;
            case KeyHome::None:
                text += (sealed == 0 ? "no master key yet" : "master key not available (" + master.problem +
                                                                 "): these keys cannot be exported here");
                break;
        }
        if (plain > 0) text += "; " + std::to_string(plain) + " private key(s) not yet encrypted";
        return text;
    }

    bool ProtectKeys(std::string& report) override {
        const StoreLock lock(folder_);
        if (!lock.Held()) {
            report = "the store is busy or not writable";
            return false;
        }
        std::optional<MasterKey> master;
        std::vector<IndexRow> rows = CurrentIndex(true);
        PrepareForChange(master, rows);
        std::size_t plain = 0, sealed = 0;
        for (const DiskEntry& disk : ReadEntries()) {
            plain += HasPlainKey(disk) ? 1 : 0;
            sealed += HasSealedKey(disk) ? 1 : 0;
        }
        std::string problem;
        bool ok = true;
        switch (MoveMasterKeyIntoKeyring(folder_, name_, problem)) {
            case MoveOutcome::Moved: report = "master key moved into the login keyring"; break;
            case MoveOutcome::AlreadyInKeyring: report = "master key in the login keyring"; break;
            case MoveOutcome::NoKey:
                ok = sealed == 0;
                report = ok ? "no private keys" : "the master key is not available: " + problem;
                break;
            case MoveOutcome::KeyringUnavailable:
                report = "the login keyring cannot take the master key: " + problem;
                ok = false;
                break;
            case MoveOutcome::Failed:
                report = "the master key was not moved: " + problem;
                ok = false;
                break;
        }
        if (plain > 0) {
            report += "; " + std::to_string(plain) + " private key(s) could not be encrypted";
            ok = false;
        }
        return ok;
    }

private:
    // Under the lock, before any change: what an interrupted change left
    // behind goes, and keys still kept in the clear are sealed one entry at a
    // time. An entry that cannot be sealed now stays as it is.
    // rows, the store's index under the lock, is made current again when an
    // entry was rewritten.
    void PrepareForChange(std::optional<MasterKey>& master, std::vector<IndexRow>& rows) {
        RemoveStaleTemporaries();
        if (std::none_of(rows.begin(), rows.end(), RowHasPlainKey)) return;
        const MasterKey& sealing = MasterKeyForChange(master, std::any_of(rows.begin(), rows.end(), RowHasSealedKey));
        if (sealing.home == KeyHome::None) return;
        for (const IndexRow& row : rows) {
            if (!RowHasPlainKey(row)) continue;
            const std::optional<DiskEntry> read = ReadEntry(row.file);
            if (!read || !HasPlainKey(*read)) continue;
            const DiskEntry& disk = *read;
            StoreEntry sealed;
            sealed.certDer = disk.entry.certDer;
            sealed.key = disk.entry.key;
            sealed.sealedKey = SealPrivateKey(sealing.bytes, disk.entry.plainKey, disk.entry.certDer);
            // Opened again before the plain entry is replaced.
            WipedBytes back;
            if (sealed.sealedKey.empty() || !OpenSealedKey(sealing.bytes, sealed.sealedKey, sealed.certDer, back) ||
                back.Bytes() != disk.entry.plainKey.Bytes()) {
                continue;
            }
            const std::string text = EncodeStoreEntry(sealed);
            ReplaceFileAtomically(folder_ + "/" + disk.file, reinterpret_cast<const unsigned char*>(text.data()),
                                  text.size(), 0600);
        }
        rows = CurrentIndex(true, &rows);
    }

    // Everything an export needs before its PKCS #12 is built: the entry,
    // its key unlocked, both decoded.
    ExportOutcome OpenForExport(const std::string& sha1Hex, EvpPkeyPtr& key, X509Ptr& cert,
                                std::vector<unsigned char>& certDer) {
        certDer.clear();
        std::optional<DiskEntry> found = FindEntry(ToLower(sha1Hex));
        if (!found) return ExportOutcome::Failed;
        if (found->entry.key != KeyState::Exportable) return ExportOutcome::KeyUnavailable;
        std::optional<MasterKey> master;
        WipedBytes keyDer;
        if (!UnlockEntryKey(*found, master, keyDer)) return ExportOutcome::KeyUnavailable;
        key = PrivateKeyFromDer(keyDer);
        keyDer.Wipe();
        cert = DecodeCertificate(found->entry.certDer.data(), found->entry.certDer.size());
        if (!key || !cert) return ExportOutcome::Failed;
        certDer = std::move(found->entry.certDer);
        return ExportOutcome::Ok;
    }

    // The master key for a change: the store's own, or a new one when the
    // store has none and no sealed key depends on one that cannot be found
    // (made once, then kept in master for the rest of the change).
    const MasterKey& MasterKeyForChange(std::optional<MasterKey>& master, bool sealedKeysHeld) {
        if (!master || master->home == KeyHome::None) {
            master = FindMasterKey(folder_);
            if (master->home == KeyHome::None && !sealedKeysHeld) {
                master = CreateMasterKey(folder_, name_);
            }
            LogKeyProtectionOnce(name_, folder_, *master);
        }
        return *master;
    }

    // The entry's private key in the clear; a failure is logged as a key
    // that cannot be unlocked. master caches the store's key for the
    // operation.
    bool UnlockEntryKey(const DiskEntry& disk, std::optional<MasterKey>& master, WipedBytes& keyDer) {
        if (HasPlainKey(disk)) {
            keyDer = disk.entry.plainKey;
            return true;
        }
        if (!HasSealedKey(disk)) return false;
        if (!master) {
            master = FindMasterKey(folder_);
            LogKeyProtectionOnce(name_, folder_, *master);
        }
        if (master->home == KeyHome::None) {
            LogUtf8("The private key of " + disk.sha1Hex + " in " + name_ + " cannot be unlocked: " +
                        master->problem + ".", true);
            return false;
        }
        if (!OpenSealedKey(master->bytes, disk.entry.sealedKey, disk.entry.certDer, keyDer)) {
            LogUtf8("The private key of " + disk.sha1Hex + " in " + name_ +
                        " cannot be unlocked: it does not open with this store's key in this entry (changed, or "
                        "moved from another entry or store).", true);
            return false;
        }
        return true;
    }

    std::vector<std::string> EntryFiles(bool temporaries = false) const {
        std::vector<std::string> names;
        const DirHandle dir(::opendir(folder_.c_str()));
        if (!dir) return names;
        while (const dirent* item = ::readdir(dir.get())) {
            const std::string name = item->d_name;
            if (temporaries ? (name.size() > 1 && name[0] == '.' &&
                               (name.find(".cert.") != std::string::npos || name.rfind(".store.key.", 0) == 0))
                            : EntryNumber(name) != 0) {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());  // fixed-width numbers: name order is store order
        return names;
    }

    // The entry file decoded; nothing for a file that is not a complete
    // entry (foreign, damaged or cut short).
    std::optional<StoreEntry> ReadStoreEntry(const std::string& name) const {
        std::vector<unsigned char> read;
        if (!ReadWholeFile(folder_ + "/" + name, read)) return std::nullopt;
        // A plain key from before keys were sealed may be in the text.
        const WipedBytes bytes(std::move(read));
        return DecodeStoreEntry(WipedText(std::string(bytes.Data(), bytes.Data() + bytes.Size())).Text());
    }

    std::optional<DiskEntry> ReadEntry(const std::string& name) const {
        std::optional<StoreEntry> entry = ReadStoreEntry(name);
        if (!entry) return std::nullopt;
        std::string sha1 = Sha1Hex(entry->certDer);
        return DiskEntry{name, std::move(*entry), std::move(sha1)};
    }

    // Entries in store order; files that are not complete entries are left out.
    std::vector<DiskEntry> ReadEntries() const {
        std::vector<DiskEntry> entries;
        for (const std::string& name : EntryFiles()) {
            if (std::optional<DiskEntry> entry = ReadEntry(name)) entries.push_back(std::move(*entry));
        }
        return entries;
    }

    // The first entry in store order whose certificate has this SHA-1 (lower
    // case), found through the index and read from its file.
    std::optional<DiskEntry> FindEntry(const std::string& wanted) const {
        for (const IndexRow& row : CurrentIndex(false)) {
            if (!row.entry || row.facts.sha1Hex != wanted) continue;
            std::optional<DiskEntry> entry = ReadEntry(row.file);
            if (entry && entry->sha1Hex == wanted) return entry;
            break;  // changed since the index was checked: look at every file
        }
        for (DiskEntry& disk : ReadEntries()) {
            if (disk.sha1Hex == wanted) return std::move(disk);
        }
        return std::nullopt;
    }

    // The store's index made to match the folder as it is now: the rows of
    // files that are unchanged are kept, the others made again from their
    // files. The rows come from the index file, or from known when the caller
    // holds them already. When anything differed the index is written again
    // under the store's lock: a change holds it already (holdingLock), a
    // reader takes it only when it is free. Writing is best effort: an index
    // that is not written is made again next time.
    std::vector<IndexRow> CurrentIndex(bool holdingLock, const std::vector<IndexRow>* known = nullptr) const {
        std::vector<std::pair<std::string, FileStamp>> files;
        ListStampedFiles(folder_, IsEntryName, files);
        std::vector<IndexRow> held;
        if (known != nullptr) {
            held = *known;
        } else {
            std::vector<unsigned char> bytes;
            if (ReadWholeFile(folder_ + "/" + kStoreIndexFile, bytes, kMaxIndexBytes)) {
                std::optional<std::vector<IndexRow>> decoded =
                    DecodeStoreIndex(std::string(bytes.begin(), bytes.end()));
                if (decoded) held = std::move(*decoded);
            }
        }
        bool stale = held.size() != files.size();
        // Both lists are in name order: the row of a file is usually the next one.
        std::map<std::string, IndexRow*> byName;
        auto heldRow = [&held, &byName, next = std::size_t{0}](const std::string& name) mutable -> IndexRow* {
            if (next < held.size() && held[next].file == name) return &held[next++];
            if (byName.empty()) {
                for (IndexRow& row : held) byName.emplace(row.file, &row);
            }
            const auto found = byName.find(name);
            return found == byName.end() ? nullptr : found->second;
        };
        std::vector<IndexRow> rows;
        rows.reserve(files.size());
        for (const auto& [name, stamp] : files) {
            IndexRow* const found = heldRow(name);
            // A zero stamp is a file that could not be looked at: its row is
            // trusted only to say it is not an entry, which it still is not.
            if (found != nullptr && found->stamp == stamp && (stamp != FileStamp{} || !found->entry)) {
                rows.push_back(std::move(*found));
            } else {
                rows.push_back(MakeIndexRow(name, stamp, ReadStoreEntry(name)));
                stale = true;
            }
        }
        if (stale) {
            const std::string text = EncodeStoreIndex(rows);
            const auto write = [&] {
                ReplaceFileAtomically(folder_ + "/" + kStoreIndexFile,
                                      reinterpret_cast<const unsigned char*>(text.data()), text.size(), 0600);
            };
            if (holdingLock) {
                write();
            } else if (const StoreLock lock(folder_, false); lock.Held()) {
                write();
            }
        }
        return rows;
    }

    // Only called under the lock: a temporary file then belongs to a change
    // that never finished.
    void RemoveStaleTemporaries() const {
        for (const std::string& name : EntryFiles(true)) ::unlink((folder_ + "/" + name).c_str());
    }

    std::string name_;
    std::string folder_;
};

}  // namespace

std::string CertStoreRootPath() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;  // a relative value is ignored, as the XDG rules say
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') return {};
        base = std::string(home) + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/kovixpc/certstore";
}

void LogStoreKeyProtection() {
    for (const char* name : {"MY", "CA", "ROOT"}) {
        const std::unique_ptr<CertStore> store = OpenCertStore(name);
        if (store) static_cast<const FileCertStore&>(*store).LogKeyProtection();
    }
}

std::unique_ptr<CertStore> OpenCertStore(const std::string& name) {
    if (name != "MY" && name != "CA" && name != "ROOT") return nullptr;
    const std::string root = CertStoreRootPath();
    if (root.empty() || root[0] != '/') return nullptr;
    const std::string folder = root + "/" + name;
    if (!MakeFolderPath(folder)) return nullptr;
    EnsureOpenSslProviders();
    return std::make_unique<FileCertStore>(name, folder);
}
