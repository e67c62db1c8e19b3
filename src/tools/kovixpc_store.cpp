// kovixpc-store: look into and maintain the user's certificate store (MY, CA,
// ROOT) that the client works with.
//
//   kovixpc-store list
//   kovixpc-store protect
//   kovixpc-store import FILE --password P [--non-exportable]
//   kovixpc-store export SHA1 FILE --password P
//   kovixpc-store remove STORE SHA1
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "certificates/cert_record.h"
#include "certificates/store_access.h"
#include "core/operation_result.h"
#include "infra/encodings.h"
#include "infra/file_helpers.h"
#include "infra/openssl_support.h"
#include "infra/safe_write.h"
#include "infra/wiped_bytes.h"
#include "store/cert_store.h"
#include "store/secret_service_keyring.h"
#include "store/store_entry.h"

namespace {

// Exit statuses: 0 on success, kFailed when an operation failed, kUsage when the command line was
// wrong.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Options may stand anywhere among the positional words; error is set at the first bad option and
// parsing stops there.
struct Arguments {
    std::vector<std::string> positional;
    std::optional<std::string> password;
    bool nonExportable = false;
    std::string error;
};

// --password always takes the next word, even one starting with "--"; a repeated --password keeps
// the last value. Words starting with a single dash count as positional.
Arguments Parse(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--password") {
            if (i + 1 >= argc) {
                args.error = "--password needs a value";
                return args;
            }
            args.password = argv[++i];
        } else if (arg == "--non-exportable") {
            args.nonExportable = true;
        } else if (arg.rfind("--", 0) == 0) {
            args.error = "unknown option " + arg;
            return args;
        } else {
            args.positional.push_back(arg);
        }
    }
    return args;
}

// Prints the problem when there is one, then the usage text, and returns kUsage.
int Usage(const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "kovixpc-store: %s\n", problem.c_str());
    std::fprintf(stderr,
                 "usage: kovixpc-store list\n"
                 "       kovixpc-store protect\n"
                 "       kovixpc-store import FILE --password P [--non-exportable]\n"
                 "       kovixpc-store export SHA1 FILE --password P\n"
                 "       kovixpc-store remove STORE SHA1\n");
    return kUsage;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "kovixpc-store: %s\n", message.c_str());
    return kFailed;
}

// The list says "no-key" where entry files say "none".
const char* KeyText(KeyState state) { return state == KeyState::None ? "no-key" : KeyStateText(state); }

// Reports the failure itself, so callers only return kFailed on null.
std::unique_ptr<CertStore> Open(const std::string& name) {
    auto store = OpenCertStore(name);
    if (!store) Fail("cannot open the store " + name + " under " + CertStoreRootPath());
    return store;
}

// First how the private keys of each store that holds any are protected,
// then one line per certificate.
int List() {
    // All three stores are opened before any certificate line is printed, so a failing open stops
    // the listing with only protection lines written.
    std::vector<std::unique_ptr<CertStore>> stores;
    for (const char* name : {"MY", "CA", "ROOT"}) {
        stores.push_back(Open(name));
        if (!stores.back()) return kFailed;
        const std::string protection = stores.back()->KeyProtection();
        if (!protection.empty()) std::printf("%s: %s\n", name, protection.c_str());
    }
    for (const auto& store : stores) {
        const char* name = store->Name().c_str();
        for (const StoreCertificate& entry : store->Enumerate()) {
            X509Ptr cert = DecodeCertificate(entry.der.data(), entry.der.size());
            // The undecodable line keeps the six tab-separated columns, with subject and dates
            // empty.
            if (!cert) {
                std::printf("%s\t%s\t(undecodable certificate)\t\t\t%s\n", name, entry.sha1Hex.c_str(),
                            KeyText(entry.key));
                continue;
            }
            std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", name, entry.sha1Hex.c_str(),
                        NameLineText(X509_get_subject_name(cert.get())).c_str(),
                        CertTimeText(X509_get0_notBefore(cert.get())).c_str(),
                        CertTimeText(X509_get0_notAfter(cert.get())).c_str(), KeyText(entry.key));
        }
    }
    return 0;
}

// Codes without their own text are shown by number.
std::string ImportFailure(int32_t code) {
    switch (code) {
        case ResultCode::PfxWrongPassword: return "the file is not a PFX or the password is wrong";
        case ResultCode::OpenMyStoreFailed: return "cannot open the store MY under " + CertStoreRootPath();
        case ResultCode::OpenCaStoreFailed: return "cannot open the store CA under " + CertStoreRootPath();
        case ResultCode::OpenRootStoreFailed: return "cannot open the store ROOT under " + CertStoreRootPath();
        default: return "import failed (code " + std::to_string(code) + ")";
    }
}

// The file's bytes and later the password are checked before the stores are touched: invalid UTF-8
// fails here, not in the import. exportable is the opposite of --non-exportable, worked out in
// main.
int Import(const std::string& file, const std::string& password, bool exportable) {
    HomeUserStores stores;
    std::vector<unsigned char> read;
    if (!ReadWholeFile(file, read)) return Fail("cannot read " + file);
    const WipedBytes bytes(std::move(read));
    std::u16string widePassword;
    try {
        widePassword = Utf8ToWide(password);
    } catch (const std::exception&) {
        return Fail("the password is not valid UTF-8");
    }
    const OperationResult result = ImportPfxToStoreWithKeyFlag(stores, bytes.Data(), bytes.Size(), widePassword, exportable);
    if (!result.Ok()) return Fail(ImportFailure(result.code));
    std::printf("imported %s%s\n", file.c_str(), exportable ? "" : " (key not exportable)");
    return 0;
}

// Why FILE must not be written over, or "" when it is missing or a regular file.
std::string NotARegularFile(const std::string& file) {
    struct stat info {};
    // lstat does not follow links, so a link is refused even when it points to a regular file; a
    // missing file, or any lstat failure, returns "" and export goes on.
    if (::lstat(file.c_str(), &info) != 0) return {};
    if (S_ISREG(info.st_mode)) return {};
    const char* kind = S_ISLNK(info.st_mode)    ? "a symbolic link"
                       : S_ISFIFO(info.st_mode) ? "a named pipe"
                       : S_ISDIR(info.st_mode)  ? "a folder"
                       : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                       : S_ISSOCK(info.st_mode) ? "a socket"
                                                : "not a regular file";
    return file + " is " + kind + "; export writes regular files only, nothing was written";
}

// The target is checked first and the certificate looked up in MY next, so nothing is exported for
// a refused file or an unknown SHA-1. The PFX is written atomically with mode 0600.
int Export(const std::string& sha1, const std::string& file, const std::string& password) {
    HomeUserStores stores;
    if (const std::string refused = NotARegularFile(file); !refused.empty()) return Fail(refused);
    auto my = Open("MY");
    if (!my) return kFailed;
    if (!my->FindBySha1(sha1)) return Fail("no certificate with SHA-1 " + sha1 + " in MY");
    const Result<Pkcs12Ptr> exported = ExportCertByHash(stores, sha1, password);
    const int32_t code = exported.outcome.code;
    if (code == ResultCode::KeyNotExportable) {
        return Fail("the private key of " + sha1 + " is missing, not exportable or cannot be unlocked here");
    }
    std::vector<unsigned char> encoded;
    // Thanks to ||, EncodePkcs12 runs only when the export succeeded.
    if (code != ResultCode::Success || EncodePkcs12(exported.value.get(), encoded) != ResultCode::Success) {
        return Fail("export of " + sha1 + " failed");
    }
    const WipedBytes der(std::move(encoded));
    if (!ReplaceFileAtomically(file, der.Data(), der.Size(), 0600)) return Fail("cannot write " + file);
    std::printf("exported %s to %s\n", sha1.c_str(), file.c_str());
    return 0;
}

// Seals keys still kept in the clear and moves each store's master key into
// the login keyring.
int Protect() {
    // Every store is sealed even after one fails; its report goes to stdout on success and to
    // stderr otherwise, and any failure makes the exit status kFailed. A store that cannot be
    // opened stops at once.
    bool ok = true;
    for (const char* name : {"MY", "CA", "ROOT"}) {
        auto store = Open(name);
        if (!store) return kFailed;
        std::string report;
        const bool done = store->ProtectKeys(report);
        std::fprintf(done ? stdout : stderr, "%s%s: %s\n", done ? "" : "kovixpc-store: ", name, report.c_str());
        ok = ok && done;
    }
    return ok ? 0 : kFailed;
}

// Store names are upper-cased first, so "my" works; another name is a usage error. Looking the
// certificate up first tells a missing certificate apart from a failed removal.
int Remove(std::string storeName, const std::string& sha1) {
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    for (char& c : storeName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (storeName != "MY" && storeName != "CA" && storeName != "ROOT") {
        return Usage("STORE is MY, CA or ROOT");
    }
    auto store = Open(storeName);
    if (!store) return kFailed;
    if (!store->FindBySha1(sha1)) return Fail("no certificate with SHA-1 " + sha1 + " in " + storeName);
    if (!store->Remove(sha1)) return Fail("cannot remove " + sha1 + " from " + storeName + " (store busy or not writable)");
    std::printf("removed %s from %s\n", sha1.c_str(), storeName.c_str());
    return 0;
}

}  // namespace

// The keyring is installed before any store opens and is static, so it outlives every store as
// InstallStoreKeyring requires. Commands match only with their exact count of positional words;
// the password is checked after that.
int main(int argc, char** argv) {
    static SecretServiceKeyring keyring;
    InstallStoreKeyring(&keyring);
    const Arguments args = Parse(argc, argv);
    if (!args.error.empty()) return Usage(args.error);
    if (args.positional.empty()) return Usage("");
    const std::string& command = args.positional[0];
    const std::size_t count = args.positional.size();
    if (command == "list" && count == 1) return List();
    if (command == "protect" && count == 1) return Protect();
    if (command == "import" && count == 2) {
        if (!args.password) return Usage("import needs --password");
        return Import(args.positional[1], *args.password, !args.nonExportable);
    }
    if (command == "export" && count == 3) {
        if (!args.password) return Usage("export needs --password");
        return Export(args.positional[1], args.positional[2], *args.password);
    }
    if (command == "remove" && count == 3) return Remove(args.positional[1], args.positional[2]);
    return Usage("unknown command or wrong number of arguments");
}
