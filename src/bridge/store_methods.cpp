// QueryIECert, GetIECertInfo, CompareIECert and ImportIECertWithPfxFile: the
// user's certificate in the certificate store.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/methods.h"
#include "bridge/session_secret.h"
#include "certificates/cert_compare.h"
#include "certificates/store_access.h"
#include "certificates/store_lookup.h"
#include "infra/encodings.h"
#include "infra/file_helpers.h"
#include "infra/logger.h"
#include "infra/wiped_bytes.h"

using nlohmann::json;

namespace {

// Looks up the certificate the filter selects and logs its summary. The
// chosen record goes into chosen when given.
Result<std::unique_ptr<CertSummary>> LookUpStoreSummary(UserStores& stores, const std::u16string& wm, const std::string& certFilter,
                                                        CertRecord* chosen = nullptr) {
    Result<std::unique_ptr<CertSummary>> summary = GetStoreCertSummary(stores, certFilter, chosen);
    if (!summary.Ok()) {
        LogInfo(wm + u" 未查詢到Windows憑證儲存區的憑證");
        return summary;
    }
    LogInfo(wm + u" 已查詢Windows憑證儲存區並取得憑證資訊");
    LogInfo(wm + u" certInfoDto : " + CertSummaryText(*summary.value));
    return summary;
}

// The summary as the reply's certInfo: "{}" when none was found.
json CertInfo(const Result<std::unique_ptr<CertSummary>>& summary) {
    return json::parse(summary.Ok() ? WideToUtf8(CertSummaryText(*summary.value)) : std::string("{}"));
}

// The one path that reaches the store as Unicode, never through Big5: "[@user]"
// becomes the profile folder in UTF-8 and every backslash a "/". The narrow
// expansion cannot serve here: the profile folder may hold Big5 bytes (a "·"
// or "°" in $HOME) that are not UTF-8, and its Big5-aware slash turning keeps
// a backslash that follows some UTF-8 characters (中\ reads as two Big5 ones).
std::u16string ExpandUtf8UserPath(const std::string& utf8Path) {
    std::string expanded = ReplaceUserPlaceholder(utf8Path, Big5ToUtf8(GetProfileFolderPath()));
    std::replace(expanded.begin(), expanded.end(), '\\', '/');
    return Utf8ToWide(expanded);
}

}  // namespace

std::optional<Reply> QueryIECert(BridgeContext& context, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    const std::string certFilter = message.Member("certFilter");
    const WipedText mima(message.Member("mima"));
    LogField(wm, kTakenFromMessage, u"certFilter", Utf8ToWide(certFilter));
    LogInfo(wm + u" 將查詢Windows憑證儲存區，匯出PFX使用");
    const Result<std::string> b64pfx = ExportStoreCertBase64(context.stores, certFilter, mima.Text());
    if (b64pfx.Ok()) {
        LogInfo(wm + u" 已查詢Windows憑證儲存區並取得PFX");
    } else {
        LogInfo(wm + u" 未查詢到Windows憑證儲存區的憑證");
    }
    json reply = ReplyWithResult(message, b64pfx.outcome);
    reply["b64pfx"] = b64pfx.value;
    return Reply{std::move(reply)};
}

std::optional<Reply> GetIECertInfo(BridgeContext& context, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    const std::string certFilter = message.Member("certFilter");
    LogField(wm, kTakenFromMessage, u"certFilter", Utf8ToWide(certFilter));
    LogInfo(wm + u" 將查詢Windows憑證儲存區以取得憑證資訊");
    const Result<std::unique_ptr<CertSummary>> summary = LookUpStoreSummary(context.stores, wm, certFilter);
    json reply = ReplyWithResult(message, summary.outcome);
    reply["certInfo"] = CertInfo(summary);
    return Reply{std::move(reply)};
}

std::optional<Reply> CompareIECert(BridgeContext& context, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    const std::string certHash = message.Member("certHash");
    const std::string certSerial = message.Member("certSerial");
    const std::string certFilter = message.Member("certFilter");
    // Required as ever, though the fingerprint no longer needs an export.
    const WipedText mima(message.Member("mima"));
    bool same = false;
    LogField(wm, kTakenFromMessage, u"certHash", Utf8ToWide(certHash));
    LogField(wm, kTakenFromMessage, u"certSerial", Utf8ToWide(certSerial));
    LogField(wm, kTakenFromMessage, u"certFilter", Utf8ToWide(certFilter));
    LogInfo(wm + u" 將查詢Windows憑證儲存區以取得憑證資訊");
    CertRecord chosen;
    const Result<std::unique_ptr<CertSummary>> summary = LookUpStoreSummary(context.stores, wm, certFilter, &chosen);
    OperationResult outcome = summary.outcome;
    if (summary.Ok()) {
        LogInfo(wm + u" 將進行Windows憑證儲存區之憑證比對");
        // Without a fingerprint the serial numbers decide, and no key is needed.
        if (certHash.empty()) {
            same = summary.value->serial == certSerial;
        } else {
            const Result<bool> compared = SameStoreFingerprint(ChosenStoreFingerprint(context.stores, chosen).value, certHash);
            same = compared.value;
            outcome = compared.outcome;
        }
    }
    if (same) {
        LogInfo(wm + u" Windows憑證儲存區之憑證比對結果 : 一致");
    } else {
        LogInfo(wm + u" Windows憑證儲存區之憑證比對結果 : 不一致");
        if (outcome.Ok()) outcome.Set(ResultCode::CertNotInStore);
    }
    json reply = ReplyWithResult(message, outcome);
    reply["certInfo"] = CertInfo(summary);
    reply["result"] = BoolToText(same);
    return Reply{std::move(reply)};
}

std::optional<Reply> ImportIECertWithPfxFile(BridgeContext& context, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    const WipedText pfxMima(message.Member("pfxMima"));
    const std::u16string wpath = ExpandUtf8UserPath(message.Member("userPath"));
    LogField(wm, kTakenFromMessage, u"userPath", wpath);
    LogInfo(wm + u" 執行將指定路徑PFX匯入Windows憑證儲存區");
    // The page's password is UTF-8: the same text that opens the file imports it.
    const WipedWideText widePassword(Utf8ToWide(pfxMima.Text()));
    const OperationResult imported = ImportPfxFileToStore(context.stores, wpath, widePassword.Text());
    if (imported.Ok()) {
        LogInfo(wm + u" 已將指定路徑PFX匯入Windows憑證儲存區");
    } else {
        LogError(wm + u" 將指定路徑PFX匯入Windows憑證儲存區失敗");
    }
    json reply = ReplyWithResult(message, imported);
    reply["result"] = BoolToText(imported.Ok());
    return Reply{std::move(reply)};
}
