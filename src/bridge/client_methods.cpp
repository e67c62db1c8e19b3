// The client's own methods: its version, logout and close.
#include "bridge/dispatcher.h"
#include "bridge/methods.h"
#include "bridge/session_secret.h"
#include "infra/logger.h"
#include "platform/client_window.h"
#include "update/current_version.h"

void GetVersion(BridgeMessage& message) {
    nlohmann::json reply = nlohmann::json::object();
    reply["method"] = message.method;
    reply["version"] = CurrentVersion();
    PostReply(message, reply, ReplyLog::Full);
}

void Logout(BridgeMessage& message) {
    LogInfo(message.wmethod + u" 使用者執行登出");
    TheSessionSecret().Clear();
    CurrentClientWindow().NavigateToPortal();
}

void Close(BridgeMessage& message) {
    LogInfo(message.wmethod + u" 執行關閉程式");
    CurrentClientWindow().CloseWindow();
}
