#pragma once
// The minimal HTTP client of the self-update: plain GET requests, the body
// returned or saved whatever the status, failures thrown as HttpClientException.
#include <chrono>
#include <cstddef>
#include <exception>
#include <string>

#include "infra/curl_global.h"

class HttpClientException : public std::exception {
public:
    explicit HttpClientException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

struct HttpClientTimeouts {
    // Time allowed to establish the connection (TCP and TLS).
    std::chrono::milliseconds connect{60000};
    // A transfer during which nothing arrives for this long is abandoned, so a
    // server that accepts and never answers cannot hang the start-up.
    std::chrono::seconds receive{30};
};

// Requests go straight to the server (proxy settings of the environment are
// ignored), follow redirects between http and https, check the server's
// certificate and carry the user agent "HttpClient".
class HttpClient {
public:
    // Throws "Failed to open internet connection" when libcurl cannot be set up.
    HttpClient();
    explicit HttpClient(const HttpClientTimeouts& timeouts);
    // Requests go over this handle, and so over a connection it still holds
    // open from an earlier request to the same server.
    HttpClient(const HttpClientTimeouts& timeouts, CurlEasyHandle connection);
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The response body, possibly empty. Throws "Failed to open URL: " + url
    // when no response arrives, "Failed to read URL: " + url when the
    // connection breaks inside the body.
    std::string Get(const std::string& url);
    // The same for a body of at most maxBytes; a longer one stops the
    // transfer with "The response is larger than <maxBytes> bytes: " + url.
    std::string Get(const std::string& url, std::size_t maxBytes);

    // Saves the body at filePath (narrow path), created or truncated. Besides
    // the texts of Get: "Failed to open file: " + filePath, "Failed to write
    // file: " + filePath, and "The downloaded file is empty(0KB)", which leaves
    // the empty file on disk.
    void DownloadToFile(const std::string& url, const std::string& filePath);

    // HTTP status of the last response received by Get or DownloadToFile; 0 when none.
    long LastStatus() const { return lastStatus_; }

private:
    struct Sink;
    static size_t WriteToSink(char* data, size_t size, size_t count, void* userData);
    void Transfer(const std::string& url, Sink& sink);

    CurlEasyHandle curl_;
    HttpClientTimeouts timeouts_;
    long lastStatus_ = 0;
};
