/*
 * FakeUi replaces the real dialogs. RunPathDialog takes scripted steps off the front of steps, and
 * a Browse step leaves its answer in nextPick_ for the picker the dialog's Browse calls. Every
 * dialog, box, error and pick is recorded for later checks. ScriptedBridge points the logger at
 * its temporary home, sends JSON through the dispatcher, and reads the log back while leaving out
 * the store's key-protection line.
 */
#include "fake_ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "infra/encodings.h"

void FakeUi::ShowErrorAndQuit(const std::u16string& text) { errors.push_back(WideToUtf8(text)); }

void FakeUi::ShowMessageBox(const std::u16string& text, const std::u16string& caption, MessageIcon icon) {
    boxes.push_back({WideToUtf8(text), WideToUtf8(caption), icon});
}

// The snapshot is taken before any step runs. steps is shared across dialog runs, so leftover
// steps feed the next dialog.
bool FakeUi::RunPathDialog(AccessPfxDlg& dialog) {
    dialogs.push_back({dialog, dialog.Title(), dialog.Prompt(), dialog.InitialFieldText()});
    std::u16string& field = lastField;
    field = dialog.InitialFieldText();
    while (!steps.empty()) {
        const Step step = steps.front();
        steps.pop_front();
        switch (step.kind) {
            case Step::PressEscape:
                return false;
            case Step::PressBrowse:
                // exchange in the pickers clears the answer, so a picker reached without a fresh
                // Browse step returns none (cancelled).
                nextPick_ = step.picked;
                dialog.Browse(*this, field);
                break;
            case Step::PressOk: {
                // Without field text, OK uses the field as it stands, including a path that Browse
                // put there.
                if (step.field) field = Utf8ToWide(*step.field);
                const std::u16string message = dialog.Validate(field);
                if (message.empty()) return true;
                ShowMessageBox(message, u"", MessageIcon::None);  // and the dialog stays
                break;
            }
        }
    }
    // Running out of steps counts as cancelling the dialog.
    return false;
}

std::optional<std::string> FakeUi::PickFolder(bool mustChoose) {
    folderPicks.push_back(mustChoose);
    return std::exchange(nextPick_, std::nullopt);
}

std::optional<std::string> FakeUi::PickFile() {
    ++filePicks;
    return std::exchange(nextPick_, std::nullopt);
}

#include "bridge/dispatcher.h"
#include "infra/logger.h"

ScriptedBridge::ScriptedBridge() {
    LogInit(Utf8ToWide(home.LogPath()));
}

ScriptedBridge::~ScriptedBridge() {
    LogInit(u"");
}

nlohmann::json ScriptedBridge::Send(const nlohmann::json& request) {
    // The mark is the line count before dispatch, which LastLog uses to slice off the earlier
    // lines. It is 0 when no log file exists yet.
    logMark_ = FileExists(home.LogPath()) ? Log().size() : 0;
    const std::size_t before = view.replies.size();
    DispatchWebMessage(context, request.dump(), view.Sink());
    return view.replies.size() == before ? nlohmann::json() : view.LastReply();
}

std::vector<std::string> ScriptedBridge::Log() const {
    // The store's line about where its keys are protected comes once per run,
    // at the first key a method touches; store_key_protection_test checks it.
    std::vector<std::string> lines = ReadLogEntries(home.LogPath());
    // rfind with position 0 acts as a prefix test.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.rfind("INFO - Certificate store ", 0) == 0; }),
                lines.end());
    return lines;
}

std::vector<std::string> ScriptedBridge::SummaryLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : Log()) {
        if (line.find("notAfter") == std::string::npos) continue;
        // EXPECT_NE is non-fatal and prints the offending line.
        EXPECT_NE(line.find(" certInfoDto : {"), std::string::npos) << line;
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> ScriptedBridge::LastLog() const {
    const std::vector<std::string> lines = Log();
    // min keeps the slice in range if the log now holds fewer lines than the mark.
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(logMark_, lines.size())), lines.end()};
}

std::string ScriptedBridge::LogText() const { return FileExists(home.LogPath()) ? ReadFile(home.LogPath()) : ""; }
