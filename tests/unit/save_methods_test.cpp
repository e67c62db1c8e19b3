// ImportCertByMode, ExportCertDlg and ExportCert through the dispatcher, with
// the path dialog answered by the scripted UI.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "bridge/session_secret.h"
#include "cert_fixtures.h"
#include "fake_ui.h"
#include "infra/encodings.h"
#include "infra/openssl_support.h"
#include "store/cert_store.h"

namespace {

using nlohmann::json;

const std::string kPassword = "匯入密碼ü";  // UTF-8 from the page, not Big5
const std::string kMember = "K0012345";
// Expected errorMsg when the path picker is cancelled, and the message-box text shown each time
// writing is refused.
const char kCancelled[] = "使用者取消";
const char kNoPermission[] = "您沒有在此位置儲存的權限，請選擇其他路徑。";

// Each test gets a fresh ScriptedBridge with its own home, a PFX of the standard user certificate
// plus its chain encrypted under kPassword, and an empty folder "chosen" in that home.
class SaveMethodsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Built in SetUp because it needs set, which is only constructed once the member
        // initialisers have run.
        pfx = fixtures::MakePfx(set.user, kPassword, {&set.intermediate, &set.root});
        b64 = Base64Encode(pfx);
        MakeDir(folder);
    }
    // A failing ASSERT in this static helper returns only from the helper. The calling test
    // carries on.
    static void MakeDir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; }
    // Sends every member ImportCertByMode reads, using the fixture's password, PFX and member
    // number. Only mode and userPath vary between tests.
    json Import(const std::string& mode, const std::string& userPath) {
        return bridge.Send({{"method", "ImportCertByMode"},
                            {"mima", kPassword},
                            {"userPfx", b64},
                            {"mode", mode},
                            {"userPath", userPath},
                            {"memberNo", kMember}});
    }
    // Returns "" when no encrypted password is held and the decrypted password otherwise, so tests
    // compare against kPassword either way.
    std::string HeldPassword() {
        return bridge.secret.EncryptedPassword().empty() ? "" : bridge.secret.GetPassword();
    }
    // True only when the file decodes as PKCS#12 and the given password parses it. A null p12
    // short-circuits to false.
    static bool OpensWith(const std::string& path, const std::string& password) {
        ParsedPkcs12 parsed;
        const Pkcs12Ptr p12 = DecodePkcs12(fixtures::ReadBytes(path));
        return p12 && ParsePkcs12(p12.get(), password, parsed);
    }
    // Builds a log line as a method writes it: the method name directly followed by text, which
    // carries its own leading space.
    static std::string Line(const std::string& method, const std::string& text) { return "INFO - " + method + text; }
    // Looks for an exact, whole-line match in LastLog; a substring match does not count.
    bool Logged(const std::string& line) {
        const std::vector<std::string> log = bridge.LastLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    ScriptedBridge bridge;
    const fixtures::CertSet& set = fixtures::StandardCerts();
    // Declared after bridge, so bridge.home is already constructed when this initialiser runs.
    // Reordering the members would break that.
    const std::string folder = bridge.home.Path() + "/chosen";
    std::vector<unsigned char> pfx;
    std::string b64;
};

TEST_F(SaveMethodsTest, ModeTwoImportsIntoTheStoreWithTheUtf8Password) {
    const json reply = Import("2", "");
    EXPECT_EQ(reply["errorCode"], "0");
    EXPECT_EQ(reply["userPath"], "");
    EXPECT_TRUE(bridge.ui.dialogs.empty());
    EXPECT_EQ(OpenCertStore("MY")->Enumerate().size(), 1u);
    // Mode 2 keeps the password for the session but records no PFX path.
    EXPECT_EQ(HeldPassword(), kPassword);
    EXPECT_EQ(bridge.secret.GetPfxPath(), "");
    const std::string m = "ImportCertByMode";
    // The whole log of the request, in order. Mode 2 never reads userPath or memberNo, so neither
    // appears.
    const std::vector<std::string> expected = {
        "INFO - 已接收訊息，將執行 method : ImportCertByMode",
        Line(m, " 執行憑證匯入前置動作"),
        Line(m, " 從接收訊息取得 mode : 2"),
        Line(m, " 執行將憑證匯入Windows憑證儲存區"),
        Line(m, " 已將憑證匯入Windows憑證儲存區"),
        Line(m, " 將回傳訊息 : " + reply.dump()),
    };
    EXPECT_EQ(bridge.Log(), expected);
}

TEST_F(SaveMethodsTest, ModeOneWritesIntoTheDefaultFolderCreatingIt) {
    // [@user] expands to the bridge's home, as the logged userPath shows. The trailing slash marks
    // a folder, so the file name becomes the member number plus ".pfx".
    const json reply = Import("1", "[@user]/.certs/");
    const std::string file = bridge.home.Path() + "/.certs/" + kMember + ".pfx";
    EXPECT_EQ(reply["errorCode"], "0");
    EXPECT_EQ(reply["userPath"], file);
    EXPECT_TRUE(bridge.ui.dialogs.empty());
    EXPECT_EQ(fixtures::ReadBytes(file), pfx);
    // Mode 1 only writes the file; the store stays empty.
    EXPECT_TRUE(OpenCertStore("MY")->Enumerate().empty());
    EXPECT_EQ(bridge.secret.GetPfxPath(), file);
    const std::string m = "ImportCertByMode";
    const std::vector<std::string> expected = {
        "INFO - 已接收訊息，將執行 method : ImportCertByMode",
        Line(m, " 執行憑證匯入前置動作"),
        Line(m, " 從接收訊息取得 mode : 1"),
        Line(m, " 從接收訊息取得 userPath : " + bridge.home.Path() + "/.certs/"),
        Line(m, " 使用預設路徑產生PFX"),
        Line(m, " 從接收訊息取得 memberNo : " + kMember),
        Line(m, " 產生 finalUserPath : " + file),
        Line(m, " 執行產生PFX檔案"),
        Line(m, " 已產生PFX檔案"),
        Line(m, " 將回傳訊息 : " + reply.dump()),
    };
    EXPECT_EQ(bridge.Log(), expected);
}

TEST_F(SaveMethodsTest, ModeThreeImportsThenWrites) {
    const json reply = Import("3", folder + "/");
    EXPECT_EQ(reply["errorCode"], "0");
    EXPECT_EQ(reply["userPath"], folder + "/" + kMember + ".pfx");
    EXPECT_EQ(OpenCertStore("MY")->Enumerate().size(), 1u);
    EXPECT_TRUE(OpensWith(folder + "/" + kMember + ".pfx", kPassword));
}

TEST_F(SaveMethodsTest, AnEmptyDefaultAsksForAFolderInTheStrictDialog) {
    // The first Ok, on the empty field, draws one message box. Browse then fills the field with
    // folder, and the second Ok accepts it, all within one dialog run.
    bridge.ui.steps = {FakeUi::Ok(), FakeUi::Browse(folder), FakeUi::Ok()};
    const json reply = Import("1", "");
    ASSERT_EQ(bridge.ui.dialogs.size(), 1u);
    const AccessPfxDlg& shown = bridge.ui.dialogs[0].settings;
    EXPECT_TRUE(shown.saveMode);
    // This is the strict dialog: the picker offers no Cancel and the system menu is removed,
    // unlike ExportCertDlg's dialog.
    EXPECT_FALSE(shown.allowPickerCancel);
    EXPECT_TRUE(shown.folderMode);
    EXPECT_FALSE(shown.keepSystemMenu);
    EXPECT_EQ(shown.selectedPath, "");
    ASSERT_EQ(bridge.ui.boxes.size(), 1u);
    EXPECT_EQ(bridge.ui.boxes[0].text, "憑證儲存路徑未指定\n");
    EXPECT_EQ(bridge.ui.folderPicks, std::vector<bool>{true}) << "the picker offers no Cancel";
    EXPECT_EQ(reply["errorCode"], "0");
    EXPECT_EQ(reply["userPath"], folder + "/" + kMember + ".pfx");
    EXPECT_TRUE(Logged(Line("ImportCertByMode", " 用使用者挑選的路徑產生PFX")));
}

TEST_F(SaveMethodsTest, CancellingOrAFolderThatIsGoneRepliesDirectly) {
    // A folder whose name ends in a space passes the dialog's check as read,
    // but the accepted (trimmed) path names nothing.
    MakeDir(folder + "/d ");
    const struct {
        std::deque<FakeUi::Step> steps;
        const char* code;
        const char* message;
        const char* line;
    } cases[] = {
        {{FakeUi::Escape()}, "1213000", kCancelled, "INFO - ImportCertByMode 使用者挑選路徑按下取消"},
        {{FakeUi::Ok(folder + "/d ")}, "1212015", "儲存檔案路徑有誤或資料夾不存在",
         "ERROR - ImportCertByMode 使用者挑選路徑不為資料夾目錄"},
    };
    for (const auto& c : cases) {
        // Cleared before each case, so HeldPassword proves that this request set the password
        // again.
        bridge.secret.Clear();
        bridge.ui.steps = c.steps;
        const json reply = Import("1", bridge.home.Path() + "/missing");  // a file name: no folder
        EXPECT_EQ(reply, json({{"method", "ImportCertByMode"}, {"userPath", ""}, {"errorCode", c.code},
                               {"errorMsg", c.message}}));
        EXPECT_TRUE(Logged(c.line)) << c.line;
        EXPECT_EQ(HeldPassword(), kPassword) << "held from the first step on";
        EXPECT_EQ(bridge.secret.GetPfxPath(), "");
    }
}

TEST_F(SaveMethodsTest, RefusedWritingAsksAgainAfterTheMessage) {
    // A folder where the file's name is taken by a folder: writing is refused.
    MakeDir(folder + "/" + kMember + ".pfx");
    const std::string other = bridge.home.Path() + "/other";
    MakeDir(other);
    // Trace: the default path is refused first (box one, then dialog one). Ok(folder + "/") picks
    // the same folder, which is refused again (box two, so dialog two opens). There Browse and Ok
    // accept other. Result: two boxes, two dialogs and one default attempt.
    bridge.ui.steps = {FakeUi::Ok(folder + "/"), FakeUi::Browse(other), FakeUi::Ok()};
    const json reply = Import("1", folder + "/");
    EXPECT_EQ(reply["errorCode"], "0");
    EXPECT_EQ(reply["userPath"], other + "/" + kMember + ".pfx");
    ASSERT_EQ(bridge.ui.boxes.size(), 2u);
    EXPECT_EQ(bridge.ui.boxes[0].text, kNoPermission);
    EXPECT_EQ(bridge.ui.boxes[1].text, kNoPermission) << "the same folder chosen again is refused again";
    EXPECT_EQ(bridge.ui.dialogs.size(), 2u) << "the default folder is not used again after a refusal";
    const std::vector<std::string> log = bridge.LastLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "ERROR - ImportCertByMode 沒有在此位置儲存的權限"), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), Line("ImportCertByMode", " 使用預設路徑產生PFX")), 1);
    EXPECT_EQ(bridge.secret.GetPfxPath(), other + "/" + kMember + ".pfx");

    bridge.ui.steps = {FakeUi::Escape()};
    EXPECT_EQ(Import("1", folder + "/")["errorCode"], "1213000") << "cancelling ends the loop";
}

TEST_F(SaveMethodsTest, ModeOneReplacesAWholeFileOrWritesNothing) {
    const std::string file = folder + "/" + kMember + ".pfx";
    const mode_t oldUmask = ::umask(0);  // the modes below do not come from it
    // A new file is the user's alone; an existing one is replaced whole and
    // keeps its mode.
    EXPECT_EQ(Import("1", folder + "/")["errorCode"], "0");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Only the permission bits are compared: a new file gets 0600 even with umask 0.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Junk contents and a widened mode, so the next import must replace the file whole while
    // keeping 0640.
    fixtures::WriteBytes(file, {1, 2, 3});
    ::chmod(file.c_str(), 0640);
    EXPECT_EQ(Import("1", folder + "/")["errorCode"], "0");
    EXPECT_EQ(fixtures::ReadBytes(file), pfx);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ::umask(oldUmask);

    // A named pipe in its place is not written (never waiting for a reader,
    // however large the PFX): the refusal asks for another folder.
    pfx.resize(100000, 0);  // past the pipe's buffer
    b64 = Base64Encode(pfx);
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Escape in the dialog that follows the single refusal ends the request with the cancel code.
    bridge.ui.steps = {FakeUi::Escape()};
    const json reply = Import("1", folder + "/");
    EXPECT_EQ(reply["errorCode"], "1213000");
    ASSERT_EQ(bridge.ui.boxes.size(), 1u);
    EXPECT_EQ(bridge.ui.boxes[0].text, kNoPermission);
    // lstat, so the pipe itself is examined and nothing is followed.
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(SaveMethodsTest, UnsupportedModeBadPfxAndFailedStoreImport) {
    json reply = Import("4", folder + "/");
    EXPECT_EQ(reply["errorCode"], "1211000");
    EXPECT_EQ(reply["errorMsg"], "參數錯誤");
    EXPECT_EQ(reply["userPath"], "");
    EXPECT_TRUE(Logged("ERROR - ImportCertByMode 傳入的mode不被支援"));
    EXPECT_EQ(HeldPassword(), kPassword);

    // A PFX that does not decode stops before "mode" is read.
    reply = bridge.Send({{"method", "ImportCertByMode"}, {"mima", "m"}, {"userPfx", "!!!"}});
    EXPECT_EQ(reply["errorCode"], "1214010");
    EXPECT_EQ(reply["userPath"], "");
    EXPECT_TRUE(Logged("ERROR - ImportCertByMode 執行憑證匯入前置動作發生錯誤"));
    // ui.errors stays empty, so mode, userPath and memberNo, which are absent here, were never
    // read.
    EXPECT_TRUE(bridge.ui.errors.empty());

    // The wrong password fails the store import in mode 3 before any file is written or any dialog
    // opens.
    reply = bridge.Send({{"method", "ImportCertByMode"}, {"mima", "wrong"}, {"userPfx", b64}, {"mode", "3"},
                         {"userPath", folder + "/"}, {"memberNo", kMember}});
    EXPECT_EQ(reply["errorCode"], "1212013");
    EXPECT_EQ(reply["userPath"], "");
    EXPECT_TRUE(Logged("ERROR - ImportCertByMode 將憑證匯入Windows憑證儲存區發生錯誤"));
    EXPECT_FALSE(fixtures::FileExists(folder + "/" + kMember + ".pfx")) << "no file after a failed import";
    EXPECT_TRUE(bridge.ui.dialogs.empty());
}

// Puts the fixture's PFX into the user store under kPassword and exports it again under a
// different password. ExportDlg sends every member ExportCertDlg reads.
class ExportTest : public SaveMethodsTest {
protected:
    void AddUserToStore() { fixtures::AddPfxToUserStore(pfx, kPassword); }
    json ExportDlg(const std::string& userPath) {
        return bridge.Send({{"method", "ExportCertDlg"}, {"userPath", userPath}, {"memberNo", kMember},
                            {"certFilter", "S_CN=Test User"}, {"pfxMima", "匯出ü"}});
    }
};

TEST_F(ExportTest, ExportCertDlgExportsIntoTheConfirmedFolder) {
    AddUserToStore();
    bridge.ui.steps = {FakeUi::Ok()};
    // A [@user] path written with backslashes is expanded and turned into slashes, and the dialog
    // field shows it as folder + "/".
    const json reply = ExportDlg("[@user]\\chosen\\");
    EXPECT_EQ(reply, json({{"method", "ExportCertDlg"}, {"errorCode", "0"}, {"errorMsg", "成功"}}));
    ASSERT_EQ(bridge.ui.dialogs.size(), 1u);
    const FakeUi::DialogRun& run = bridge.ui.dialogs[0];
    // The permissive dialog: the picker can be cancelled and the system menu is kept.
    EXPECT_TRUE(run.settings.saveMode && run.settings.allowPickerCancel && run.settings.folderMode &&
                run.settings.keepSystemMenu);
    EXPECT_EQ(WideToUtf8(run.field), folder + "/") << "the expanded path is shown";
    const std::string file = folder + "/" + kMember + ".pfx";
    EXPECT_TRUE(OpensWith(file, "匯出ü"));
    const std::string m = "ExportCertDlg";
    const std::vector<std::string> expected = {
        "INFO - 已接收訊息，將執行 method : ExportCertDlg",
        Line(m, " 從接收訊息取得 userPath : " + folder + "/"),
        Line(m, " 產生 userPath : " + file),
        Line(m, " 將執行PFX匯出"),
        Line(m, " 已匯出PFX"),
        Line(m, " 將回傳訊息 : " + reply.dump()),
    };
    EXPECT_EQ(bridge.Log(), expected);
}

TEST_F(ExportTest, ExportCertDlgCancelReadsNothingMoreAndAFailedExportStillSaysExported) {
    bridge.ui.steps = {FakeUi::Escape()};
    // Only userPath is sent. Cancelling must return before any other member is looked up.
    json reply = bridge.Send({{"method", "ExportCertDlg"}, {"userPath", ""}});
    EXPECT_EQ(reply["errorCode"], "1213000");
    EXPECT_EQ(reply["errorMsg"], kCancelled);
    EXPECT_TRUE(bridge.ui.errors.empty()) << "memberNo, certFilter and pfxMima are not read";
    EXPECT_TRUE(Logged("INFO - ExportCertDlg 使用者挑選路徑按下取消"));

    bridge.ui.steps = {FakeUi::Ok()};
    // The store is empty here, so the export fails with its own code, while the log still holds
    // the "exported" line.
    reply = ExportDlg(folder + "/");  // the store is empty
    EXPECT_EQ(reply["errorCode"], "1214104");
    EXPECT_TRUE(Logged("INFO - ExportCertDlg 已匯出PFX"));
}

TEST_F(ExportTest, ExportCertWritesTheGivenFile) {
    AddUserToStore();
    // out and out/sub do not exist yet, and the export must create them.
    const std::string file = bridge.home.Path() + "/out/sub/u.pfx";
    json reply = bridge.Send({{"method", "ExportCert"}, {"certFilter", "S_CN=Test User"},
                              {"userPath", "[@user]/out/sub/u.pfx"}, {"pfxMima", "匯出ü"}});
    EXPECT_EQ(reply["errorCode"], "0");
    EXPECT_TRUE(OpensWith(file, "匯出ü"));
    std::vector<std::string> log = bridge.LastLog();
    // Index 0 is the receipt line and 1 and 2 are the members read, userPath already expanded.
    // Index 3 is not checked.
    EXPECT_EQ(log[1], "INFO - ExportCert 從接收訊息取得 certFilter : S_CN=Test User");
    EXPECT_EQ(log[2], "INFO - ExportCert 從接收訊息取得 userPath : " + file);
    EXPECT_EQ(log[4], "INFO - ExportCert 已匯出PFX");

    // A filter that matches no certificate fails, and an error line takes the success line's place
    // at index 4.
    reply = bridge.Send({{"method", "ExportCert"}, {"certFilter", "S_CN=Nobody"}, {"userPath", file},
                         {"pfxMima", "x"}});
    EXPECT_EQ(reply["errorCode"], "1214104");
    EXPECT_EQ(bridge.LastLog()[4], "ERROR - ExportCert 匯出PFX失敗");
}

TEST_F(ExportTest, ExportCertWritesRegularFilesOnly) {
    AddUserToStore();
    const auto exportTo = [&](const std::string& path) {
        return bridge.Send({{"method", "ExportCert"}, {"certFilter", "S_CN=Test User"}, {"userPath", path},
                            {"pfxMima", "x"}})["errorCode"];
    };
    const std::string pipe = folder + "/pipe.pfx";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string toPipe = folder + "/to-pipe.pfx";
    ASSERT_EQ(::symlink(pipe.c_str(), toPipe.c_str()), 0);
    // A pipe, a link to it and a folder are each refused with the same code. stat follows the link
    // and still finds no regular file at any of them.
    for (const std::string& path : {pipe, toPipe, folder}) {
        EXPECT_EQ(exportTo(path), "1214001") << path;
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_FALSE(S_ISREG(info.st_mode)) << path;
    }
    // Over an existing file: replaced whole, no temporary left beside it.
    const std::string file = folder + "/u.pfx";
    fixtures::WriteBytes(file, {1});
    EXPECT_EQ(exportTo(file), "0");
    EXPECT_TRUE(OpensWith(file, "x"));
    std::vector<std::string> names;
    // Exactly the pipe, the link and the replaced file remain; no temporary is left in folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"pipe.pfx", "to-pipe.pfx", "u.pfx"}));
}

}  // namespace
