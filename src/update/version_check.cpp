/*
 * Talks to the portal and compares versions. Two GET endpoints under the portal base give the
 * published version and the update file's address. A download is accepted only with a 2xx status.
 * Versions are dot-separated integers compared piece by piece, and malformed pieces throw
 * std::invalid_argument or std::out_of_range.
 */
#include "update/version_check.h"

#include <sys/stat.h>

#include <climits>
#include <stdexcept>

#include "core/current_version.h"
#include "core/kovix_exception.h"
#include "core/text_conversion.h"
#include "infra/encodings.h"
#include "infra/logger.h"

namespace {

std::string EndpointUrl(const std::u16string& portalBase, const std::u16string& path) {
    return WideToAnsi(RemoveSpaces(portalBase) + path);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The standard string-to-int rules, with the descriptions users see in the error box.
int ReadVersionPiece(const std::string& piece) {
    std::size_t i = 0;
    while (i < piece.size() && IsSpace(piece[i])) ++i;
    bool negative = false;
    // At most one sign is accepted, and a digit must follow it, so "", "+" and "-" throw
    // invalid_argument.
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
    const std::size_t firstDigit = i;
    long long magnitude = 0;
    bool tooLarge = false;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        if (tooLarge) continue;
        magnitude = magnitude * 10 + (piece[i] - '0');
        // Accumulation stops past INT_MAX + 1, so long digit runs cannot overflow long long.
        // INT_MAX + 1 itself is kept, so "-2147483648" still fits while "2147483648" throws.
        tooLarge = magnitude > static_cast<long long>(INT_MAX) + 1;
    }
    if (i == firstDigit) throw std::invalid_argument("invalid stoi argument");
    const long long value = negative ? -magnitude : magnitude;
    if (tooLarge || value > INT_MAX || value < INT_MIN) throw std::out_of_range("stoi argument out of range");
    // Characters after the digits are ignored: "3rc1" reads as 3.
    return static_cast<int>(value);
}

bool FileExists(const std::string& narrowPath) {
    struct stat info {};
    return ::stat(SystemPathFromNarrow(narrowPath).c_str(), &info) == 0;
}

}  // namespace

void GetProductVersion() { LogInfo(u"產品版本號 : " + Big5ToWide(CurrentVersion())); }

std::string GetServerVersion(const std::u16string& portalBase, const HttpClientTimeouts& timeouts) {
    HttpClient client(timeouts);
    return client.Get(ServerVersionAddress(portalBase));
}

std::string ServerVersionAddress(const std::u16string& portalBase) {
    return EndpointUrl(portalBase, u"/kovixpfx/version");
}

std::string GetUpdateFileUrl(const std::u16string& portalBase, const HttpClientTimeouts& timeouts) {
    HttpClient client(timeouts);
    return client.Get(EndpointUrl(portalBase, u"/kovixpfx/YeltFileUrl"));
}

std::vector<int> ParseVersion(const std::string& version) {
    std::vector<int> numbers;
    std::size_t start = 0;
    // An empty text gives no numbers and a trailing dot adds none, but "1..2" and ".5" pass an
    // empty piece, which throws.
    while (start < version.size()) {
        std::size_t end = version.find('.', start);
        if (end == std::string::npos) end = version.size();
        numbers.push_back(ReadVersionPiece(version.substr(start, end - start)));
        start = end + 1;
    }
    return numbers;
}

int CompareVersions(const std::string& serverVersion, const std::string& currentVersion) {
    const std::vector<int> server = ParseVersion(serverVersion);
    const std::vector<int> current = ParseVersion(currentVersion);
    const std::size_t length = std::max(server.size(), current.size());
    for (std::size_t i = 0; i < length; ++i) {
        // Missing pieces count as 0, so "1.2" equals "1.2.0", and "1.10" is newer than "1.9"
        // because the pieces compare as numbers.
        const int s = i < server.size() ? server[i] : 0;
        const int c = i < current.size() ? current[i] : 0;
        if (s != c) return s > c ? 1 : -1;
    }
    return 0;
}

void DownloadUpdate(const std::string& url, const std::string& fileName, const HttpClientTimeouts& timeouts) {
    HttpClient client(timeouts);
    const std::u16string failed = u"新版本檔案下載失敗, 目前版本: " + WidenLeniently(CurrentVersion(), u'?');
    try {
        client.DownloadToFile(url, fileName);
    } catch (const std::exception& error) {
        // Transfer and file failures alike carry the current version and the underlying text.
        throw KovixException(failed + u", 錯誤訊息: " + WidenLeniently(error.what(), u'?'));
    }
    // An error page saved in place of the program must never be installed.
    const long status = client.LastStatus();
    // DownloadToFile saves the body whatever the status, so the status can only be checked
    // afterwards.
    if (status < 200 || status > 299) {
        throw KovixException(failed + u", 錯誤訊息: HTTP status " + Big5ToWide(std::to_string(status)));
    }
    // A last check that a file exists at the path after a transfer that succeeded.
    if (!FileExists(fileName)) throw KovixException(failed);
    LogInfo(u"新版本檔案下載成功");
}
