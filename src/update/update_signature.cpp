/*
 * Checks a downloaded update in two stages before it may be installed. First, the signature at the
 * file's URL plus ".sig" must verify over the whole file under the configured Ed25519 key. Then
 * the file, made executable, must answer "--version" with exit status 0 and exactly the announced
 * version. Internal checks throw UpdateRefused. VerifyDownloadedUpdate removes the download on any
 * exception and turns a refusal into a KovixException carrying the reason.
 */
#include "update/update_signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/current_version.h"
#include "core/kovix_exception.h"
#include "core/text_conversion.h"
#include "infra/encodings.h"
#include "infra/file_helpers.h"
#include "infra/logger.h"
#include "infra/openssl_support.h"
#include "update/child_process.h"
#include "update/version_check.h"

namespace {

// The fixed size of an Ed25519 signature; DecodeUpdateSignature rejects any other decoded length.
constexpr std::size_t kSignatureBytes = 64;
// A signature file is one line of 88 characters; anything much longer is not one.
constexpr std::size_t kMaxSignatureText = 4096;
// The client is tens of MiB; an update file is read whole, as Ed25519 verifies
// the message in one piece.
constexpr std::size_t kMaxUpdateFileBytes = std::size_t{512} << 20;
// More than any version text; the rest of a chatty program's output is not kept.
constexpr std::size_t kMaxVersionOutput = 256;

using MdContextPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string TrimAsciiSpace(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsAsciiSpace(text[begin])) ++begin;
    while (end > begin && IsAsciiSpace(text[end - 1])) --end;
    // An all-space text gives "", which DecodeUpdateSignature reports as an empty signature.
    return text.substr(begin, end - begin);
}

// What a program printed, fit for a log line: printable ASCII, at most 64 characters.
std::string Printable(const std::string& text) {
    std::string shown;
    // Bytes outside 0x20..0x7e, including each byte of a multibyte character, become '?'. A
    // 70-character text shows its first 64 characters followed by "...".
    for (const char c : text.substr(0, 64)) shown += c >= 0x20 && c < 0x7f ? c : '?';
    return text.size() > 64 ? shown + "..." : shown;
}

std::string FetchSignature(const SignedUpdate& update) {
    const std::string url = update.fileUrl + ".sig";
    HttpClient client(update.timeouts);
    std::string text;
    try {
        // The limit stops an oversized body early, and Get's exception becomes a refusal here.
        text = client.Get(url, kMaxSignatureText);
    } catch (const HttpClientException& error) {
        throw UpdateRefused(std::string("cannot fetch the signature: ") + error.what());
    }
    const long status = client.LastStatus();
    // Get returns the body of an error page too, so the status decides: a 404 page must not be
    // decoded as a signature.
    if (status < 200 || status > 299) {
        throw UpdateRefused("no signature at " + url + ": HTTP status " + std::to_string(status));
    }
    return text;
}

void CheckSignature(const SignedUpdate& update, const std::string& systemPath) {
    // The signature is fetched and decoded before the file is read, so a missing or malformed one
    // refuses without loading up to 512 MiB.
    const std::vector<unsigned char> signature = DecodeUpdateSignature(FetchSignature(update));
    std::vector<unsigned char> contents;
    if (!ReadWholeFile(systemPath, contents, kMaxUpdateFileBytes)) {
        throw UpdateRefused("cannot read the downloaded file (at most " + std::to_string(kMaxUpdateFileBytes >> 20) +
                            " MiB)");
    }
    if (!IsSignedBy(update.publicKeyPem, contents, signature)) {
        throw UpdateRefused("the signature does not match the downloaded file");
    }
}

void CheckReportedVersion(const SignedUpdate& update, const std::string& systemPath) {
    // Mode 0700 lets only the owner run the file for this check; ReplaceAndRestart sets 0755
    // later.
    if (::chmod(systemPath.c_str(), 0700) != 0) throw UpdateRefused("cannot make the downloaded file executable");
    const ProgramRun run = RunForOutput(systemPath, {"--version"}, update.versionRunLimit, kMaxVersionOutput);
    const std::string limit = std::to_string(update.versionRunLimit.count()) + " ms";
    switch (run.ending) {
        case ProgramRun::Ending::NotStarted:
            throw UpdateRefused("the new program could not be started with --version");
        case ProgramRun::Ending::TimedOut:
            throw UpdateRefused("the new program did not answer --version within " + limit + " and was stopped");
        case ProgramRun::Ending::Signalled:
            throw UpdateRefused("the new program ended by signal " + std::to_string(run.status) + " on --version");
        case ProgramRun::Ending::Exited:
            break;
    }
    if (run.status != 0) {
        throw UpdateRefused("the new program ended with status " + std::to_string(run.status) + " on --version");
    }
    const std::string reported = TrimAsciiSpace(run.output);
    const std::string announced = TrimAsciiSpace(update.announcedVersion);
    if (run.outputCut || reported != announced) {
        throw UpdateRefused("the new program reports version \"" + Printable(reported) + "\", the portal announced \"" +
                            Printable(announced) + "\"");
    }
}

}  // namespace

std::vector<unsigned char> DecodeUpdateSignature(const std::string& text) {
    const std::string line = TrimAsciiSpace(text);
    if (line.empty()) throw UpdateRefused("the signature is empty");
    // Each 4 base64 characters give at most 3 bytes. The 88-character line of a signature gets a
    // 66-byte buffer, which resize trims to the 64 bytes decoded.
    std::vector<unsigned char> bytes(line.size() / 4 * 3);
    const long decoded = Base64DecodeStrict(line, bytes.data());
    if (decoded < 0) throw UpdateRefused("the signature is not one line of base64 text");
    bytes.resize(static_cast<std::size_t>(decoded));
    if (bytes.size() != kSignatureBytes) {
        throw UpdateRefused("the signature is " + std::to_string(bytes.size()) + " bytes, not " +
                            std::to_string(kSignatureBytes));
    }
    return bytes;
}

bool IsSignedBy(const std::string& publicKeyPem, const std::vector<unsigned char>& data,
                const std::vector<unsigned char>& signature) {
    BioPtr pem(BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())));
    EvpPkeyPtr key(pem ? PEM_read_bio_PUBKEY(pem.get(), nullptr, nullptr, nullptr) : nullptr);
    // A key of another type and a text that holds no public key are refused alike.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        // The error queue is cleared on both the refusal and the verification path, so stale
        // entries do not surface in later OpenSSL calls.
        ERR_clear_error();
        throw UpdateRefused("the update key is not an Ed25519 public key");
    }
    MdContextPtr context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 signs the message itself: no digest is named, and the whole
    // file is verified in one call.
    const bool verified =
        context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
    ERR_clear_error();
    return verified;
}

void VerifyDownloadedUpdate(const SignedUpdate& update) {
    const std::string systemPath = SystemPathFromNarrow(update.downloadName);
    try {
        CheckSignature(update, systemPath);
        CheckReportedVersion(update, systemPath);
    } catch (const UpdateRefused& refusal) {
        ::unlink(systemPath.c_str());
        // Only refusals get this user-facing wrapper. Other exceptions, such as a failed HTTP
        // setup, pass on unchanged after the file is removed.
        throw KovixException(u"新版本檔案無法驗證, 未更新, 目前版本: " + WidenLeniently(CurrentVersion(), u'?') +
                             u", 錯誤訊息: " + WidenLeniently(refusal.what(), u'?'));
    } catch (...) {
        // A file that was not verified never stays behind, whatever stopped the check.
        ::unlink(systemPath.c_str());
        throw;
    }
    LogInfo(u"新版本檔案驗證成功");
}
