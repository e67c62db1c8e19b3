/*
 * Unit tests for AccessPfxDlg. They cover its defaults, the title and prompt for each pairing of
 * save and folder mode, and when the picker must choose. They also check how Validate judges a
 * typed path against real files and folders, what field text a picked path becomes, and Browse
 * driven by a scripted FakeUi. selectedPath is held in Big5, so it is converted to UTF-8 before
 * comparison. ForwardSlashes and NarrowPathKind are checked with Big5 input.
 */
#include "platform/access_pfx_dlg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/standard_error_ui.h"
#include "fake_ui.h"
#include "infra/encodings.h"
#include "temp_home.h"

namespace {

std::string Utf8(const std::u16string& text) { return WideToUtf8(text); }

// Only the two modes are set; allowPickerCancel and keepSystemMenu keep their defaults.
AccessPfxDlg Dialog(bool saveMode, bool folderMode) {
    AccessPfxDlg dialog;
    dialog.saveMode = saveMode;
    dialog.folderMode = folderMode;
    return dialog;
}

TEST(AccessPfxDlgTest, DefaultsAreSaveModeFileModeWithCloseBoxAndNoPickerCancel) {
    const AccessPfxDlg dialog;
    EXPECT_TRUE(dialog.saveMode);
    EXPECT_FALSE(dialog.allowPickerCancel);
    EXPECT_FALSE(dialog.folderMode);
    EXPECT_TRUE(dialog.keepSystemMenu);
    EXPECT_TRUE(dialog.selectedPath.empty());
}

TEST(AccessPfxDlgTest, TitleAndPromptFollowTheMode) {
    const struct {
        bool saveMode, folderMode;
        const char* title;
        const char* prompt;
    } cases[] = {
        {true, true, "憑證檔儲存資訊", "請指定憑證檔儲存之資料夾路徑:"},
        {true, false, "憑證檔存檔資訊", "請指定憑證存檔資料夾路徑及檔案名稱:"},
        {false, true, "憑證檔儲存資訊", "請指定憑證讀取資料夾路徑:"},
        {false, false, "憑證檔讀取資訊", "請指定憑證讀取資料夾路徑及檔案名稱:"},
    };
    // Each failure message carries the two flags, so the failing row can be identified.
    for (const auto& c : cases) {
        const AccessPfxDlg dialog = Dialog(c.saveMode, c.folderMode);
        EXPECT_EQ(Utf8(dialog.Title()), c.title) << c.saveMode << c.folderMode;
        EXPECT_EQ(Utf8(dialog.Prompt()), c.prompt) << c.saveMode << c.folderMode;
    }
}

// Only the default pairing, save mode without picker cancel, forces a choice. Read mode gives
// false even with allowPickerCancel still false.
TEST(AccessPfxDlgTest, OnlySaveModeWithoutPickerCancelMakesThePickerInsist) {
    AccessPfxDlg dialog;
    EXPECT_TRUE(dialog.PickerMustChoose());
    dialog.allowPickerCancel = true;
    EXPECT_FALSE(dialog.PickerMustChoose());
    dialog = Dialog(false, true);
    EXPECT_FALSE(dialog.PickerMustChoose());
}

class AccessPfxDlgFiles : public ::testing::Test {
protected:
    // Creates an empty folder, a folder whose name holds 0x5C bytes in Big5, and a one-byte file,
    // all inside temp and removed with it.
    void SetUp() override {
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(chinese.c_str(), 0700), 0);
        WriteFile(file, "x");
    }
    // Declared before the paths below, which are built from it during initialization.
    TempDir temp;
    const std::string dir = temp / "certs";
    const std::string chinese = temp / "許功蓋";  // 許 and 功 end in the byte 0x5C in Big5
    const std::string file = temp / "user.pfx";
};

TEST_F(AccessPfxDlgFiles, ValidationTable) {
    const std::string missing = temp / "none";
    const struct {
        bool saveMode, folderMode;
        std::string field;
        const char* message;       // "" = accepted
        std::string selectedPath;  // when accepted (UTF-8)
    } cases[] = {
        {true, true, "", "憑證儲存路徑未指定\n", ""},
        {false, true, "", "憑證讀取路徑未指定\n", ""},
        {true, false, " \t ", "憑證儲存路徑未指定\n", ""},
        {false, false, "  ", "憑證讀取路徑未指定\n", ""},
        {false, false, dir, "請選擇檔案\n", ""},
        {true, false, dir + "/", "請選擇檔案\n", ""},
        {false, false, file, "", file},
        {false, false, missing + ".pfx", "", missing + ".pfx"},  // a preset may name a file to come
        {true, true, missing + "/", "選擇的資料夾不存在\n", ""},
        {false, true, file, "請選擇資料夾\n", ""},
        {true, true, dir + "/", "", dir + "/"},
        {false, true, chinese + "/", "", chinese + "/"},
        {true, true, dir + "/\n", "選擇的資料夾不存在\n", ""},  // checked as read, not as trimmed
    };
    // A rejected path must leave selectedPath empty. An accepted one is compared after conversion
    // from Big5.
    for (const auto& c : cases) {
        AccessPfxDlg dialog = Dialog(c.saveMode, c.folderMode);
        const std::u16string message = dialog.Validate(Utf8ToWide(c.field));
        EXPECT_EQ(Utf8(message), c.message) << c.field;
        EXPECT_EQ(Big5ToUtf8(dialog.selectedPath), c.selectedPath) << c.field;
    }
}

// Accepting the file name followed by two spaces shows the trim happens before the existence
// check, and selectedPath holds the trimmed path.
TEST_F(AccessPfxDlgFiles, AcceptedPathIsTrimmed) {
    AccessPfxDlg dialog = Dialog(false, false);
    EXPECT_EQ(dialog.Validate(Utf8ToWide(file + "  ")), u"") << "a file of that name with spaces does not exist";
    EXPECT_EQ(Big5ToUtf8(dialog.selectedPath), file);
}

// A slash is added only to an existing folder that does not already end in one. A file path is
// returned unchanged.
TEST_F(AccessPfxDlgFiles, PickedFolderGetsOneTrailingSlash) {
    EXPECT_EQ(Utf8(AccessPfxDlg::FolderFieldText(dir)), dir + "/");
    EXPECT_EQ(Utf8(AccessPfxDlg::FolderFieldText(chinese)), chinese + "/");
    EXPECT_EQ(Utf8(AccessPfxDlg::FolderFieldText("/")), "/") << "a root is given once";
    EXPECT_EQ(Utf8(AccessPfxDlg::FolderFieldText(temp / "gone")), temp / "gone") << "no folder, no slash";
    EXPECT_EQ(Utf8(AccessPfxDlg::FolderFieldText("")), "");
    EXPECT_EQ(Utf8(AccessPfxDlg::FileFieldText(file)), file);
}

// With no scripted steps, Browse is expected to return false and leave the field untouched.
// folderPicks records the must-choose flag the picker was given.
TEST_F(AccessPfxDlgFiles, BrowseFillsTheFieldAndACancelledPickerLeavesIt) {
    FakeUi ui;
    AccessPfxDlg folder = Dialog(true, true);
    std::u16string field = u"unchanged";
    ui.steps.clear();
    EXPECT_FALSE(folder.Browse(ui, field));
    EXPECT_EQ(field, u"unchanged");
    ASSERT_EQ(ui.folderPicks.size(), 1u);
    EXPECT_TRUE(ui.folderPicks[0]) << "save mode without picker cancel";

    AccessPfxDlg file = Dialog(false, false);
    // The steps pick this->file and then press OK. this-> is needed because the local dialog is
    // also named file.
    ui.steps = {FakeUi::Browse(this->file), FakeUi::Ok()};
    StandardErrorUi noDisplay;
    ASSERT_FALSE(noDisplay.RunPathDialog(file)) << "no display: cancelled";
    EXPECT_TRUE(ui.RunPathDialog(file));
    EXPECT_EQ(ui.filePicks, 1);
    EXPECT_EQ(Big5ToUtf8(file.selectedPath), this->file);
}

// The Big5 forms of 許 and 功 contain the byte 0x5C. The round trip shows that only real backslash
// characters change, not bytes inside a character.
TEST(ForwardSlashesTest, TurnsBackslashCharactersOnlyIntoSlashes) {
    EXPECT_EQ(ForwardSlashes("C:\\Data\\"), "C:/Data/");
    const std::string big5 = Utf8ToBig5("D:\\許功蓋\\");
    EXPECT_EQ(Big5ToUtf8(ForwardSlashes(big5)), "D:/許功蓋/");
    EXPECT_EQ(ForwardSlashes(""), "");
}

TEST(NarrowPathKindTest, NamesWhatIsOnDisk) {
    TempDir temp;
    WriteFile(temp / "f", "");
    EXPECT_EQ(NarrowPathKind(temp.Path()), PathKind::Folder);
    EXPECT_EQ(NarrowPathKind(temp / "f"), PathKind::Other);
    EXPECT_EQ(NarrowPathKind(temp / "g"), PathKind::Missing);
    EXPECT_EQ(NarrowPathKind(""), PathKind::Missing);
    // Bytes that are not Big5 cannot be converted and are reported as Missing rather than causing
    // a failure.
    EXPECT_EQ(NarrowPathKind("\xFF\xFF"), PathKind::Missing) << "not Big5";
}

}  // namespace
