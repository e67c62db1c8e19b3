/*
 * Runs the start-up requests on a worker thread over one curl handle and posts each result to the
 * user-interface thread. The alive_ token lets a posted task see whether its StartupChecks still
 * exists, and the destructor joins the thread before the object is gone.
 */
#include "host/startup_checks.h"

#include <utility>

#include "host/connection_check.h"
#include "infra/curl_global.h"
#include "update/http_client.h"

std::string FetchedVersion::Get() const {
    if (error) std::rethrow_exception(error);
    return version;
}

StartupChecks::StartupChecks(StartupRequests requests, PostToLoop post, std::function<void(bool)> checked,
                             std::function<void(FetchedVersion)> fetched)
    : post_(std::move(post)), checked_(std::move(checked)), fetched_(std::move(fetched)) {
    thread_ = std::thread([this, requests = std::move(requests)]() mutable { Run(std::move(requests)); });
}

StartupChecks::~StartupChecks() {
    if (thread_.joinable()) thread_.join();
}

// Only libcurl works on this thread: no text conversion, no log line, no
// user interface; the addresses were written beforehand.
void StartupChecks::Run(StartupRequests requests) {
    // Once the object is destroyed, lock() fails on this weak copy and any queued callback does
    // nothing.
    const std::weak_ptr<bool> alive = alive_;
    CurlEasyHandle connection(EnsureCurlGlobalInit() ? curl_easy_init() : nullptr);
    const bool reachable = requests.checkAddress && connection &&
                           CheckPortalConnection(*requests.checkAddress, ConnectionCheckTimeouts{}, connection.get());
    post_([alive, checked = checked_, reachable] {
        if (alive.lock()) checked(reachable);
    });
    // When the check fails, only checked is posted; otherwise the version request reuses the same
    // connection.
    if (!reachable || !requests.versionAddress) return;

    FetchedVersion fetched;
    try {
        // Get rethrows an error from writing the address, which lands in fetched.error like a
        // failed request.
        const std::string address = requests.versionAddress->Get();
        HttpClient client(HttpClientTimeouts{}, std::move(connection));
        fetched.version = client.Get(address);
    } catch (...) {
        fetched.error = std::current_exception();
    }
    post_([alive, done = fetched_, fetched = std::move(fetched)] {
        if (alive.lock()) done(fetched);
    });
}
