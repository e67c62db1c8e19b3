#include "platform/ui.h"

#include <cstdio>
#include <cstdlib>

#include "infra/encodings.h"

namespace {

// Used until the client installs its UI: no display is assumed.
class StandardErrorUi : public Ui {
public:
    void ShowErrorAndQuit(const std::u16string& text) override { ExitWithErrorText(text); }
    void ShowMessageBox(const std::u16string& text, const std::u16string&, MessageIcon) override {
        std::fprintf(stderr, "%s\n", WideToUtf8(text).c_str());
    }
};

StandardErrorUi standardErrorUi;
Ui* installedUi = nullptr;

}  // namespace

// Nobody can answer a dialog without a display: it ends as cancelled.
bool Ui::RunPathDialog(AccessPfxDlg&) { return false; }
std::optional<std::string> Ui::PickFolder(bool) { return std::nullopt; }
std::optional<std::string> Ui::PickFile() { return std::nullopt; }

Ui& CurrentUi() { return installedUi ? *installedUi : standardErrorUi; }

void InstallUi(Ui* ui) { installedUi = ui; }

void ShowErrorAndQuit(const std::u16string& text) { CurrentUi().ShowErrorAndQuit(text); }

void ExitWithErrorText(const std::u16string& text) {
    std::fprintf(stderr, "%s\n", WideToUtf8(text).c_str());
    std::fflush(stderr);
    std::exit(1);
}
