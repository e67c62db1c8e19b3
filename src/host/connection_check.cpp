#include "host/connection_check.h"

#include <optional>
#include <stdexcept>

#include "infra/encodings.h"
#include "infra/curl_global.h"

namespace {

constexpr char kUserAgent[] = "kovixpc";
constexpr char kCheckQuery[] = "KovixPCCheckConnection=true";
constexpr char kContentTypeLine[] = "Content-Type: application/x-www-form-urlencoded; charset: UTF-8";

std::optional<std::string> UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

// Only host, port and path of the check address are used: the scheme is
// decided by its first five characters, user name, query and fragment are dropped.
std::optional<std::string> CheckRequestUrl(const std::string& checkAddress, bool secure) {
    CurlUrlHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, checkAddress.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    const std::optional<std::string> host = UrlPart(url.get(), CURLUPART_HOST);
    if (!host || host->empty()) return std::nullopt;
    std::string port = UrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or(secure ? "443" : "80");
    const std::string path = UrlPart(url.get(), CURLUPART_PATH).value_or("/");
    return std::string(secure ? "https://" : "http://") + *host + ":" + port + path + "?" + kCheckQuery;
}

// A body this long is read and dropped, so that the connection stays open for
// the requests that follow; a longer one ends the transfer there.
constexpr std::size_t kDroppedBodyLimit = 64 * 1024;

struct BodyProbe {
    bool started = false;
    std::size_t dropped = 0;
};

// The status line and headers are all the check needs: the body is dropped.
size_t DropBody(char*, size_t size, size_t count, void* userData) {
    auto& probe = *static_cast<BodyProbe*>(userData);
    probe.started = true;
    const std::size_t bytes = size * count;
    if (bytes > kDroppedBodyLimit - probe.dropped) return 0;
    probe.dropped += bytes;
    return bytes;
}

}  // namespace

bool CheckPortalConnection(const std::u16string& baseAddress) {
    return CheckPortalConnection(baseAddress, ConnectionCheckTimeouts{});
}

bool CheckPortalConnection(const std::u16string& baseAddress, const ConnectionCheckTimeouts& timeouts) {
    const std::optional<std::string> checkAddress = ConnectionCheckAddress(baseAddress);
    if (!checkAddress || !EnsureCurlGlobalInit()) return false;
    CurlEasyHandle connection(curl_easy_init());
    return connection && CheckPortalConnection(*checkAddress, timeouts, connection.get());
}

std::optional<std::string> ConnectionCheckAddress(const std::u16string& baseAddress) {
    try {
        return WideToUtf8(baseAddress + u"/Kovix");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool CheckPortalConnection(const std::string& checkAddress, const ConnectionCheckTimeouts& timeouts, CURL* connection) {
    const bool secure = checkAddress.compare(0, 5, "https") == 0;
    const std::optional<std::string> requestUrl = CheckRequestUrl(checkAddress, secure);
    if (!requestUrl || !EnsureCurlGlobalInit()) return false;

    CurlHeaderList headers(curl_slist_append(nullptr, kContentTypeLine));
    if (!headers) return false;
    // No "Accept" line: the request carries the one header line above besides Host and User-Agent.
    curl_slist* withoutAccept = curl_slist_append(headers.get(), "Accept:");
    if (!withoutAccept) return false;

    // Proxies configured in the environment (http_proxy, https_proxy, no_proxy) apply here.
    BodyProbe probe;
    CURL* h = connection;
    curl_easy_reset(h);
    SetCommonRequestOptions(h, requestUrl->c_str(), kUserAgent, timeouts.connect, timeouts.receive);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DropBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &probe);
    if (secure) {
        // The check accepts a certificate that is expired, issued for another
        // name, of the wrong usage or from an unknown authority: it only asks
        // whether the portal answers.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }

    const CURLcode result = curl_easy_perform(h);
    // The header list goes with this function: the handle must not point at it.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && probe.started)) return false;
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return false;
    return status == 200;
}
