#pragma once
// The user interface the logic calls: message boxes, the last-resort error
// box, the certificate path dialog and its pickers. The GTK client and the
// stdio bridge give their own; the tests a scripted fake.
#include <optional>
#include <string>

class AccessPfxDlg;

enum class MessageIcon { None, Error, Warning, Information };

class Ui {
public:
    virtual ~Ui() = default;
    // A modal error box (caption "錯誤"), then the run ends: a quit is queued
    // on the main loop, or, with no loop to quit, the process ends.
    virtual void ShowErrorAndQuit(const std::u16string& text) = 0;
    // A modal box with an OK button; an empty caption means the program's name.
    virtual void ShowMessageBox(const std::u16string& text, const std::u16string& caption, MessageIcon icon) = 0;

    // Runs the path dialog modally: true when it ended with OK, the accepted
    // path then in dialog.selectedPath. A UI without a display ends it as
    // cancelled.
    virtual bool RunPathDialog(AccessPfxDlg& dialog);
    // The folder picker, owned by the open path dialog: the chosen folder's
    // system file name ("" for a place without one), nothing when cancelled.
    // mustChoose takes away its Cancel button and close box.
    virtual std::optional<std::string> PickFolder(bool mustChoose);
    // The file-open picker for PFX files (existing files only).
    virtual std::optional<std::string> PickFile();
};
