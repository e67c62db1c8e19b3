#include "platform/ui.h"

#include <cstdio>
#include <cstdlib>

#include "infra/encodings.h"

namespace {

// Used until the client installs its UI: no display is assumed.
class StandardErrorUi : public Ui {
public:
    void ShowErrorAndQuit(const std::u16string& text) override {
        std::fprintf(stderr, "%s\n", WideToUtf8(text).c_str());
        std::fflush(stderr);
        std::exit(1);
    }
    void ShowMessageBox(const std::u16string& text, const std::u16string&, MessageIcon) override {
        std::fprintf(stderr, "%s\n", WideToUtf8(text).c_str());
    }
};

StandardErrorUi standardErrorUi;
Ui* installedUi = nullptr;

}  // namespace

Ui& CurrentUi() { return installedUi ? *installedUi : standardErrorUi; }

void InstallUi(Ui* ui) { installedUi = ui; }

void ShowErrorAndQuit(const std::u16string& text) { CurrentUi().ShowErrorAndQuit(text); }
