#pragma once
// libcurl's process-wide set-up, done once before the first transfer.
#include <curl/curl.h>

#include <chrono>

#include "infra/c_object.h"

// Runs curl_global_init exactly once per process (thread-safe); true when it succeeded.
bool EnsureCurlGlobalInit();

// What every request of the program shares: a GET over HTTP/1.1 for http and
// https only (redirects too, at most 10), no signals, the connect time-out,
// and the time after which a transfer that receives nothing is abandoned.
void SetCommonRequestOptions(CURL* curl, const char* url, const char* userAgent, std::chrono::milliseconds connect,
                             std::chrono::seconds receive);

using CurlEasyHandle = CObjectPtr<CURL, curl_easy_cleanup>;
using CurlHeaderList = CObjectPtr<curl_slist, curl_slist_free_all>;
using CurlUrlHandle = CObjectPtr<CURLU, curl_url_cleanup>;
