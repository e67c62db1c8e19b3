// GetIdentifyNo, GenIdentifyNo and SetCertMima.
#include <utility>

#include "bridge/dispatcher.h"
#include "bridge/identity_numbers.h"
#include "bridge/methods.h"
#include "bridge/session_secret.h"
#include "infra/encodings.h"
#include "infra/logger.h"

using nlohmann::json;

std::optional<Reply> GetIdentifyNo(BridgeContext&, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    const std::string verifyNo = MakeVerifyNo();
    const std::string memberNo = message.Member("memberNo");
    LogField(wm, kGenerated, u"verifyNo", Utf8ToWide(verifyNo));
    LogField(wm, kTakenFromMessage, u"memberNo", Utf8ToWide(memberNo));
    const std::u16string identifyNo =
        MakeIdentifyNo(message.util.result, kBusinessNo, verifyNo, kApiVersion, kHashKeyNo2, kHashKey2, memberNo);
    LogField(wm, kGenerated, u"identifyNo", identifyNo);

    json reply = ReplyWithResult(message);
    reply["identifyNo"] = WideToUtf8(identifyNo);
    reply["businessNo"] = kBusinessNo;
    reply["verifyNo"] = verifyNo;
    reply["apiVersion"] = kApiVersion;
    reply["hashKeyNo"] = kHashKeyNo2;
    reply["raFunc"] = kRaFunc;
    return Reply{std::move(reply)};
}

std::optional<Reply> GenIdentifyNo(BridgeContext&, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    const std::string memberNo = message.Member("memberNo");
    LogField(wm, kTakenFromMessage, u"memberNo", Utf8ToWide(memberNo));
    const std::string verifyNo = MakeVerifyNo();
    LogField(wm, kGenerated, u"verifyNo", Utf8ToWide(verifyNo));
    std::u16string identifyNo =
        MakeIdentifyNo(message.util.result, kBusinessNo, verifyNo, kApiVersion, kHashKeyNo1, kHashKey1, memberNo);
    LogField(wm, kGenerated, u"identifyNo", identifyNo);
    if (message.util.result.Ok()) {
        LogInfo(wm + u" 已產生identifyNo");
    } else {
        LogError(wm + u" 產生identifyNo失敗");
        identifyNo.clear();
    }

    json reply = ReplyWithResult(message);
    reply["identifyNo"] = WideToUtf8(identifyNo);
    reply["hashKeyNo"] = kHashKeyNo1;
    reply["verifyNo"] = verifyNo;
    return Reply{std::move(reply)};
}

std::optional<Reply> SetCertMima(BridgeContext& context, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    std::string mima = message.Member("mima");
    LogInfo(wm + u" 將對憑證密碼設置");
    context.secret.SetPassword(mima);
    CleansePassword(mima);
    if (message.util.result.Ok()) {
        LogInfo(wm + u" 已設置憑證密碼");
    } else {
        LogError(wm + u" 設置憑證密碼失敗");
    }

    // The reply always reports success: a failing cipher never returns here.
    json reply = json::object();
    reply["method"] = message.method;
    reply["errorCode"] = "0";
    reply["errorMsg"] = "成功";
    return Reply{std::move(reply)};
}
