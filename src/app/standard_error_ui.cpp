/*
 * Writes UI text to standard error as UTF-8: a message box prints and returns, while the
 * last-resort error prints, flushes and exits with status 1.
 */
#include "app/standard_error_ui.h"

#include <cstdio>
#include <cstdlib>

#include "infra/encodings.h"

void StandardErrorUi::ShowErrorAndQuit(const std::u16string& text) { ExitWithErrorText(text); }

void StandardErrorUi::ShowMessageBox(const std::u16string& text, const std::u16string&, MessageIcon) {
    std::fprintf(stderr, "%s\n", WideToUtf8(text).c_str());
}

void ExitWithErrorText(const std::u16string& text) {
    std::fprintf(stderr, "%s\n", WideToUtf8(text).c_str());
    std::fflush(stderr);
    std::exit(1);
}
