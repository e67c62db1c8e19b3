#include "update/http_client.h"

#include <fcntl.h>
#include <unistd.h>

#include "infra/encodings.h"
#include "infra/file_handle.h"
#include "infra/safe_write.h"

namespace {

constexpr char kUserAgent[] = "HttpClient";
constexpr long kReadBlockSize = 4096;

}  // namespace

// Receives the body block by block; returning false stops the transfer.
struct HttpClient::Sink {
    virtual ~Sink() = default;
    virtual bool Write(const char* data, size_t size) = 0;
    bool received = false;  // at least one body byte arrived
    bool refused = false;   // Write returned false
};

size_t HttpClient::WriteToSink(char* data, size_t size, size_t count, void* userData) {
    auto* sink = static_cast<Sink*>(userData);
    const size_t bytes = size * count;
    if (bytes == 0) return 0;
    sink->received = true;
    if (!sink->Write(data, bytes)) {
        sink->refused = true;
        return 0;  // makes libcurl end the transfer with a write error
    }
    return bytes;
}

HttpClient::HttpClient() : HttpClient(HttpClientTimeouts{}) {}

HttpClient::HttpClient(const HttpClientTimeouts& timeouts) : timeouts_(timeouts) {
    if (!EnsureCurlGlobalInit()) throw HttpClientException("Failed to open internet connection");
    curl_.reset(curl_easy_init());
    if (!curl_) throw HttpClientException("Failed to open internet connection");
}

HttpClient::HttpClient(const HttpClientTimeouts& timeouts, CurlEasyHandle connection)
    : curl_(std::move(connection)), timeouts_(timeouts) {
    if (!EnsureCurlGlobalInit() || !curl_) throw HttpClientException("Failed to open internet connection");
}

void HttpClient::Transfer(const std::string& url, Sink& sink) {
    CURL* h = curl_.get();
    curl_easy_reset(h);
    lastStatus_ = 0;
    SetCommonRequestOptions(h, url.c_str(), kUserAgent, timeouts_.connect, timeouts_.receive);
    // Straight to the server: an empty proxy name overrides http_proxy,
    // https_proxy and all_proxy from the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReadBlockSize);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteToSink);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(&sink));

    const CURLcode result = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &lastStatus_);
    if (result == CURLE_OK || sink.refused) return;  // a refusing sink throws its own error
    // A body cut short (broken connection, fewer bytes than announced) must not
    // pass for the whole body.
    if (sink.received) throw HttpClientException("Failed to read URL: " + url);
    throw HttpClientException("Failed to open URL: " + url);
}

std::string HttpClient::Get(const std::string& url) { return Get(url, std::string().max_size()); }

std::string HttpClient::Get(const std::string& url, std::size_t maxBytes) {
    struct StringSink : Sink {
        explicit StringSink(std::size_t limit) : maxBytes(limit) {}
        bool Write(const char* data, size_t size) override {
            if (size > maxBytes - body.size()) return false;
            body.append(data, size);
            return true;
        }
        std::size_t maxBytes;
        std::string body;
    } sink(maxBytes);
    Transfer(url, sink);
    if (sink.refused) throw HttpClientException("The response is larger than " + std::to_string(maxBytes) + " bytes: " + url);
    return sink.body;
}

void HttpClient::DownloadToFile(const std::string& url, const std::string& filePath) {
    // The file is created when the response starts, so that a URL that cannot
    // be opened leaves whatever is at filePath untouched.
    struct FileSink : Sink {
        explicit FileSink(std::string path) : systemPath(std::move(path)) {}
        bool Open() {
            // A regular file only (never a pipe that would hold the transfer),
            // readable by the user alone until it is installed.
            if (file.Get() < 0) file = OpenRegularFileForWriting(systemPath, O_TRUNC);
            openFailed = file.Get() < 0;
            return !openFailed;
        }
        // A write that fails (disk full) stops the download: a file missing
        // bytes must not pass for the new executable.
        bool Write(const char* data, size_t size) override {
            if (!Open()) return false;
            writeFailed = !WriteAll(file.Get(), data, size);
            return !writeFailed;
        }
        std::string systemPath;
        FileHandle file;
        bool openFailed = false;
        bool writeFailed = false;
    };

    std::string systemPath;
    try {
        systemPath = SystemPathFromNarrow(filePath);
    } catch (const std::exception&) {
        throw HttpClientException("Failed to open file: " + filePath);
    }
    FileSink sink(systemPath);
    Transfer(url, sink);
    if (sink.openFailed) throw HttpClientException("Failed to open file: " + filePath);
    if (sink.writeFailed) throw HttpClientException("Failed to write file: " + filePath);
    if (!sink.received) {
        // The empty file stays, as for any download that produced nothing.
        if (!sink.Open()) throw HttpClientException("Failed to open file: " + filePath);
        sink.file.Close();
        throw HttpClientException("The downloaded file is empty(0KB)");
    }
    if (!sink.file.Close()) throw HttpClientException("Failed to write file: " + filePath);
}
