#include "infra/curl_global.h"

#include <mutex>

bool EnsureCurlGlobalInit() {
    // curl_global_init is not thread-safe and must not run twice; the result
    // is kept so that every later caller sees the same outcome.
    static std::once_flag once;
    static bool initialised = false;
    std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return initialised;
}

void SetCommonRequestOptions(CURL* curl, const char* url, const char* userAgent, std::chrono::milliseconds connect,
                             std::chrono::seconds receive) {
    curl_easy_setopt(curl, CURLOPT_URL, url);
    // Time-outs must not be signalled: the program's other threads (GTK,
    // WebKit) make SIGALRM unsafe.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent);
    // The download address comes from the server: never a local file or another protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(receive.count()));
}
