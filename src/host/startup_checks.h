#pragma once
// The two requests of the start-up, the connection check and then the
// version check, made on a thread of their own over one connection, so that
// the browser starts while they wait for the portal. Each result is handed
// back on the user-interface thread, through the main loop.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// The portal's published version, or what asking for it threw.
struct FetchedVersion {
    std::string version;
    std::exception_ptr error;
    // The version, or the error thrown again.
    std::string Get() const;
};

struct StartupRequests {
    // The connection check's address; nothing: the check fails without a request.
    std::optional<std::string> checkAddress;
    // The version's address, or what writing it threw; nothing: the version is not asked.
    std::optional<FetchedVersion> versionAddress;
};

class StartupChecks {
public:
    // Hands a task to the user-interface thread; callable from any thread.
    using PostToLoop = std::function<void(std::function<void()>)>;

    // Starts the requests at once. checked(reachable) comes first; when the
    // portal answered and the version is asked, fetched(version) follows.
    StartupChecks(StartupRequests requests, PostToLoop post, std::function<void(bool)> checked,
                  std::function<void(FetchedVersion)> fetched);
    // Waits for the requests to end; results not yet delivered are dropped.
    ~StartupChecks();
    StartupChecks(const StartupChecks&) = delete;
    StartupChecks& operator=(const StartupChecks&) = delete;

private:
    void Run(StartupRequests requests);

    PostToLoop post_;
    std::function<void(bool)> checked_;
    std::function<void(FetchedVersion)> fetched_;
    // Held by this object alone; a posted result runs only while it lives.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::thread thread_;
};
