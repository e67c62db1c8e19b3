#include "platform/ui.h"

// Nobody can answer a dialog without a display: it ends as cancelled.
bool Ui::RunPathDialog(AccessPfxDlg&) { return false; }
std::optional<std::string> Ui::PickFolder(bool) { return std::nullopt; }
std::optional<std::string> Ui::PickFile() { return std::nullopt; }
