// The client's own methods: its version, logout and close.
#include <utility>

#include "bridge/dispatcher.h"
#include "bridge/methods.h"
#include "bridge/session_secret.h"
#include "core/current_version.h"
#include "infra/logger.h"
#include "platform/client_window.h"

// Sends back the request's own method name with the product version.
std::optional<Reply> GetVersion(BridgeContext&, BridgeMessage& message) {
    nlohmann::json reply = nlohmann::json::object();
    reply["method"] = message.method;
    reply["version"] = CurrentVersion();
    return Reply{std::move(reply)};
}

// The secret is cleared before the window goes back to the portal, so the reloaded page does not
// start with the run's password. There is no reply.
std::optional<Reply> Logout(BridgeContext& context, BridgeMessage& message) {
    LogInfo(message.wmethod + u" 使用者執行登出");
    context.secret.Clear();
    context.window.NavigateToPortal();
    return std::nullopt;
}

// There is no reply: CloseWindow may end the process, as the stdio window does with status 0.
std::optional<Reply> Close(BridgeContext& context, BridgeMessage& message) {
    LogInfo(message.wmethod + u" 執行關閉程式");
    context.window.CloseWindow();
    return std::nullopt;
}
