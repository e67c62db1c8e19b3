// SelectFilePath and SelectFolderPath: the path dialog in read mode, for a
// file or for a folder.
#include <utility>

#include "bridge/dispatcher.h"
#include "bridge/methods.h"
#include "infra/encodings.h"
#include "infra/logger.h"
#include "platform/access_pfx_dlg.h"

namespace {

// Both methods share this read-mode dialog. A cancel gives UserCancelled with an empty userPath,
// and the reply never sets loggedUserPath.
Reply SelectPath(BridgeContext& context, BridgeMessage& message, bool folderMode) {
    AccessPfxDlg dialog;
    dialog.saveMode = false;
    dialog.folderMode = folderMode;
    std::string path;
    OperationResult outcome;
    if (context.ui.RunPathDialog(dialog)) {
        path = dialog.selectedPath;
    } else {
        LogInfo(message.wmethod + u" 使用者挑選路徑按下取消");
        outcome.Set(ResultCode::UserCancelled);
    }
    nlohmann::json reply = ReplyWithResult(message, outcome);
    // The dialog's path is Big5; it is changed to forward slashes first and then converted to
    // UTF-8 for the page.
    reply["userPath"] = Big5ToUtf8(ForwardSlashes(path));
    return Reply{std::move(reply)};
}

}  // namespace

std::optional<Reply> SelectFilePath(BridgeContext& context, BridgeMessage& message) {
    return SelectPath(context, message, false);
}

std::optional<Reply> SelectFolderPath(BridgeContext& context, BridgeMessage& message) {
    return SelectPath(context, message, true);
}
