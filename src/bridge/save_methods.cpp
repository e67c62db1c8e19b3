// ImportCertByMode, ExportCertDlg and ExportCert: the user's certificate
// written into the store, into a PFX file, or both.
#include <algorithm>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/methods.h"
#include "bridge/session_secret.h"
#include "certificates/pfx_files.h"
#include "certificates/store_access.h"
#include "certificates/store_lookup.h"
#include "infra/encodings.h"
#include "infra/file_helpers.h"
#include "infra/logger.h"
#include "platform/access_pfx_dlg.h"
#include "platform/ui.h"

using nlohmann::json;

namespace {

const std::u16string kNulInPath = u" 路徑或檔名含有NUL字元";  // the path or file name holds a NUL character

// The reply of ImportCertByMode: its path (Big5) and either the operation's
// result or a code and message given directly.
Reply ReplyWithPath(const BridgeMessage& message, const std::string& path) {
    json reply = ReplyWithResult(message);
    reply["userPath"] = Big5ToUtf8(path);
    return Reply{std::move(reply)};
}

Reply ReplyWithPathAndCode(const BridgeMessage& message, int32_t code) {
    json reply = json::object();
    reply["method"] = message.method;
    reply["userPath"] = "";
    reply["errorCode"] = std::to_string(code);
    reply["errorMsg"] = Big5ToUtf8(ResultMessage(code));
    return Reply{std::move(reply)};
}

// Writes the PFX into a folder, from the page's default folder or from the
// dialog, asking again while writing is refused. Returns the file written
// (also when writing failed otherwise), or the reply that answers the message
// instead (the dialog was cancelled or gave no folder).
std::variant<std::string, Reply> WritePfxFile(BridgeContext& context, BridgeMessage& message, const std::vector<unsigned char>& pfx) {
    const std::u16string& wm = message.wmethod;
    OperationResult& result = message.util.result;
    AccessPfxDlg dialog;
    dialog.saveMode = true;
    dialog.allowPickerCancel = false;
    dialog.folderMode = true;
    dialog.keepSystemMenu = false;
    const std::string userPath = ExpandUserPath(Utf8ToBig5(message.Member("userPath")));
    LogField(wm, kTakenFromMessage, u"userPath", Big5ToWide(userPath));
    if (!userPath.empty()) CreateFoldersAlongPath(userPath);
    for (;;) {
        if (IsExistingFolder(userPath) && result.code != ResultCode::FileWriteFailed) {
            LogInfo(wm + u" 使用預設路徑產生PFX");
            dialog.selectedPath = userPath;
        } else {
            LogInfo(wm + u" 用使用者挑選的路徑產生PFX");
            if (!context.ui.RunPathDialog(dialog)) {
                LogInfo(wm + u" 使用者挑選路徑按下取消");
                return ReplyWithPathAndCode(message, ResultCode::UserCancelled);
            }
            if (!IsExistingFolder(dialog.selectedPath)) {
                LogError(wm + u" 使用者挑選路徑不為資料夾目錄");
                return ReplyWithPathAndCode(message, ResultCode::SavePathInvalid);
            }
        }
        // The member number is UTF-8 like every request value; the path it joins is Big5.
        const std::string memberNo = message.Member("memberNo");
        LogField(wm, kTakenFromMessage, u"memberNo", Utf8ToWide(memberNo));
        const std::string finalUserPath = dialog.selectedPath + Utf8ToBig5(memberNo) + ".pfx";
        LogField(wm, kGenerated, u"finalUserPath", Big5ToWide(finalUserPath));
        LogInfo(wm + u" 執行產生PFX檔案");
        WriteFileCreatingDirs(result, finalUserPath, pfx.data(), pfx.size());
        if (result.code != ResultCode::FileWriteFailed) return finalUserPath;
        LogError(wm + u" 沒有在此位置儲存的權限");
        context.ui.ShowMessageBox(u"您沒有在此位置儲存的權限，請選擇其他路徑。", u"", MessageIcon::None);
    }
}

}  // namespace

std::optional<Reply> ImportCertByMode(BridgeContext& context, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    OperationResult& result = message.util.result;
    const PlainPassword mima(message.Member("mima"));
    const std::string userPfx = message.Member("userPfx");
    LogInfo(wm + u" 執行憑證匯入前置動作");
    // Held from here on, also when the import fails later.
    context.secret.SetPassword(mima.Text());
    const std::vector<unsigned char> pfx = Base64Decode(result, userPfx);
    if (!result.Ok()) {
        LogError(wm + u" 執行憑證匯入前置動作發生錯誤");
        return ReplyWithPath(message, "");
    }
    const std::string mode = message.Member("mode");
    LogField(wm, kTakenFromMessage, u"mode", Utf8ToWide(mode));
    const bool toStore = mode == "2" || mode == "3";
    const bool toFile = mode == "1" || mode == "3";
    if (toFile && (message.MemberHoldsNul("userPath") || message.MemberHoldsNul("memberNo"))) {
        // The file would get a name cut short at the NUL: nothing is imported or written.
        LogError(wm + kNulInPath);
        return ReplyWithPathAndCode(message, ResultCode::SavePathInvalid);
    }
    std::string savedPath;
    if (toStore) {
        LogInfo(wm + u" 執行將憑證匯入Windows憑證儲存區");
        // The held password is the page's UTF-8 text: widened as such it opens the PFX.
        const PlainPassword password(context.secret.GetPassword());
        std::u16string widePassword = Utf8ToWide(password.Text());
        ImportPfxToStore(result, pfx.data(), pfx.size(), widePassword);
        std::fill(widePassword.begin(), widePassword.end(), u'\0');
        if (!result.Ok()) {
            LogError(wm + u" 將憑證匯入Windows憑證儲存區發生錯誤");
            return ReplyWithPath(message, "");
        }
        LogInfo(wm + u" 已將憑證匯入Windows憑證儲存區");
    }
    if (toFile) {
        std::variant<std::string, Reply> written = WritePfxFile(context, message, pfx);
        if (Reply* refusal = std::get_if<Reply>(&written)) return std::move(*refusal);
        const std::string& finalUserPath = std::get<std::string>(written);
        LogInfo(wm + u" 已產生PFX檔案");
        if (result.Ok()) context.secret.SetPfxPath(finalUserPath);
        savedPath = ForwardSlashes(finalUserPath);
    }
    if (!toStore && !toFile) {
        LogError(wm + u" 傳入的mode不被支援");
        result.Set(ResultCode::ParameterError);
    }
    return ReplyWithPath(message, savedPath);
}

std::optional<Reply> ExportCertDlg(BridgeContext& context, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    OperationResult& result = message.util.result;
    AccessPfxDlg dialog;
    dialog.saveMode = true;
    dialog.allowPickerCancel = true;
    dialog.folderMode = true;
    dialog.keepSystemMenu = true;
    std::string userPath = ExpandUserPath(Utf8ToBig5(message.Member("userPath")));
    LogField(wm, kTakenFromMessage, u"userPath", Big5ToWide(userPath));
    dialog.selectedPath = userPath;
    if (message.MemberHoldsNul("userPath") || message.MemberHoldsNul("memberNo")) {
        LogError(wm + kNulInPath);
        result.Set(ResultCode::SavePathInvalid);
    } else if (!context.ui.RunPathDialog(dialog)) {
        LogInfo(wm + u" 使用者挑選路徑按下取消");
        result.Set(ResultCode::UserCancelled);
    } else if (userPath = dialog.selectedPath; !IsExistingFolder(userPath)) {
        LogError(wm + u" 使用者挑選路徑不為資料夾目錄");
        result.Set(ResultCode::SavePathInvalid);
    } else {
        const std::string memberNo = message.Member("memberNo");
        const std::string certFilter = message.Member("certFilter");
        const PlainPassword pfxMima(message.Member("pfxMima"));
        userPath += Utf8ToBig5(memberNo) + ".pfx";
        LogField(wm, kGenerated, u"userPath", Big5ToWide(userPath));
        LogInfo(wm + u" 將執行PFX匯出");
        ExportStoreCertToFile(result, certFilter, userPath, pfxMima.Text());
        LogInfo(wm + u" 已匯出PFX");
    }
    return Reply{ReplyWithResult(message)};
}

std::optional<Reply> ExportCert(BridgeContext&, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    OperationResult& result = message.util.result;
    const std::string certFilter = message.Member("certFilter");
    const std::string userPath = ExpandUserPath(Utf8ToBig5(message.Member("userPath")));
    const PlainPassword pfxMima(message.Member("pfxMima"));
    LogField(wm, kTakenFromMessage, u"certFilter", Utf8ToWide(certFilter));
    LogField(wm, kTakenFromMessage, u"userPath", Big5ToWide(userPath));
    LogInfo(wm + u" 將執行PFX匯出");
    ExportStoreCertToFile(result, certFilter, userPath, pfxMima.Text());
    if (result.Ok()) {
        LogInfo(wm + u" 已匯出PFX");
    } else {
        LogError(wm + u" 匯出PFX失敗");
    }
    return Reply{ReplyWithResult(message)};
}
