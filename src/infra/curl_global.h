#pragma once
// libcurl's process-wide set-up, done once before the first transfer.
#include <curl/curl.h>

#include <chrono>
#include <memory>

// Runs curl_global_init exactly once per process (thread-safe); true when it succeeded.
bool EnsureCurlGlobalInit();

// What every request of the program shares: a GET over HTTP/1.1 for http and
// https only (redirects too, at most 10), no signals, the connect time-out,
// and the time after which a transfer that receives nothing is abandoned.
void SetCommonRequestOptions(CURL* curl, const char* url, const char* userAgent, std::chrono::milliseconds connect,
                             std::chrono::seconds receive);

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHeaderList = std::unique_ptr<curl_slist, CurlSlistDeleter>;

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;
