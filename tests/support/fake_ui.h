#pragma once
// The UI seam for tests: the user's actions on the path dialog are scripted,
// and every dialog, picker and message box is recorded.
//
//   FakeUi ui;  BridgeContext context{ui, secret, window, stores};
//   ui.steps = {FakeUi::Ok(""), FakeUi::Browse(dir), FakeUi::Ok()};
//   ... run a method ...
//   ui.boxes[0].text == "憑證儲存路徑未指定\n"; ui.dialogs[0].folderMode ...
//
// A dialog run with no steps left ends as cancelled, as a real user closing it.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/access_pfx_dlg.h"
#include "platform/client_window.h"
#include "platform/ui.h"

class FakeUi : public Ui {
public:
    struct Step {
        enum Kind { PressOk, PressBrowse, PressEscape } kind;
        std::optional<std::string> field;   // PressOk: the field's text first (UTF-8)
        std::optional<std::string> picked;  // PressBrowse: the picker's answer (system name), none = cancelled
    };
    // OK on the field as it stands, or after putting text into it.
    static Step Ok(std::optional<std::string> field = std::nullopt) { return {Step::PressOk, std::move(field), {}}; }
    static Step Browse(std::optional<std::string> picked) { return {Step::PressBrowse, {}, std::move(picked)}; }
    static Step Escape() { return {Step::PressEscape, {}, {}}; }

    // The dialog as it was opened.
    struct DialogRun {
        AccessPfxDlg settings;  // copy, selectedPath as it was at the start
        std::u16string title;
        std::u16string prompt;
        std::u16string field;   // what the field showed at the start
    };
    struct Box {
        std::string text;  // UTF-8
        std::string caption;
        MessageIcon icon;
    };

    void ShowErrorAndQuit(const std::u16string& text) override;
    void ShowMessageBox(const std::u16string& text, const std::u16string& caption, MessageIcon icon) override;
    bool RunPathDialog(AccessPfxDlg& dialog) override;
    std::optional<std::string> PickFolder(bool mustChoose) override;
    std::optional<std::string> PickFile() override;

    std::deque<Step> steps;
    std::vector<DialogRun> dialogs;
    std::vector<Box> boxes;
    std::vector<std::string> errors;          // ShowErrorAndQuit texts
    std::vector<bool> folderPicks;            // mustChoose of each folder picker
    int filePicks = 0;
    std::u16string lastField;                 // the field when the last dialog ended

private:
    std::optional<std::string> nextPick_;
};

// The main window as the bridge sees it: closing is recorded, not done.
class FakeClientWindow : public ClientWindow {
public:
    void NavigateToPortal() override { ++navigations; }
    void CloseWindow() override { closed = true; }
    int navigations = 0;
    bool closed = false;
};

// The bridge as the method tests drive it: a temporary HOME with the log file
// in it, the fake UI, window and web view, an empty session secret.
#include <nlohmann/json.hpp>

#include "bridge/bridge_context.h"
#include "fake_web_view.h"
#include "temp_home.h"

class ScriptedBridge {
public:
    ScriptedBridge();
    ~ScriptedBridge();
    ScriptedBridge(const ScriptedBridge&) = delete;
    ScriptedBridge& operator=(const ScriptedBridge&) = delete;

    // Dispatches the request as a posted string; the reply it posted, or null
    // when it posted none.
    nlohmann::json Send(const nlohmann::json& request);
    // The log's lines without their time stamps ("INFO - ..."), less the
    // store's line about where its keys are protected.
    std::vector<std::string> Log() const;
    // The lines logged since the last Send began.
    std::vector<std::string> LastLog() const;
    // The whole log file as written.
    std::string LogText() const;
    // The log lines that hold a certificate summary ("notAfter"); each must be
    // one of the " certInfoDto : " lines meant for it.
    std::vector<std::string> SummaryLines() const;

    TempHome home;
    FakeUi ui;
    SessionSecret secret;
    FakeClientWindow window;
    HomeUserStores stores;  // under home
    BridgeContext context{ui, secret, window, stores};
    ReplyRecorder view;

private:
    std::size_t logMark_ = 0;
};
