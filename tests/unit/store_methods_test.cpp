// QueryIECert, GetIECertInfo, CompareIECert and ImportIECertWithPfxFile
// through the dispatcher, on a store under a temporary HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cert_fixtures.h"
#include "core/operation_result.h"
#include "fake_ui.h"
#include "infra/encodings.h"
#include "infra/logger.h"
#include "infra/openssl_support.h"
#include "store/cert_store.h"

namespace {

using nlohmann::json;

// The filter under which the user certificate is found; the S_CN=Nobody cases show a filter that
// matches nothing.
const std::string kFilter = "S_CN=Test User";
const std::string kPassword = "憑證密碼ü1";  // non-ASCII: the page sends it as UTF-8

class StoreMethodsTest : public ::testing::Test {
protected:
    // Adds the user certificate with its intermediate and root from a PFX under password "p";
    // exportable false keeps the key from being exported.
    void AddUser(bool exportable = true) {
        fixtures::AddPfxToUserStore(fixtures::MakePfx(set.user, "p", {&set.intermediate, &set.root}), "p",
                                    exportable);
    }
    // The three lines that close the log when a reply is sent without its body being logged: the
    // notice, then the error code, then the message.
    std::vector<std::string> Hidden(const std::string& method, const std::string& code, const std::string& msg) {
        return {"INFO - " + method + " 將回傳訊息，此處不顯示完整回傳訊息內容", "INFO - " + method + " 回傳 errorCode : " + code,
                "INFO - " + method + " 回傳 errorMsg : " + msg};
    }

    ScriptedBridge bridge;
    const fixtures::CertSet& set = fixtures::StandardCerts();
};

TEST_F(StoreMethodsTest, QueryIECertExportsThePfxUnderTheGivenPassword) {
    AddUser();
    // The password travels in "mima", and the reply carries the PFX as Base64 in "b64pfx".
    const json reply = bridge.Send({{"method", "QueryIECert"}, {"certFilter", kFilter}, {"mima", kPassword}});
    EXPECT_EQ(reply["errorCode"], "0");
    EXPECT_EQ(reply["errorMsg"], "成功");
    const std::vector<unsigned char> der = Base64Decode(reply["b64pfx"].get<std::string>()).value;
    const Pkcs12Ptr p12 = DecodePkcs12(der);
    ASSERT_TRUE(p12);
    ParsedPkcs12 parsed;
    // Parsing with the same UTF-8 string proves the export was protected with the password bytes
    // exactly as sent.
    EXPECT_TRUE(ParsePkcs12(p12.get(), kPassword, parsed)) << "the UTF-8 password opens the export";
    const std::vector<std::string> expected = {
        "INFO - 已接收訊息，將執行 method : QueryIECert",
        "INFO - QueryIECert 從接收訊息取得 certFilter : S_CN=Test User",
        "INFO - QueryIECert 將查詢Windows憑證儲存區，匯出PFX使用",
        "INFO - QueryIECert 已查詢Windows憑證儲存區並取得PFX",
        "INFO - QueryIECert 將回傳訊息，此處不顯示完整回傳訊息內容",
        "INFO - QueryIECert 回傳 errorCode : 0",
        "INFO - QueryIECert 回傳 errorMsg : 成功",
    };
    // The whole log must match line for line, and the exported PFX never appears in it.
    EXPECT_EQ(bridge.Log(), expected);
}

TEST_F(StoreMethodsTest, QueryIECertFailuresAreLoggedAtInformationLevel) {
    // With a non-exportable key the second case fails after the lookup has found the certificate.
    AddUser(/*exportable=*/false);
    const struct {
        std::string filter;
        const char* code;
        const char* message;
    } cases[] = {
        {"S_CN=Nobody", "1214104", "比對憑證過濾條件失敗"},
        {kFilter, "1214108", "系統certStore中私鑰被標記不可匯出或無私鑰"},
    };
    for (const auto& c : cases) {
        const json reply = bridge.Send({{"method", "QueryIECert"}, {"certFilter", c.filter}, {"mima", "x"}});
        EXPECT_EQ(reply["b64pfx"], "");
        EXPECT_EQ(reply["errorCode"], c.code);
        EXPECT_EQ(reply["errorMsg"], c.message);
        const std::vector<std::string> log = bridge.LastLog();
        // Seven lines: the request lines, the not-found line at index 3, then the three closing
        // lines.
        ASSERT_EQ(log.size(), 7u);
        EXPECT_EQ(log[3], "INFO - QueryIECert 未查詢到Windows憑證儲存區的憑證");
        // Indices 4 to 6 are exactly the closing lines Hidden builds for this code and message.
        EXPECT_EQ(std::vector<std::string>(log.begin() + 4, log.end()), Hidden("QueryIECert", c.code, c.message));
    }
}

TEST_F(StoreMethodsTest, GetIECertInfoGivesTheSummaryOrAnEmptyObject) {
    AddUser(/*exportable=*/false);  // a summary needs no key
    json reply = bridge.Send({{"method", "GetIECertInfo"}, {"certFilter", kFilter}});
    EXPECT_EQ(reply["errorCode"], "0");
    ASSERT_TRUE(reply["certInfo"].is_object());
    EXPECT_EQ(reply["certInfo"]["cn"], "Test User");
    EXPECT_EQ(reply["certInfo"]["serial"], "1A2B");
    // Only the length is checked, since the date depends on when the fixtures made the
    // certificate.
    EXPECT_EQ(reply["certInfo"]["notBefore"].get<std::string>().size(), 14u);
    std::vector<std::string> log = bridge.LastLog();
    // One line more than a failure, because the summary is logged as JSON at index 4.
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[3], "INFO - GetIECertInfo 已查詢Windows憑證儲存區並取得憑證資訊");
    const std::string dto = "INFO - GetIECertInfo certInfoDto : ";
    ASSERT_EQ(log[4].rfind(dto, 0), 0u);
    // The logged summary parses back to exactly the certInfo sent in the reply.
    EXPECT_EQ(json::parse(log[4].substr(dto.size())), reply["certInfo"]);

    // An empty filter fails with the same code as a filter that matches nothing, and certInfo is
    // an empty object rather than null.
    reply = bridge.Send({{"method", "GetIECertInfo"}, {"certFilter", ""}});
    EXPECT_EQ(reply["certInfo"], json::object());
    EXPECT_EQ(reply["errorCode"], "1214104");
    log = bridge.LastLog();
    EXPECT_EQ(log[3], "INFO - GetIECertInfo 未查詢到Windows憑證儲存區的憑證");
    EXPECT_EQ(std::vector<std::string>(log.begin() + 4, log.end()),
              Hidden("GetIECertInfo", "1214104", "比對憑證過濾條件失敗"));
}

TEST_F(StoreMethodsTest, CompareIECertByFingerprintOrBySerial) {
    AddUser();
    const std::string hash = set.user.Fingerprint();
    const struct {
        std::string certHash, certSerial, filter;
        const char* result;
        const char* code;
        bool summary;
    } cases[] = {
        {hash, "", kFilter, "true", "0", true},
        {"", "1A2B", kFilter, "true", "0", true},
        {"", "1a2b", kFilter, "false", "1214109", true},  // serials compare byte for byte
        {set.other.Fingerprint(), "1A2B", kFilter, "false", "1214109", true},
        {hash, "1A2B", "S_CN=Nobody", "false", "1214104", false},  // the lookup's code stays
    };
    for (const auto& c : cases) {
        const json reply = bridge.Send({{"method", "CompareIECert"},
                                        {"certHash", c.certHash},
                                        {"certSerial", c.certSerial},
                                        {"certFilter", c.filter},
                                        {"mima", "pw"}});
        EXPECT_EQ(reply["result"], c.result) << c.certHash << c.certSerial;
        EXPECT_EQ(reply["errorCode"], c.code) << c.certHash << c.certSerial;
        // certInfo is empty exactly when the lookup failed.
        EXPECT_EQ(reply["certInfo"].empty(), !c.summary);
        const std::vector<std::string> log = bridge.LastLog();
        const std::string verdict = std::string("INFO - CompareIECert Windows憑證儲存區之憑證比對結果 : ") +
                                    (std::string(c.result) == "true" ? "一致" : "不一致");
        EXPECT_NE(std::find(log.begin(), log.end(), verdict), log.end()) << c.certHash << c.certSerial;
        // A random fingerprint can hold a run that reads as a personal ID, and is masked like one.
        EXPECT_EQ(log[1], "INFO - CompareIECert 從接收訊息取得 certHash : " +
                              WideToUtf8(MaskPersonalIds(Utf8ToWide(c.certHash))));
        EXPECT_EQ(log[2], "INFO - CompareIECert 從接收訊息取得 certSerial : " + c.certSerial);
        EXPECT_EQ(log[3], "INFO - CompareIECert 從接收訊息取得 certFilter : " + c.filter);
        // The third line from the end is the notice that the reply body is not logged.
        EXPECT_EQ(log[log.size() - 3], "INFO - CompareIECert 將回傳訊息，此處不顯示完整回傳訊息內容");
    }
}

TEST_F(StoreMethodsTest, CompareIECertBySerialNeedsNoExportableKey) {
    AddUser(/*exportable=*/false);
    // An empty mima is accepted, and the serial comparison succeeds even with a key that cannot be
    // exported.
    const json reply = bridge.Send(
        {{"method", "CompareIECert"}, {"certHash", ""}, {"certSerial", "1A2B"}, {"certFilter", kFilter}, {"mima", ""}});
    EXPECT_EQ(reply["result"], "true");
    EXPECT_EQ(reply["errorCode"], "0");
}

TEST_F(StoreMethodsTest, CompareIECertStillRequiresMima) {
    AddUser();
    const json reply =
        bridge.Send({{"method", "CompareIECert"}, {"certHash", ""}, {"certSerial", "1A2B"}, {"certFilter", kFilter}});
    // Without the mima field the reply is null and one error is shown through the UI, starting
    // with the unexpected-error prefix.
    EXPECT_TRUE(reply.is_null());
    ASSERT_EQ(bridge.ui.errors.size(), 1u);
    EXPECT_EQ(bridge.ui.errors[0].rfind("發生非預期錯誤: ", 0), 0u);
}

// A copy of the file under another name, to be made larger.
std::string ExtendedCopy(const std::string& from, const std::string& to) {
    // Returns the destination so the caller can pass it straight to truncate.
    fixtures::WriteBytes(to, fixtures::ReadBytes(from));
    return to;
}

class ImportFileTest : public StoreMethodsTest {
protected:
    json Import(const std::string& userPath, const std::string& password) {
        return bridge.Send({{"method", "ImportIECertWithPfxFile"}, {"pfxMima", password}, {"userPath", userPath}});
    }
};

TEST_F(ImportFileTest, ImportsWithAUtf8PasswordAndLogsInFull) {
    ::mkdir((bridge.home.Path() + "/certs").c_str(), 0700);
    fixtures::WriteBytes(bridge.home.Path() + "/certs/u.pfx",
                         fixtures::MakePfx(set.user, kPassword, {&set.intermediate, &set.root}));
    // "[@user]" stands for the home folder and backslashes become slashes, as the logged path
    // below shows.
    const json reply = Import("[@user]\\certs\\u.pfx", kPassword);
    EXPECT_EQ(reply["result"], "true");
    EXPECT_EQ(reply["errorCode"], "0");
    EXPECT_EQ(OpenCertStore("MY")->Enumerate().size(), 1u);
    // The chain's root lands in ROOT, besides the user certificate in MY.
    EXPECT_EQ(OpenCertStore("ROOT")->Enumerate().size(), 1u);
    const std::vector<std::string> expected = {
        "INFO - 已接收訊息，將執行 method : ImportIECertWithPfxFile",
        "INFO - ImportIECertWithPfxFile 從接收訊息取得 userPath : " + bridge.home.Path() + "/certs/u.pfx",
        "INFO - ImportIECertWithPfxFile 執行將指定路徑PFX匯入Windows憑證儲存區",
        "INFO - ImportIECertWithPfxFile 已將指定路徑PFX匯入Windows憑證儲存區",
        "INFO - ImportIECertWithPfxFile 將回傳訊息 : " + reply.dump(),
    };
    EXPECT_EQ(bridge.Log(), expected);
}

TEST_F(ImportFileTest, ThePathStaysUnicodeWhateverTheProfileFolderHolds) {
    // "·" is a Big5 character, so the narrow profile folder holds bytes that are
    // not UTF-8; "中" before a backslash reads like a Big5 character ending in 0x5C.
    const std::string profile = bridge.home.Path() + "/l·l";
    ::mkdir(profile.c_str(), 0700);
    ::mkdir((profile + "/中").c_str(), 0700);
    fixtures::WriteBytes(profile + "/中/u.pfx", fixtures::MakePfx(set.user, kPassword));
    // Points HOME at the new profile so "[@user]" resolves inside it for this import.
    const ScopedEnv home("HOME", profile);
    const json reply = Import("[@user]\\中\\u.pfx", kPassword);
    ASSERT_TRUE(bridge.ui.errors.empty()) << bridge.ui.errors[0];
    EXPECT_EQ(reply["result"], "true");
    EXPECT_EQ(reply["errorCode"], "0");
    // The logged path keeps the profile folder and "中" intact as UTF-8.
    EXPECT_EQ(bridge.LastLog()[1], "INFO - ImportIECertWithPfxFile 從接收訊息取得 userPath : " + profile + "/中/u.pfx");
}

TEST_F(ImportFileTest, WrongPasswordOrMissingFileFails) {
    fixtures::WriteBytes(bridge.home.Path() + "/u.pfx", fixtures::MakePfx(set.user, kPassword));
    // Nothing that is not a regular file of at most 1 MiB is read, whatever it holds.
    ASSERT_EQ(::mkfifo((bridge.home.Path() + "/pipe").c_str(), 0600), 0);
    // A link to an endless device, which must be refused without being read through.
    ASSERT_EQ(::symlink("/dev/zero", (bridge.home.Path() + "/zero").c_str()), 0);
    // 2 << 20 is 2,097,152 bytes, 2 MiB, past the 1 MiB limit, although the copy starts as a valid
    // PFX.
    ASSERT_EQ(::truncate(ExtendedCopy(bridge.home.Path() + "/u.pfx", bridge.home.Path() + "/big.pfx").c_str(),
                         2 << 20), 0);
    const struct {
        std::string path, password;
        const char* code;
    } cases[] = {
        {"[@user]/u.pfx", "wrong", "1212013"},
        {"[@user]/none.pfx", kPassword, "1212012"},
        {"[@user]/pipe", kPassword, "1212012"},
        {"[@user]/zero", kPassword, "1212012"},
        {"[@user]/big.pfx", kPassword, "1212012"},
    };
    for (const auto& c : cases) {
        const json reply = Import(c.path, c.password);
        EXPECT_EQ(reply["result"], "false");
        EXPECT_EQ(reply["errorCode"], c.code);
        EXPECT_EQ(bridge.LastLog()[3], "ERROR - ImportIECertWithPfxFile 將指定路徑PFX匯入Windows憑證儲存區失敗");
    }
    // No failed import leaves a certificate in MY.
    EXPECT_TRUE(OpenCertStore("MY")->Enumerate().empty());
}

// The stores the methods reach are the context's: one that cannot be opened
// gives each store method its own open-failure code, and nothing is written.
class StoresWithoutOne : public UserStores {
public:
    // Makes the named store unopenable and passes every other name on to the home stores.
    explicit StoresWithoutOne(std::u16string closed) : closed_(std::move(closed)) {}
    std::unique_ptr<CertStore> Open(const std::u16string& name) override {
        return name == closed_ ? nullptr : HomeStores().Open(name);
    }

private:
    std::u16string closed_;
};

TEST_F(ImportFileTest, AStoreThatCannotBeOpenedGivesTheMethodsItsOwnCode) {
    // The user certificate is already in MY, so the summary would succeed if MY could be opened.
    AddUser();
    fixtures::WriteBytes(bridge.home.Path("u.pfx"), fixtures::MakePfx(set.user, "p", {&set.intermediate, &set.root}));
    const std::string importText =
        json({{"method", "ImportIECertWithPfxFile"}, {"pfxMima", "p"}, {"userPath", bridge.home.Path("u.pfx")}}).dump();
    const std::string summaryText = json({{"method", "GetIECertInfo"}, {"certFilter", kFilter}}).dump();
    const struct {
        std::u16string closed;
        std::string request;
        int32_t code;
    } cases[] = {
        {u"MY", summaryText, ResultCode::OpenMyStoreFailed},
        {u"MY", importText, ResultCode::OpenMyStoreFailed},
        {u"CA", importText, ResultCode::OpenCaStoreFailed},
        {u"ROOT", importText, ResultCode::OpenRootStoreFailed},
    };
    // Counts the certificates in MY, CA and ROOT through the normal stores, which the closed store
    // does not affect.
    const auto sizes = [] {
        return std::vector<std::size_t>{OpenCertStore("MY")->Enumerate().size(), OpenCertStore("CA")->Enumerate().size(),
                                        OpenCertStore("ROOT")->Enumerate().size()};
    };
    const std::vector<std::size_t> before = sizes();
    for (const auto& c : cases) {
        StoresWithoutOne stores(c.closed);
        // The same bridge parts with these stores, so only store access differs from a normal
        // dispatch.
        BridgeContext context{bridge.ui, bridge.secret, bridge.window, stores};
        DispatchWebMessage(context, c.request, bridge.view.Sink());
        // Compared as a string because replies carry codes as text.
        EXPECT_EQ(bridge.view.LastReply()["errorCode"], std::to_string(c.code)) << c.request;
    }
    EXPECT_EQ(sizes(), before) << "the import opens all three stores before it adds anything";
}

}  // namespace
