#pragma once
// The reachability check run once before the browser is created.
#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

struct ConnectionCheckTimeouts {
    // Time allowed to establish the connection (TCP and TLS).
    std::chrono::milliseconds connect{20000};
    // A server that accepts but sends nothing for this long fails the check,
    // so that a stuck portal cannot freeze the start-up for good.
    std::chrono::seconds receive{30};
};

// GET <baseAddress>/Kovix?KovixPCCheckConnection=true; true only when the
// portal answers with status 200 (after redirects). For an address starting
// with "https" the server's certificate is not checked; any other address is
// asked over plain HTTP. Every failure gives false. baseAddress must already
// be space-cleaned.
bool CheckPortalConnection(const std::u16string& baseAddress);
bool CheckPortalConnection(const std::u16string& baseAddress, const ConnectionCheckTimeouts& timeouts);

// "<baseAddress>/Kovix" as UTF-8, the address the check asks; nothing when the
// base cannot be written as UTF-8 (the check then fails without a request).
std::optional<std::string> ConnectionCheckAddress(const std::u16string& baseAddress);
// The same check on the address above, over the given handle, so that its
// connection stays open for the requests that follow on that handle.
bool CheckPortalConnection(const std::string& checkAddress, const ConnectionCheckTimeouts& timeouts, CURL* connection);
