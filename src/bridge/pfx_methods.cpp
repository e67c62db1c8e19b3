// QueryPfxCert, QueryPfxUserPath, GetPfxCertInfo, ChangePfxMima,
// ComparePfxCert and DelData: the user's PFX file, partly through the path
// and password the session holds.
#include <memory>
#include <utility>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/methods.h"
#include "bridge/session_secret.h"
#include "certificates/cert_compare.h"
#include "certificates/pfx_files.h"
#include "infra/encodings.h"
#include "infra/file_helpers.h"
#include "infra/logger.h"
#include "infra/wiped_bytes.h"

using nlohmann::json;

namespace {

// The reply of the two PFX reads: the file's base64 and its path, which the
// hidden reply log names.
Reply PfxFileReply(const BridgeMessage& message, const Result<std::string>& b64pfx, const std::string& shownPath) {
    // The Big5 path goes along as loggedUserPath, which a hidden reply log names in place of the
    // base64 text. The reply itself gets that path converted to UTF-8.
    json reply = ReplyWithResult(message, b64pfx.outcome);
    reply["b64pfx"] = b64pfx.value;
    reply["userPath"] = Big5ToUtf8(shownPath);
    return Reply{std::move(reply), shownPath};
}

}  // namespace

std::optional<Reply> QueryPfxCert(BridgeContext& context, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    // Reads from the path the session holds, which a successful QueryPfxUserPath, ComparePfxCert
    // or file import sets. The held path is left unchanged here.
    const std::string path = context.secret.GetPfxPath();
    LogInfo(wm + u" 將查詢指定路徑以取得PFX");
    const Result<std::string> b64pfx = ReadPfxFileBase64(path);
    if (b64pfx.Ok()) {
        LogInfo(wm + u" 已查詢指定路徑並取得PFX");
    } else {
        LogInfo(wm + u" 於指定路徑未取得PFX");
    }
    return PfxFileReply(message, b64pfx, ForwardSlashes(path));
}

std::optional<Reply> QueryPfxUserPath(BridgeContext& context, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    // The expansion already turns "\" into "/".
    const std::string userPath = ExpandUserPath(Utf8ToBig5(message.Member("userPath")));
    LogField(wm, kTakenFromMessage, u"userPath", Big5ToWide(userPath));
    LogInfo(wm + u" 將查詢指定路徑以取得PFX");
    const Result<std::string> b64pfx = ReadPfxFileBase64(userPath);
    if (b64pfx.Ok()) {
        LogInfo(wm + u" 已查詢指定路徑並取得PFX");
        // Only a path that yielded a PFX becomes the held path. A failed read leaves the earlier
        // path in place for QueryPfxCert and GetPfxCertInfo.
        context.secret.SetPfxPath(userPath);
    } else {
        LogInfo(wm + u" 查詢指定路徑未取得PFX");
    }
    return PfxFileReply(message, b64pfx, userPath);
}

std::optional<Reply> GetPfxCertInfo(BridgeContext& context, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    SessionSecret& secret = context.secret;
    const std::string path = secret.GetPfxPath();
    std::u16string text = u"{}";
    OperationResult outcome;
    if (secret.HasPasswordAndPath()) {
        LogInfo(wm + u" 將查詢指定路徑PFX以取得憑證資訊");
        // The lambda copies the held password into a WipedText that is destroyed as soon as
        // ReadPfxSummary returns, before any summary text is logged.
        const Result<std::unique_ptr<CertSummary>> summary = [&] {
            const WipedText password(secret.GetPassword());
            return ReadPfxSummary(path, password.Text());
        }();
        outcome = summary.outcome;
        if (summary.Ok()) {
            LogInfo(wm + u" 已查詢指定路徑PFX並取得憑證資訊");
            text = CertSummaryText(*summary.value);
            LogInfo(wm + u" certInfoDto : " + text);
        } else {
            LogInfo(wm + u" 查詢指定路徑未取得PFX以及憑證資訊");
        }
    } else {
        // Without both a password and a path, no file is read, and the reply carries
        // PfxParseFailed with certInfo {}.
        outcome.Set(ResultCode::PfxParseFailed);  // nothing to read with: not logged
    }
    const std::string shownPath = ForwardSlashes(path);
    json reply = ReplyWithResult(message, outcome);
    // text is either the {} default or the summary text. It is parsed back into JSON so that
    // certInfo is a nested object, not a string.
    reply["certInfo"] = json::parse(WideToUtf8(text));
    reply["userPath"] = Big5ToUtf8(shownPath);
    return Reply{std::move(reply), shownPath};
}

std::optional<Reply> ChangePfxMima(BridgeContext& context, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    const std::string path = context.secret.GetPfxPath();
    const WipedText oldMima(message.Member("oldMima"));
    const WipedText newMima(message.Member("newMima"));
    // sn is optional; when it is absent, an empty string is logged and passed to
    // ChangePfxPassword.
    const std::string sn = message.HasMember("sn") ? message.Member("sn") : std::string();
    LogField(wm, kTakenFromMessage, u"sn", Utf8ToWide(sn));
    LogInfo(wm + u" 將對PFX進行憑證密碼變更");
    const OperationResult changed = ChangePfxPassword(path, oldMima.Text(), newMima.Text(), sn);
    if (changed.Ok()) {
        LogInfo(wm + u" 已對PFX憑證密碼變更");
        // The held password is replaced only after ChangePfxPassword reports success.
        context.secret.SetPassword(newMima.Text());
    } else {
        LogError(wm + u" 變更PFX憑證密碼失敗");  // the held password stays
    }
    json reply = ReplyWithResult(message, changed);
    reply["userPfxPath"] = Big5ToUtf8(ForwardSlashes(path));
    return Reply{std::move(reply)};
}

std::optional<Reply> ComparePfxCert(BridgeContext& context, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    const std::string certHash = message.Member("certHash");
    const std::string certSerial = message.Member("certSerial");
    const std::string userPfxPath = Utf8ToBig5(message.Member("userPfxPath"));
    const WipedText mima(message.Member("mima"));
    bool same = false;
    std::u16string text = u"{}";
    LogField(wm, kTakenFromMessage, u"certHash", Utf8ToWide(certHash));
    LogField(wm, kTakenFromMessage, u"certSerial", Utf8ToWide(certSerial));
    LogField(wm, kTakenFromMessage, u"userPfxPath", Big5ToWide(userPfxPath));
    LogInfo(wm + u" 將查詢指定路徑PFX以取得憑證資訊");
    // The file is opened with the request's password, not the held one. The held password and path
    // change only further down, on a match.
    const Result<std::unique_ptr<CertSummary>> summary = ReadPfxSummary(userPfxPath, mima.Text());
    OperationResult outcome = summary.outcome;
    if (summary.Ok()) {
        LogInfo(wm + u" 已查詢指定路徑PFX並取得憑證資訊");
        text = CertSummaryText(*summary.value);
        LogInfo(wm + u" certInfoDto : " + text);
        LogInfo(wm + u" 將進行指定路徑PFX之憑證比對");
        // When certHash is empty, the summary's serial is compared with certSerial. Otherwise the
        // fingerprint comparison opens the file again, and its outcome replaces the read's, so a
        // failed comparison reports its own code.
        if (certHash.empty()) {
            same = summary.value->serial == certSerial;
        } else {
            const Result<bool> compared = ComparePfxFingerprint(userPfxPath, mima.Text(), certHash);
            same = compared.value;
            outcome = compared.outcome;
        }
    } else {
        LogInfo(wm + u" 於指定路徑未取得PFX以及憑證資訊");
    }
    if (same) {
        LogInfo(wm + u" 指定路徑PFX之憑證比對結果 : 一致");
        // Only a file that matches the portal's certificate is held with its password.
        context.secret.SetPassword(mima.Text());
        context.secret.SetPfxPath(userPfxPath);
    } else {
        LogInfo(wm + u" 指定路徑PFX之憑證比對結果 : 不一致");
        // A mismatch after a successful read or comparison becomes PfxCompareFailed, while a
        // failed read or comparison keeps its own code. For example, a readable file whose serial
        // differs from certSerial replies PfxCompareFailed with result set to false.
        if (outcome.Ok()) outcome.Set(ResultCode::PfxCompareFailed);
    }
    json reply = ReplyWithResult(message, outcome);
    reply["certInfo"] = json::parse(WideToUtf8(text));
    reply["result"] = BoolToText(same);
    reply["userPath"] = Big5ToUtf8(userPfxPath);
    // Here userPath is the request's path as given, not passed through ForwardSlashes, and the
    // hidden reply log names that same path.
    return Reply{std::move(reply), userPfxPath};
}

std::optional<Reply> DelData(BridgeContext&, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    const std::string userPfxPath = Utf8ToBig5(message.Member("userPfxPath"));
    LogField(wm, kTakenFromMessage, u"userPfxPath", Big5ToWide(userPfxPath));
    LogInfo(wm + u" 將執行PFX刪除");
    // The request's path is only converted to Big5. Unlike QueryPfxUserPath, no user-path
    // expansion is applied before deleting.
    const OperationResult deleted = DeleteDataFile(userPfxPath);
    if (deleted.Ok()) {
        LogInfo(wm + u" 已執行PFX刪除");
    } else {
        LogError(wm + u" PFX刪除失敗");
    }
    // The held path and password stay, even when they named this file.
    return Reply{ReplyWithResult(message, deleted)};
}
