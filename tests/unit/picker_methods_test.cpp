// SelectFilePath and SelectFolderPath through the dispatcher.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/standard_error_ui.h"
#include "bridge/dispatcher.h"
#include "fake_ui.h"
#include "infra/encodings.h"

namespace {

using nlohmann::json;

// Each test gets its own ScriptedBridge. SetUp asserts that mkdir succeeded, so a folder already
// at that path stops the test before any dialog runs.
class PickerMethodsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        WriteFile(file, "pfx");
    }
    // The bridge must be declared before folder and file: members are initialized in declaration
    // order, and folder reads bridge.home.
    ScriptedBridge bridge;
    // 許 and 功 end in the byte of "\" in Big5; the reply must keep them.
    const std::string folder = bridge.home.Path() + "/許功蓋";
    const std::string file = folder + "/u.pfx";
};

TEST_F(PickerMethodsTest, SelectFolderPathReturnsThePickedFolderWithItsSlash) {
    // The script presses OK before any path is chosen, which the checks below expect to produce
    // exactly one message box. It then browses to the folder and presses OK again.
    bridge.ui.steps = {FakeUi::Ok(), FakeUi::Browse(folder), FakeUi::Ok()};
    const json reply = bridge.Send({{"method", "SelectFolderPath"}});
    // The folder comes back with a trailing slash added, and errorCode is a string rather than a
    // number.
    EXPECT_EQ(reply, json({{"method", "SelectFolderPath"}, {"userPath", folder + "/"}, {"errorCode", "0"},
                           {"errorMsg", "成功"}}));
    ASSERT_EQ(bridge.ui.dialogs.size(), 1u);
    const AccessPfxDlg& shown = bridge.ui.dialogs[0].settings;
    EXPECT_FALSE(shown.saveMode);
    EXPECT_TRUE(shown.folderMode);
    EXPECT_TRUE(shown.keepSystemMenu);
    EXPECT_FALSE(shown.allowPickerCancel);
    EXPECT_EQ(shown.selectedPath, "");
    EXPECT_EQ(WideToUtf8(bridge.ui.dialogs[0].title), "憑證檔儲存資訊");
    ASSERT_EQ(bridge.ui.boxes.size(), 1u);
    EXPECT_EQ(bridge.ui.boxes[0].text, "憑證讀取路徑未指定\n");
    EXPECT_EQ(bridge.ui.folderPicks, std::vector<bool>{false}) << "in read mode the picker can be cancelled";
    const std::vector<std::string> expected = {
        "INFO - 已接收訊息，將執行 method : SelectFolderPath",
        "INFO - SelectFolderPath 將回傳訊息 : " + reply.dump(),
    };
    // The log is compared whole, so any third line for this call fails the test.
    EXPECT_EQ(bridge.Log(), expected);
}

TEST_F(PickerMethodsTest, SelectFilePathReturnsThePickedFile) {
    // In file mode, pressing OK with only the folder filled in still yields one message box before
    // the file is browsed to. Only one file picker is opened.
    bridge.ui.steps = {FakeUi::Ok(folder), FakeUi::Browse(file), FakeUi::Ok()};
    const json reply = bridge.Send({{"method", "SelectFilePath"}});
    EXPECT_EQ(reply["userPath"], file);
    EXPECT_EQ(reply["errorCode"], "0");
    EXPECT_FALSE(bridge.ui.dialogs[0].settings.folderMode);
    EXPECT_EQ(WideToUtf8(bridge.ui.dialogs[0].title), "憑證檔讀取資訊");
    ASSERT_EQ(bridge.ui.boxes.size(), 1u);
    EXPECT_EQ(bridge.ui.boxes[0].text, "請選擇檔案\n");
    EXPECT_EQ(bridge.ui.filePicks, 1);
}

TEST_F(PickerMethodsTest, CancelledOrUndisplayableDialogRepliesUserCancelled) {
    for (const char* method : {"SelectFilePath", "SelectFolderPath"}) {
        // The picker returns nothing and Escape then closes the dialog. Both methods must answer
        // with an empty userPath and the cancelled code.
        bridge.ui.steps = {FakeUi::Browse(std::nullopt), FakeUi::Escape()};
        const json reply = bridge.Send({{"method", method}});
        EXPECT_EQ(reply, json({{"method", method}, {"userPath", ""}, {"errorCode", "1213000"},
                               {"errorMsg", "使用者取消"}}));
        // Index 1 is the line logged after the one saying the method will run.
        EXPECT_EQ(bridge.LastLog()[1], std::string("INFO - ") + method + " 使用者挑選路徑按下取消");
    }
    // No display: the dialog ends as cancelled.
    StandardErrorUi noDisplay;
    // The context reuses the bridge's secret, window and stores but swaps in StandardErrorUi. The
    // dispatcher is therefore driven without any scripted steps, and the reply is read from the
    // view's sink.
    BridgeContext context{noDisplay, bridge.secret, bridge.window, bridge.stores};
    DispatchWebMessage(context, R"({"method":"SelectFolderPath"})", bridge.view.Sink());
    EXPECT_EQ(bridge.view.LastReply()["errorCode"], "1213000");
}

}  // namespace
