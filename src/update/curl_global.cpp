#include "update/curl_global.h"

#include <mutex>

bool EnsureCurlGlobalInit() {
    // curl_global_init is not thread-safe and must not run twice; the result
    // is kept so that every later caller sees the same outcome.
    static std::once_flag once;
    static bool initialised = false;
    std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return initialised;
}
