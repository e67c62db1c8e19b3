#pragma once
// The user's PFX (PKCS #12) file: read it for the portal, summarise its
// certificate, protect it with a new password, delete it, create the folders
// of an output path. Paths are narrow Big5 text; passwords are the bytes the
// page sent (UTF-8), handed to OpenSSL as they are.
#include <memory>
#include <string>
#include <vector>

#include "certificates/cert_record.h"
#include "core/result.h"
#include "infra/openssl_support.h"

// True when the path exists (links followed) and is not a folder. A path that
// cannot be examined, or is not valid Big5, counts as missing.
bool PfxFileExists(const std::string& path);

// How far opening a PFX file got; each operation turns this into its codes.
enum class PfxOpening {
    Opened,
    NoFile,      // missing, a folder, or a path that names no file (PfxFileExists)
    Refused,     // a pipe, a device, or larger than kMaxInputFileBytes
    Unreadable,  // no permission, or a read error
    NotPkcs12,
    TooCostly,      // asks for more key-derivation work than any real file
    WrongPassword,  // PKCS12_parse failed
    NoCertificate,  // opens, but holds no certificate of its own
};

struct PfxFile {
    std::vector<unsigned char> bytes;  // as read
    Pkcs12Ptr p12;                     // the bytes decoded
    ParsedPkcs12 parsed;               // filled when opened with a password
};

// Checks that the file exists, reads it whole and decodes it.
PfxOpening OpenPfxFile(const std::string& path, PfxFile& file);
// The same, then parses it with the password (ParsePkcs12).
PfxOpening OpenPfxFile(const std::string& path, const std::string& password, PfxFile& file);

// The code an operation answers for each way opening can fail.
struct PfxFailureCodes {
    int32_t noFile, refused, unreadable, notPkcs12, tooCostly, wrongPassword, noCertificate;
};
// 0 for Opened, else the operation's code for the failure.
int32_t PfxOpeningCode(PfxOpening opening, const PfxFailureCodes& codes);

// Base64 of the file's bytes exactly as read, after checking that they decode
// as PKCS #12. Codes: 0, 1212010, 1212011, 1212012 (not a regular file of at
// most 1 MiB), 1212014. Empty text on failure.
Result<std::string> ReadPfxFileBase64(const std::string& path);

// Opens the PFX with the password and summarises its certificate (dates in
// OpenSSL's printed form). Codes: 0, 1212010, 1212012, 1212013. Null on failure.
Result<std::unique_ptr<CertSummary>> ReadPfxSummary(const std::string& path, const std::string& password);

// Re-protects the PFX with newPassword after checking oldPassword and, when sn
// is not empty, that the certificate's serial text equals sn. The new content
// replaces the file atomically. Codes: 0, 1212013, 1214105, 1214111.
OperationResult ChangePfxPassword(const std::string& path, const std::string& oldPassword,
                                  const std::string& newPassword, const std::string& sn);

// Removes a regular file, or a symbolic link itself; anything else (a folder,
// a named pipe, a device, a socket) is left alone with 1214002. Codes: 0,
// 1214002 (also for a path holding NUL). Throws when the path is not Big5.
OperationResult DeleteDataFile(const std::string& path);

// Serial text for the "sn" check: upper-case hex without leading zeros, "0"
// for zero, "-" first when negative.
std::string SerialCheckText(const ASN1_INTEGER* serial);
