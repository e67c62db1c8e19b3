#include "certificates/pfx_files.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "certificates/pfx_rebuild.h"
#include "infra/encodings.h"
#include "infra/file_helpers.h"
#include "infra/openssl_support.h"
#include "infra/safe_write.h"

namespace {

// ASN1_TIME_print's text, at most 255 bytes.
std::string PrintedTime(const ASN1_TIME* time) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || ASN1_TIME_print(bio.get(), time) != 1) return {};
    char buffer[256];
    const int got = BIO_read(bio.get(), buffer, 255);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// First capture of "/CN=([^/]+)/" in the one-line subject, or "".
std::string CommonNameFromOneLine(const std::string& line) {
    for (std::size_t at = line.find("/CN="); at != std::string::npos; at = line.find("/CN=", at + 1)) {
        const std::size_t start = at + 4;
        const std::size_t end = line.find('/', start);
        if (end != std::string::npos && end > start) return line.substr(start, end - start);
    }
    return {};
}

// The MAC check with the password and its byte length. An empty password is
// tried as no password and as the empty text, as PKCS12_parse does, so a
// file made either way opens; `used` is the form that verified.
bool VerifyMac(PKCS12* p12, const std::string& password, const char*& used) {
    bool ok = false;
    if (password.empty()) {
        if (PKCS12_verify_mac(p12, nullptr, 0) == 1) {
            used = nullptr;
            ok = true;
        } else if (PKCS12_verify_mac(p12, "", 0) == 1) {
            used = "";
            ok = true;
        }
    } else {
        used = password.c_str();
        ok = PKCS12_verify_mac(p12, password.c_str(), static_cast<int>(password.size())) == 1;
    }
    ERR_clear_error();
    return ok;
}

// Inner codes of the password change, mapped to the reported ones at the end.
// The file is read and checked once: on success file holds it, and used the
// form of the old password its MAC took.
int32_t CheckStage(const std::string& path, const std::string& oldPassword, const std::string& sn, PfxFile& file,
                   const char*& used) {
    const int32_t opened = PfxOpeningCode(OpenPfxFile(path, file), {.noFile = ResultCode::NoReadPermission,
                                                                    .refused = ResultCode::NoReadPermission,
                                                                    .unreadable = ResultCode::NoReadPermission,
                                                                    .notPkcs12 = ResultCode::PfxReadFailed,
                                                                    .tooCostly = ResultCode::PfxReadFailed,
                                                                    .wrongPassword = ResultCode::PfxReadFailed,
                                                                    .noCertificate = ResultCode::PfxReadFailed});
    if (opened != ResultCode::Success) return opened;
    PKCS12* p12 = file.p12.get();
    if (!VerifyMac(p12, oldPassword, used)) return ResultCode::PfxWrongPassword;
    ParsedPkcs12 parsed;
    if (!ParsePkcs12(p12, oldPassword, parsed) || !parsed.cert) return ResultCode::PfxReadFailed;
    if (!sn.empty() && sn != SerialCheckText(X509_get0_serialNumber(parsed.cert.get()))) {
        return ResultCode::CertMismatch;
    }
    return ResultCode::Success;
}

// Writes the checked file again under the new password.
int32_t RewriteStage(const std::string& path, PfxFile& file, const char* used, const std::string& oldPassword,
                     const std::string& newPassword) {
    Pkcs12Ptr p12 = std::move(file.p12);

    Pkcs12Ptr result;
    const char* fresh = newPassword.empty() ? nullptr : newPassword.c_str();
    if (PKCS12_newpass(p12.get(), used, fresh) == 1) {
        result = std::move(p12);
    } else {
        // OpenSSL 3.0 refuses PBES2-protected files here; build the file anew
        // with the same protection instead. The object PKCS12_newpass failed
        // on may be half changed, so the rebuild starts from the bytes again.
        ERR_clear_error();
        Pkcs12Ptr original = DecodePkcs12(file.bytes);
        if (original) result = RebuildPkcs12(original.get(), oldPassword, newPassword);
        if (!result) return ResultCode::Exception;
    }
    ERR_clear_error();

    std::vector<unsigned char> der;
    if (const int32_t encoded = EncodePkcs12(result.get(), der); encoded != ResultCode::Success) return encoded;
    // A temporary file renamed over the old one: a failed or killed write
    // never loses the user's certificate, and the file keeps its mode. A link
    // keeps pointing at the file, which gets the new content.
    if (!ReplaceFileFollowingLinks(SystemPathFromNarrow(path), der.data(), der.size(), 0600, true)) {
        return ResultCode::FileWriteFailed;
    }
    return ResultCode::Success;
}

}  // namespace

bool PfxFileExists(const std::string& path) {
    try {
        struct stat info {};
        return ::stat(SystemPathFromNarrow(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
    } catch (const std::exception&) {
        return false;
    }
}

PfxOpening OpenPfxFile(const std::string& path, PfxFile& file) {
    file = PfxFile();
    if (!PfxFileExists(path)) return PfxOpening::NoFile;
    switch (ReadRegularFile(SystemPathFromNarrow(path), file.bytes)) {
        case FileReadOutcome::Ok: break;
        case FileReadOutcome::Refused: return PfxOpening::Refused;
        default: return PfxOpening::Unreadable;
    }
    Pkcs12Decoding decoding = Pkcs12Decoding::NotPkcs12;
    file.p12 = DecodePkcs12(file.bytes, &decoding);
    if (file.p12) return PfxOpening::Opened;
    return decoding == Pkcs12Decoding::TooCostly ? PfxOpening::TooCostly : PfxOpening::NotPkcs12;
}

PfxOpening OpenPfxFile(const std::string& path, const std::string& password, PfxFile& file) {
    const PfxOpening opening = OpenPfxFile(path, file);
    if (opening != PfxOpening::Opened) return opening;
    if (!ParsePkcs12(file.p12.get(), password, file.parsed)) return PfxOpening::WrongPassword;
    return file.parsed.cert ? PfxOpening::Opened : PfxOpening::NoCertificate;
}

int32_t PfxOpeningCode(PfxOpening opening, const PfxFailureCodes& codes) {
    switch (opening) {
        case PfxOpening::Opened: return ResultCode::Success;
        case PfxOpening::NoFile: return codes.noFile;
        case PfxOpening::Refused: return codes.refused;
        case PfxOpening::Unreadable: return codes.unreadable;
        case PfxOpening::NotPkcs12: return codes.notPkcs12;
        case PfxOpening::TooCostly: return codes.tooCostly;
        case PfxOpening::WrongPassword: return codes.wrongPassword;
        case PfxOpening::NoCertificate: return codes.noCertificate;
    }
    return ResultCode::Exception;
}

std::string SerialCheckText(const ASN1_INTEGER* serial) {
    std::string hex = SerialHexText(serial);
    const std::size_t digits = !hex.empty() && hex[0] == '-' ? 1 : 0;
    const std::size_t firstNonZero = hex.find_first_not_of('0', digits);
    if (firstNonZero == std::string::npos) return hex.empty() ? hex : "0";
    hex.erase(digits, firstNonZero - digits);
    return hex;
}

Result<std::string> ReadPfxFileBase64(const std::string& path) {
    using Base64 = Result<std::string>;
    try {
        PfxFile file;
        // No PFX file is a pipe, a device or over 1 MiB, and a file asking for
        // absurd key-derivation work is not read at all.
        const int32_t opened = PfxOpeningCode(OpenPfxFile(path, file), {.noFile = ResultCode::NoFile,
                                                            .refused = ResultCode::PfxReadFailed,
                                                            .unreadable = ResultCode::NoReadPermission,
                                                            .notPkcs12 = ResultCode::PfxParseFailed,
                                                            .tooCostly = ResultCode::PfxReadFailed,
                                                            .wrongPassword = ResultCode::PfxParseFailed,
                                                            .noCertificate = ResultCode::PfxParseFailed});
        if (opened != ResultCode::Success) return Base64::Failure(opened);
        // The file's own bytes, not a re-encoding.
        return Base64::Success(Base64Encode(file.bytes));
    } catch (const std::exception&) {
        return Base64::Failure(ResultCode::NoReadPermission);
    }
}

Result<std::unique_ptr<CertSummary>> ReadPfxSummary(const std::string& path, const std::string& password) {
    using Summary = Result<std::unique_ptr<CertSummary>>;
    try {
        PfxFile file;
        // A file that opens but holds no certificate has nothing to summarise;
        // the password was right, so it reads as a file that cannot be read.
        const int32_t opened = PfxOpeningCode(OpenPfxFile(path, password, file),
                                              {.noFile = ResultCode::NoFile,
                                               .refused = ResultCode::PfxReadFailed,
                                               .unreadable = ResultCode::PfxReadFailed,
                                               .notPkcs12 = ResultCode::PfxReadFailed,
                                               .tooCostly = ResultCode::PfxReadFailed,
                                               .wrongPassword = ResultCode::PfxWrongPassword,
                                               .noCertificate = ResultCode::PfxReadFailed});
        if (opened != ResultCode::Success) return Summary::Failure(opened);
        X509* cert = file.parsed.cert.get();
        char line[256];
        if (X509_NAME_oneline(X509_get_subject_name(cert), line, sizeof line) == nullptr) line[0] = '\0';
        auto summary = std::make_unique<CertSummary>();
        summary->notBefore = PrintedTime(X509_get0_notBefore(cert));
        summary->notAfter = PrintedTime(X509_get0_notAfter(cert));
        summary->serial = SerialHexText(X509_get0_serialNumber(cert));
        summary->cn = CommonNameFromOneLine(line);
        return Summary::Success(std::move(summary));
    } catch (const std::exception&) {
        return Summary::Failure(ResultCode::PfxReadFailed);
    }
}

OperationResult ChangePfxPassword(const std::string& path, const std::string& oldPassword,
                                  const std::string& newPassword, const std::string& sn) {
    int32_t inner = ResultCode::Exception;
    try {
        PfxFile file;
        const char* used = nullptr;
        inner = CheckStage(path, oldPassword, sn, file, used);
        if (inner == ResultCode::Success) inner = RewriteStage(path, file, used, oldPassword, newPassword);
    } catch (const std::exception&) {
        inner = ResultCode::FileWriteFailed;
    }
    switch (inner) {
        case ResultCode::Success:
        case ResultCode::PfxWrongPassword:
        case ResultCode::CertMismatch:
            return OperationResult::Of(inner);
        default:
            return OperationResult::Of(ResultCode::ChangePasswordFailed);
    }
}

OperationResult DeleteDataFile(const std::string& path) {
    // With a NUL the system would remove the file the part before it names.
    if (ContainsNul(path)) return OperationResult::Of(ResultCode::DeleteFailed);
    // Building the system path may throw; that error reaches the caller.
    const std::string systemPath = SystemPathFromNarrow(path);
    struct stat info {};
    // Regular files, and links themselves (never what they point at); a named
    // pipe, a device node, a socket or a folder is not the user's data file.
    const bool removed = ::lstat(systemPath.c_str(), &info) == 0 &&
                         (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) && ::unlink(systemPath.c_str()) == 0;
    return OperationResult::Of(removed ? ResultCode::Success : ResultCode::DeleteFailed);
}
