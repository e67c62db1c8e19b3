// The certificate store as folders of entry files: one folder per store under
// $XDG_DATA_HOME/kovixpc/certstore, one file per certificate named by its
// place in the store order ("00000001.cert", ...). Every change is written to
// a temporary file, flushed and renamed into place under an exclusive lock on
// the store's ".lock" file, so readers never see half a change and two
// running programs never interleave theirs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "certificates/cert_record.h"
#include "infra/encodings.h"
#include "infra/file_helpers.h"
#include "infra/safe_write.h"
#include "store/cert_store.h"
#include "store/store_entry.h"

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

// Creates each missing folder of an absolute path with mode 0700.
bool MakeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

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

void Cleanse(StoreEntry& entry) { OPENSSL_cleanse(entry.keyDer.data(), entry.keyDer.size()); }

// Holds the store's lock for one change.
class StoreLock {
public:
    explicit StoreLock(const std::string& folder)
        : handle_(::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (handle_.Valid()) {
            while (::flock(handle_.Get(), LOCK_EX) != 0) {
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
            Cleanse(disk.entry);
        }
        return certificates;
    }

    std::optional<StoreCertificate> FindBySha1(const std::string& sha1Hex) override {
        const std::string wanted = ToLower(sha1Hex);
        std::optional<StoreCertificate> found;
        for (DiskEntry& disk : ReadEntries()) {
            if (!found && disk.sha1Hex == wanted) {
                found = StoreCertificate{std::move(disk.entry.certDer), std::move(disk.sha1Hex), disk.entry.key};
            }
            Cleanse(disk.entry);
        }
        return found;
    }

    AddOutcome AddNewer(X509* cert, EVP_PKEY* key, bool exportable, bool overwriteKey) override {
        if (cert == nullptr) return AddOutcome::Failed;
        StoreEntry fresh;
        try {
            fresh.certDer = CertificateDer(cert);
        } catch (const std::exception&) {
            return AddOutcome::Failed;
        }
        if (key != nullptr) {
            fresh.keyDer = PrivateKeyDer(key);
            if (fresh.keyDer.empty()) return AddOutcome::Failed;
            fresh.key = exportable ? KeyState::Exportable : KeyState::NotExportable;
        }
        const StoreLock lock(folder_);
        if (!lock.Held()) return AddOutcome::Failed;
        RemoveStaleTemporaries();
        std::vector<DiskEntry> entries = ReadEntries();
        AddOutcome outcome = AddOutcome::Added;
        std::string target;
        for (DiskEntry& disk : entries) {
            if (!target.empty()) break;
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
                    if (fresh.key == KeyState::None && disk.entry.key != KeyState::None) {
                        const EvpPkeyPtr heldKey = PrivateKeyFromDer(disk.entry.keyDer);
                        if (heldKey && X509_check_private_key(cert, heldKey.get()) == 1) {
                            fresh.keyDer = disk.entry.keyDer;
                            fresh.key = disk.entry.key;
                        }
                    }
                } else {
                    outcome = AddOutcome::KeptExisting;
                    break;
                }
            }
        }
        unsigned long last = 0;
        for (const DiskEntry& disk : entries) last = std::max(last, EntryNumber(disk.file));
        for (DiskEntry& disk : entries) Cleanse(disk.entry);
        if (outcome == AddOutcome::KeptExisting) {
            Cleanse(fresh);
            return outcome;
        }
        if (target.empty()) target = EntryName(LastNumberOnDisk(last) + 1);
        std::string text = EncodeStoreEntry(fresh);
        Cleanse(fresh);
        const bool written = ReplaceFileAtomically(folder_ + "/" + target,
                                                   reinterpret_cast<const unsigned char*>(text.data()),
                                                   text.size(), 0600);
        OPENSSL_cleanse(text.data(), text.size());
        return written ? outcome : AddOutcome::Failed;
    }

    ExportOutcome ExportPkcs12(const std::string& sha1Hex, const std::u16string& password,
                               std::vector<unsigned char>& der) override {
        der.clear();
        const std::string wanted = ToLower(sha1Hex);
        std::optional<StoreEntry> found;
        for (DiskEntry& disk : ReadEntries()) {
            if (!found && disk.sha1Hex == wanted) found = std::move(disk.entry);
            Cleanse(disk.entry);
        }
        if (!found) return ExportOutcome::Failed;
        StoreEntry entry = std::move(*found);
        const bool exportable = entry.key == KeyState::Exportable;
        EvpPkeyPtr key = exportable ? PrivateKeyFromDer(entry.keyDer) : nullptr;
        Cleanse(entry);
        if (!exportable) return ExportOutcome::KeyUnavailable;
        X509Ptr cert = DecodeCertificate(entry.certDer.data(), entry.certDer.size());
        if (!key || !cert) return ExportOutcome::Failed;
        std::string utf8Password;
        try {
            utf8Password = WideToUtf8(password);
        } catch (const std::exception&) {
            return ExportOutcome::Failed;
        }
        // Zeros everywhere: OpenSSL's defaults (AES-256-CBC with PBKDF2 for key
        // and certificate, SHA-256 MAC).
        Pkcs12Ptr p12(PKCS12_create_ex(utf8Password.c_str(), nullptr, key.get(), cert.get(), nullptr, 0, 0, 0, 0,
                                       0, nullptr, nullptr));
        OPENSSL_cleanse(utf8Password.data(), utf8Password.size());
        if (!p12) {
            ERR_clear_error();
            return ExportOutcome::Failed;
        }
        const int length = i2d_PKCS12(p12.get(), nullptr);
        if (length <= 0) return ExportOutcome::Failed;
        der.resize(static_cast<std::size_t>(length));
        unsigned char* cursor = der.data();
        if (i2d_PKCS12(p12.get(), &cursor) != length) {
            der.clear();
            return ExportOutcome::Failed;
        }
        return ExportOutcome::Ok;
    }

    bool Remove(const std::string& sha1Hex) override {
        const std::string wanted = ToLower(sha1Hex);
        const StoreLock lock(folder_);
        if (!lock.Held()) return false;
        bool removed = false;
        for (DiskEntry& disk : ReadEntries()) {
            if (!removed && disk.sha1Hex == wanted) removed = ::unlink((folder_ + "/" + disk.file).c_str()) == 0;
            Cleanse(disk.entry);
        }
        if (removed) {
            const FileHandle dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (dir.Valid()) ::fsync(dir.Get());
        }
        return removed;
    }

private:
    std::vector<std::string> EntryFiles(bool temporaries = false) const {
        std::vector<std::string> names;
        DIR* dir = ::opendir(folder_.c_str());
        if (dir == nullptr) return names;
        while (const dirent* item = ::readdir(dir)) {
            const std::string name = item->d_name;
            if (temporaries ? (name.size() > 1 && name[0] == '.' && name.find(".cert.") != std::string::npos)
                            : EntryNumber(name) != 0) {
                names.push_back(name);
            }
        }
        ::closedir(dir);
        std::sort(names.begin(), names.end());  // fixed-width numbers: name order is store order
        return names;
    }

    // Entries in store order; files that are not complete entries (foreign,
    // damaged or cut short) are left out.
    std::vector<DiskEntry> ReadEntries() const {
        std::vector<DiskEntry> entries;
        for (const std::string& name : EntryFiles()) {
            std::vector<unsigned char> bytes;
            if (!ReadWholeFile(folder_ + "/" + name, bytes)) continue;
            std::string text(bytes.begin(), bytes.end());
            OPENSSL_cleanse(bytes.data(), bytes.size());
            std::optional<StoreEntry> entry = DecodeStoreEntry(text);
            OPENSSL_cleanse(text.data(), text.size());
            if (!entry) continue;
            std::string sha1 = Sha1Hex(entry->certDer);
            entries.push_back({name, std::move(*entry), std::move(sha1)});
        }
        return entries;
    }

    // Highest number of any entry-named file, readable or not, so a damaged
    // file is never overwritten by a new entry.
    unsigned long LastNumberOnDisk(unsigned long last) const {
        for (const std::string& name : EntryFiles()) last = std::max(last, EntryNumber(name));
        return last;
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

std::unique_ptr<CertStore> OpenCertStore(const std::string& name) {
    if (name != "MY" && name != "CA" && name != "ROOT") return nullptr;
    const std::string root = CertStoreRootPath();
    if (root.empty() || root[0] != '/') return nullptr;
    const std::string folder = root + "/" + name;
    if (!MakeFolders(folder)) return nullptr;
    EnsureOpenSslProviders();
    return std::make_unique<FileCertStore>(name, folder);
}
