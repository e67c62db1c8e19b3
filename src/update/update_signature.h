#pragma once
// Checks that a downloaded update is the publisher's before anything runs or
// installs it: an Ed25519 signature fetched from beside the file, and the
// version the signed program itself reports (so that an older signed program
// cannot be served again as the new one).
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "update/http_client.h"

// Why an update is refused; the text goes to the log and the error box.
class UpdateRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SignedUpdate {
    // The download address; the signature is fetched from fileUrl + ".sig".
    std::string fileUrl;
    // The downloaded file (narrow path).
    std::string downloadName;
    // The version the portal announced, as it came.
    std::string announcedVersion;
    // The Ed25519 public key (PEM) the file must be signed with.
    std::string publicKeyPem;
    HttpClientTimeouts timeouts;
    // How long the downloaded program may take to report its version.
    std::chrono::milliseconds versionRunLimit{10000};
};

// The bytes of a signature file's text: one line of base64 (white space
// around it ignored) holding the 64 bytes of an Ed25519 signature. Throws
// UpdateRefused for an empty text, one that is not base64, or another length.
std::vector<unsigned char> DecodeUpdateSignature(const std::string& text);

// True when signature is the Ed25519 signature of data by the key. Throws
// UpdateRefused when the key is not a PEM Ed25519 public key.
bool IsSignedBy(const std::string& publicKeyPem, const std::vector<unsigned char>& data,
                const std::vector<unsigned char>& signature);

// Fetches the signature (any status other than 2xx refuses), verifies it over
// the downloaded file, then runs the file with "--version" and requires the
// announced version (white space around either ignored) and exit status 0.
// Logs "新版本檔案驗證成功" when every check passed. On refusal the download is
// removed and KovixException "新版本檔案無法驗證, 未更新, 目前版本: <v>, 錯誤訊息:
// <reason>" is thrown.
void VerifyDownloadedUpdate(const SignedUpdate& update);
