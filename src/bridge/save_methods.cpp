// ImportCertByMode, ExportCertDlg and ExportCert: the user's certificate
// written into the store, into a PFX file, or both.
#include <optional>
#include <utility>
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
#include "infra/wiped_bytes.h"
#include "platform/access_pfx_dlg.h"
#include "platform/ui.h"

using nlohmann::json;

namespace {

const std::u16string kNulInPath = u" 路徑或檔名含有NUL字元";  // the path or file name holds a NUL character

// The reply of ImportCertByMode: the outcome and the path (Big5) written.
Reply ReplyWithPath(const BridgeMessage& message, const OperationResult& outcome, const std::string& path) {
    json reply = ReplyWithResult(message, outcome);
    reply["userPath"] = Big5ToUtf8(path);
    return Reply{std::move(reply)};
}

// The folder dialog of the two save methods, starting at the page's folder,
// which is logged. Only the dialog that may be cancelled keeps the system menu.
AccessPfxDlg SaveFolderDialog(const BridgeMessage& message, bool cancellable) {
    AccessPfxDlg dialog;
    dialog.saveMode = true;
    dialog.allowPickerCancel = cancellable;
    dialog.folderMode = true;
    dialog.keepSystemMenu = cancellable;
    dialog.selectedPath = ExpandUserPath(Utf8ToBig5(message.Member("userPath")));
    LogField(message.wmethod, kTakenFromMessage, u"userPath", Big5ToWide(dialog.selectedPath));
    return dialog;
}

// Writes the PFX into a folder, from the page's default folder or from the
// dialog, asking again while writing is refused. Returns the file written and
// how writing it ended, or no file and the code that answers the message (the
// dialog was cancelled or gave no folder).
Result<std::optional<std::string>> WritePfxFile(BridgeContext& context, const BridgeMessage& message,
                                                const std::vector<unsigned char>& pfx) {
    using Written = Result<std::optional<std::string>>;
    const std::u16string& wm = message.wmethod;
    AccessPfxDlg dialog = SaveFolderDialog(message, false);
    // Asked for, the dialog starts without a folder.
    const std::string userPath = std::exchange(dialog.selectedPath, std::string());
    if (!userPath.empty()) CreateFoldersAlongPath(userPath);
    // The page's folder is tried once; after a refused write the user chooses.
    for (bool writeRefused = false;; writeRefused = true) {
        if (!writeRefused && IsExistingFolder(userPath)) {
            LogInfo(wm + u" 使用預設路徑產生PFX");
            dialog.selectedPath = userPath;
        } else {
            LogInfo(wm + u" 用使用者挑選的路徑產生PFX");
            if (!context.ui.RunPathDialog(dialog)) {
                LogInfo(wm + u" 使用者挑選路徑按下取消");
                return Written::Failure(ResultCode::UserCancelled);
            }
            if (!IsExistingFolder(dialog.selectedPath)) {
                LogError(wm + u" 使用者挑選路徑不為資料夾目錄");
                return Written::Failure(ResultCode::SavePathInvalid);
            }
        }
        // The member number is UTF-8 like every request value; the path it joins is Big5.
        const std::string memberNo = message.Member("memberNo");
        LogField(wm, kTakenFromMessage, u"memberNo", Utf8ToWide(memberNo));
        const std::string finalUserPath = dialog.selectedPath + Utf8ToBig5(memberNo) + ".pfx";
        LogField(wm, kGenerated, u"finalUserPath", Big5ToWide(finalUserPath));
        LogInfo(wm + u" 執行產生PFX檔案");
        const OperationResult written = WriteFileCreatingDirs(finalUserPath, pfx.data(), pfx.size());
        if (written.code != ResultCode::FileWriteFailed) return {written, finalUserPath};
        LogError(wm + u" 沒有在此位置儲存的權限");
        context.ui.ShowMessageBox(u"您沒有在此位置儲存的權限，請選擇其他路徑。", u"", MessageIcon::None);
    }
}

}  // namespace

std::optional<Reply> ImportCertByMode(BridgeContext& context, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    const WipedText mima(message.Member("mima"));
    const std::string userPfx = message.Member("userPfx");
    LogInfo(wm + u" 執行憑證匯入前置動作");
    // Held from here on, also when the import fails later.
    context.secret.SetPassword(mima.Text());
    const Result<std::vector<unsigned char>> pfx = Base64Decode(userPfx);
    if (!pfx.Ok()) {
        LogError(wm + u" 執行憑證匯入前置動作發生錯誤");
        return ReplyWithPath(message, pfx.outcome, "");
    }
    const std::string mode = message.Member("mode");
    LogField(wm, kTakenFromMessage, u"mode", Utf8ToWide(mode));
    const bool toStore = mode == "2" || mode == "3";
    const bool toFile = mode == "1" || mode == "3";
    if (toFile && (message.MemberHoldsNul("userPath") || message.MemberHoldsNul("memberNo"))) {
        // The file would get a name cut short at the NUL: nothing is imported or written.
        LogError(wm + kNulInPath);
        return ReplyWithPath(message, OperationResult::Of(ResultCode::SavePathInvalid), "");
    }
    if (toStore) {
        LogInfo(wm + u" 執行將憑證匯入Windows憑證儲存區");
        // The held password is the page's UTF-8 text: widened as such it opens the PFX.
        const WipedText password(context.secret.GetPassword());
        const WipedWideText widePassword(Utf8ToWide(password.Text()));
        const OperationResult imported =
            ImportPfxToStore(context.stores, pfx.value.data(), pfx.value.size(), widePassword.Text());
        if (!imported.Ok()) {
            LogError(wm + u" 將憑證匯入Windows憑證儲存區發生錯誤");
            return ReplyWithPath(message, imported, "");
        }
        LogInfo(wm + u" 已將憑證匯入Windows憑證儲存區");
    }
    if (toFile) {
        const Result<std::optional<std::string>> written = WritePfxFile(context, message, pfx.value);
        if (!written.value) return ReplyWithPath(message, written.outcome, "");
        LogInfo(wm + u" 已產生PFX檔案");
        if (written.Ok()) context.secret.SetPfxPath(*written.value);
        return ReplyWithPath(message, written.outcome, ForwardSlashes(*written.value));
    }
    if (!toStore) {
        LogError(wm + u" 傳入的mode不被支援");
        return ReplyWithPath(message, OperationResult::Of(ResultCode::ParameterError), "");
    }
    return ReplyWithPath(message, OperationResult{}, "");
}

std::optional<Reply> ExportCertDlg(BridgeContext& context, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    AccessPfxDlg dialog = SaveFolderDialog(message, true);
    OperationResult outcome;
    if (message.MemberHoldsNul("userPath") || message.MemberHoldsNul("memberNo")) {
        LogError(wm + kNulInPath);
        outcome.Set(ResultCode::SavePathInvalid);
    } else if (!context.ui.RunPathDialog(dialog)) {
        LogInfo(wm + u" 使用者挑選路徑按下取消");
        outcome.Set(ResultCode::UserCancelled);
    } else if (!IsExistingFolder(dialog.selectedPath)) {
        LogError(wm + u" 使用者挑選路徑不為資料夾目錄");
        outcome.Set(ResultCode::SavePathInvalid);
    } else {
        const std::string memberNo = message.Member("memberNo");
        const std::string certFilter = message.Member("certFilter");
        const WipedText pfxMima(message.Member("pfxMima"));
        const std::string userPath = dialog.selectedPath + Utf8ToBig5(memberNo) + ".pfx";
        LogField(wm, kGenerated, u"userPath", Big5ToWide(userPath));
        LogInfo(wm + u" 將執行PFX匯出");
        outcome = ExportStoreCertToFile(context.stores, certFilter, userPath, pfxMima.Text());
        LogInfo(wm + u" 已匯出PFX");
    }
    return Reply{ReplyWithResult(message, outcome)};
}

std::optional<Reply> ExportCert(BridgeContext& context, BridgeMessage& message) {
    const std::u16string& wm = message.wmethod;
    const std::string certFilter = message.Member("certFilter");
    const std::string userPath = ExpandUserPath(Utf8ToBig5(message.Member("userPath")));
    const WipedText pfxMima(message.Member("pfxMima"));
    LogField(wm, kTakenFromMessage, u"certFilter", Utf8ToWide(certFilter));
    LogField(wm, kTakenFromMessage, u"userPath", Big5ToWide(userPath));
    LogInfo(wm + u" 將執行PFX匯出");
    const OperationResult exported = ExportStoreCertToFile(context.stores, certFilter, userPath, pfxMima.Text());
    if (exported.Ok()) {
        LogInfo(wm + u" 已匯出PFX");
    } else {
        LogError(wm + u" 匯出PFX失敗");
    }
    return Reply{ReplyWithResult(message, exported)};
}
