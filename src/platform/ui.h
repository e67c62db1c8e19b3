#pragma once
// The user interface the logic calls: message boxes and the last-resort exit.
// The GTK client installs its implementation, the tests a scripted fake.
#include <string>

enum class MessageIcon { None, Error, Warning, Information };

class Ui {
public:
    virtual ~Ui() = default;
    // A modal error box (caption "錯誤"), then a quit queued on the main loop.
    virtual void ShowErrorAndQuit(const std::u16string& text) = 0;
    // A modal box with an OK button; an empty caption means the program's name.
    virtual void ShowMessageBox(const std::u16string& text, const std::u16string& caption, MessageIcon icon) = 0;
};

// The process-wide UI; until one is installed, a box goes to standard error
// and ShowErrorAndQuit ends the process with status 1.
Ui& CurrentUi();
void InstallUi(Ui* ui);

void ShowErrorAndQuit(const std::u16string& text);
