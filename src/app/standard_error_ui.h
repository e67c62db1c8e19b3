#pragma once
// The UI of a run without a display: a box's text goes to standard error, a
// dialog ends as cancelled, and the last-resort error ends the process.
#include <string>

#include "platform/ui.h"

class StandardErrorUi : public Ui {
public:
    void ShowErrorAndQuit(const std::u16string& text) override;
    void ShowMessageBox(const std::u16string& text, const std::u16string& caption, MessageIcon icon) override;
};

// What the last-resort error does with no main loop to quit: the text on
// standard error, then the process ends with status 1.
[[noreturn]] void ExitWithErrorText(const std::u16string& text);
