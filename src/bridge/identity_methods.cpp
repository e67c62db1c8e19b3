// GetIdentifyNo, GenIdentifyNo and SetCertMima.
#include <utility>

#include "bridge/dispatcher.h"
#include "bridge/identity_numbers.h"
#include "bridge/methods.h"
#include "bridge/session_secret.h"
#include "infra/encodings.h"
#include "infra/logger.h"
#include "infra/wiped_bytes.h"

using nlohmann::json;

// Uses key pair 2 and, unlike GenIdentifyNo, also replies with businessNo, apiVersion and raFunc.
// When the digest fails, the reply carries IdentifyNoFailed and an empty identifyNo, with the
// other members still filled in.
std::optional<Reply> GetIdentifyNo(BridgeContext&, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    const std::string verifyNo = MakeVerifyNo();
    const std::string memberNo = message.Member("memberNo");
    LogField(wm, kGenerated, u"verifyNo", Utf8ToWide(verifyNo));
    LogField(wm, kTakenFromMessage, u"memberNo", Utf8ToWide(memberNo));
    const Result<std::u16string> identifyNo =
        MakeIdentifyNo(kBusinessNo, verifyNo, kApiVersion, kHashKeyNo2, kHashKey2, memberNo);
    LogField(wm, kGenerated, u"identifyNo", identifyNo.value);

    json reply = ReplyWithResult(message, identifyNo.outcome);
    reply["identifyNo"] = WideToUtf8(identifyNo.value);
    reply["businessNo"] = kBusinessNo;
    reply["verifyNo"] = verifyNo;
    reply["apiVersion"] = kApiVersion;
    reply["hashKeyNo"] = kHashKeyNo2;
    reply["raFunc"] = kRaFunc;
    return Reply{std::move(reply)};
}

std::optional<Reply> GenIdentifyNo(BridgeContext&, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    // The member number is read before any verifyNo is drawn, so a request without it throws
    // before anything is generated or logged.
    const std::string memberNo = message.Member("memberNo");
    LogField(wm, kTakenFromMessage, u"memberNo", Utf8ToWide(memberNo));
    const std::string verifyNo = MakeVerifyNo();
    LogField(wm, kGenerated, u"verifyNo", Utf8ToWide(verifyNo));
    const Result<std::u16string> identifyNo =
        MakeIdentifyNo(kBusinessNo, verifyNo, kApiVersion, kHashKeyNo1, kHashKey1, memberNo);
    LogField(wm, kGenerated, u"identifyNo", identifyNo.value);
    // Only this method logs whether the digest succeeded; GetIdentifyNo logs just the generated
    // values.
    if (identifyNo.Ok()) {
        LogInfo(wm + u" 已產生identifyNo");
    } else {
        LogError(wm + u" 產生identifyNo失敗");
    }

    json reply = ReplyWithResult(message, identifyNo.outcome);
    reply["identifyNo"] = WideToUtf8(identifyNo.value);
    reply["hashKeyNo"] = kHashKeyNo1;
    reply["verifyNo"] = verifyNo;
    return Reply{std::move(reply)};
}

std::optional<Reply> SetCertMima(BridgeContext& context, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    // The password is held in a WipedText and never logged. SetPassword keeps it in the session
    // secret, where GetPfxCertInfo later reads it to open the held PFX file.
    const WipedText mima(message.Member("mima"));
    LogInfo(wm + u" 將對憑證密碼設置");
    context.secret.SetPassword(mima.Text());
    // A failing cipher throws and never returns here: the setting succeeded.
    LogInfo(wm + u" 已設置憑證密碼");

    json reply = json::object();
    reply["method"] = message.method;
    // Success is written out literally rather than through ReplyWithResult, because no
    // OperationResult is produced on this path.
    reply["errorCode"] = "0";
    reply["errorMsg"] = "成功";
    return Reply{std::move(reply)};
}
