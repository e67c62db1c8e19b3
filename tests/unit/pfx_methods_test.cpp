// QueryPfxCert, QueryPfxUserPath, GetPfxCertInfo, ChangePfxMima,
// ComparePfxCert and DelData through the dispatcher, with their effects on
// the session secret.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bridge/session_secret.h"
#include "cert_fixtures.h"
#include "core/operation_result.h"
#include "fake_ui.h"
#include "infra/encodings.h"
#include "infra/logger.h"
#include "infra/openssl_support.h"

namespace {

using nlohmann::json;

// Non-ASCII passwords, so the handling of UTF-8 text in the password is exercised too.
const std::string kPassword = "舊密碼1";
const std::string kNewPassword = "新的密碼2";

class PfxMethodsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir((bridge.home.Path() + "/certs").c_str(), 0700);
        // The PFX carries the intermediate and root with the user certificate.
        pfx = fixtures::MakePfx(set.user, kPassword, {&set.intermediate, &set.root});
        fixtures::WriteBytes(pfxPath, pfx);
    }
    json Send(const json& request) { return bridge.Send(request); }
    // The four lines logged in place of the full reply for methods whose reply is not shown,
    // carrying the path, code and message.
    std::vector<std::string> Hidden(const std::string& method, const std::string& path, const std::string& code,
                                    const std::string& msg) {
        return {"INFO - " + method + " 將回傳訊息，此處不顯示完整回傳訊息內容", "INFO - " + method + " 回傳 userPath : " + path,
                "INFO - " + method + " 回傳 errorCode : " + code, "INFO - " + method + " 回傳 errorMsg : " + msg};
    }
    // The last n lines, or the whole log if it is shorter; min keeps the iterator from going
    // before begin().
    std::vector<std::string> Tail(std::size_t n) {
        const std::vector<std::string> log = bridge.LastLog();
        return {log.end() - static_cast<std::ptrdiff_t>(std::min(n, log.size())), log.end()};
    }
    // The held password, or "" when none is held.
    std::string HeldPassword() {
        // EncryptedPassword is checked first, so GetPassword is only called when a password is
        // held.
        return bridge.secret.EncryptedPassword().empty() ? "" : bridge.secret.GetPassword();
    }
    bool OpensWith(const std::string& password) {
        ParsedPkcs12 parsed;
        const Pkcs12Ptr p12 = DecodePkcs12(fixtures::ReadBytes(pfxPath));
        return p12 && ParsePkcs12(p12.get(), password, parsed);
    }

    ScriptedBridge bridge;
    const fixtures::CertSet& set = fixtures::StandardCerts();
    const std::string pfxPath = bridge.home.Path() + "/certs/u.pfx";
    std::vector<unsigned char> pfx;
};

TEST_F(PfxMethodsTest, QueryPfxUserPathReadsTheFileAndHoldsItsPath) {
    // The "[@user]" prefix and the backslashes are resolved to the home path with "/" separators,
    // which is what comes back in the reply.
    json reply = Send({{"method", "QueryPfxUserPath"}, {"userPath", "[@user]\\certs\\u.pfx"}});
    EXPECT_EQ(reply["errorCode"], "0");
    EXPECT_EQ(reply["userPath"], pfxPath);
    EXPECT_EQ(reply["b64pfx"], Base64Encode(pfx));
    EXPECT_EQ(bridge.secret.GetPfxPath(), pfxPath);
    std::vector<std::string> expected = {
        "INFO - 已接收訊息，將執行 method : QueryPfxUserPath",
        "INFO - QueryPfxUserPath 從接收訊息取得 userPath : " + pfxPath,
        "INFO - QueryPfxUserPath 將查詢指定路徑以取得PFX",
        "INFO - QueryPfxUserPath 已查詢指定路徑並取得PFX",
    };
    // The four step lines are followed by the four hidden-reply lines.
    for (const std::string& line : Hidden("QueryPfxUserPath", pfxPath, "0", "成功")) expected.push_back(line);
    EXPECT_EQ(bridge.LastLog(), expected);

    // A missing file gives the failure code and an empty b64pfx.
    reply = Send({{"method", "QueryPfxUserPath"}, {"userPath", "[@user]/certs/none.pfx"}});
    EXPECT_EQ(reply["errorCode"], "1212010");
    EXPECT_EQ(reply["b64pfx"], "");
    EXPECT_EQ(bridge.LastLog()[3], "INFO - QueryPfxUserPath 查詢指定路徑未取得PFX");
    EXPECT_EQ(bridge.secret.GetPfxPath(), pfxPath) << "a failed read keeps the held path";
}

TEST_F(PfxMethodsTest, QueryPfxCertReadsTheHeldPath) {
    json reply = Send({{"method", "QueryPfxCert"}});
    // With nothing held, the empty path is read and reported missing.
    EXPECT_EQ(reply["errorCode"], "1212010") << "nothing held: the empty path is missing";
    EXPECT_EQ(reply["userPath"], "");
    // The fifth line from the end is the failure line, which comes just before the four
    // hidden-reply lines.
    EXPECT_EQ(Tail(5)[0], "INFO - QueryPfxCert 於指定路徑未取得PFX");

    bridge.secret.SetPfxPath(pfxPath);
    // Unknown fields in the request are ignored.
    reply = Send({{"method", "QueryPfxCert"}, {"extra", 1}});
    EXPECT_EQ(reply["errorCode"], "0");
    EXPECT_EQ(reply["b64pfx"], Base64Encode(pfx));
    EXPECT_EQ(reply["userPath"], pfxPath);
    EXPECT_EQ(Tail(4), Hidden("QueryPfxCert", pfxPath, "0", "成功"));
}

TEST_F(PfxMethodsTest, GetPfxCertInfoNeedsAHeldPasswordAndPath) {
    json reply = Send({{"method", "GetPfxCertInfo"}});
    EXPECT_EQ(reply["certInfo"], json::object());
    // With neither a held password nor a held path, the reply carries an empty certInfo and the
    // parse-failure code.
    EXPECT_EQ(reply["errorCode"], "1212014");
    EXPECT_EQ(reply["errorMsg"], "解析PFX檔案失敗");
    EXPECT_EQ(reply["userPath"], "");
    EXPECT_EQ(bridge.LastLog().size(), 5u) << "no line about a query";

    // SetCertMima holds the password and QueryPfxUserPath holds the path; GetPfxCertInfo needs
    // both.
    Send({{"method", "SetCertMima"}, {"mima", kPassword}});
    Send({{"method", "QueryPfxUserPath"}, {"userPath", pfxPath}});
    reply = Send({{"method", "GetPfxCertInfo"}});
    EXPECT_EQ(reply["errorCode"], "0");
    EXPECT_EQ(reply["certInfo"]["serial"], "1A2B");
    EXPECT_TRUE(reply["certInfo"].contains("notAfter"));
    const std::vector<std::string> log = bridge.LastLog();
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[1], "INFO - GetPfxCertInfo 將查詢指定路徑PFX以取得憑證資訊");
    EXPECT_EQ(log[2], "INFO - GetPfxCertInfo 已查詢指定路徑PFX並取得憑證資訊");
    EXPECT_EQ(log[3].rfind("INFO - GetPfxCertInfo certInfoDto : {", 0), 0u);

    // A wrongly held password gives its own code, and certInfo stays empty.
    Send({{"method", "SetCertMima"}, {"mima", "wrong"}});
    reply = Send({{"method", "GetPfxCertInfo"}});
    EXPECT_EQ(reply["errorCode"], "1212013");
    EXPECT_EQ(reply["certInfo"], json::object());
    EXPECT_EQ(bridge.LastLog()[2], "INFO - GetPfxCertInfo 查詢指定路徑未取得PFX以及憑證資訊");
}

TEST_F(PfxMethodsTest, ChangePfxMimaReprotectsTheHeldFileAndHoldsTheNewPassword) {
    bridge.secret.SetPfxPath(pfxPath);
    bridge.secret.SetPassword(kPassword);
    // A wrong old password fails, and the held password is not replaced.
    json reply = Send({{"method", "ChangePfxMima"}, {"oldMima", "wrong"}, {"newMima", kNewPassword}, {"sn", "1A2B"}});
    EXPECT_EQ(reply["errorCode"], "1212013");
    EXPECT_EQ(Tail(2)[0], "ERROR - ChangePfxMima 變更PFX憑證密碼失敗");
    EXPECT_EQ(HeldPassword(), kPassword) << "a failed change keeps the held password";

    reply = Send({{"method", "ChangePfxMima"}, {"oldMima", kPassword}, {"newMima", kNewPassword}, {"sn", "1A2B"}});
    EXPECT_EQ(reply["errorCode"], "0");
    EXPECT_EQ(reply["userPfxPath"], pfxPath);
    EXPECT_TRUE(OpensWith(kNewPassword));
    EXPECT_EQ(HeldPassword(), kNewPassword);
    // Unlike the methods with hidden replies, ChangePfxMima logs its reply in full.
    const std::vector<std::string> expected = {
        "INFO - 已接收訊息，將執行 method : ChangePfxMima",
        "INFO - ChangePfxMima 從接收訊息取得 sn : 1A2B",
        "INFO - ChangePfxMima 將對PFX進行憑證密碼變更",
        "INFO - ChangePfxMima 已對PFX憑證密碼變更",
        "INFO - ChangePfxMima 將回傳訊息 : " + reply.dump(),
    };
    EXPECT_EQ(bridge.LastLog(), expected);

    // Switches the file back to kPassword, which the last case below relies on.
    reply = Send({{"method", "ChangePfxMima"}, {"oldMima", kNewPassword}, {"newMima", kPassword}});
    EXPECT_EQ(reply["errorCode"], "0") << "without sn the serial is not checked";
    EXPECT_EQ(bridge.LastLog()[1], "INFO - ChangePfxMima 從接收訊息取得 sn : ");

    // A non-string sn throws: the reply is null and one error is shown, and the file still opens
    // with kPassword.
    reply = Send({{"method", "ChangePfxMima"}, {"oldMima", kPassword}, {"newMima", "x"}, {"sn", 5}});
    EXPECT_TRUE(reply.is_null()) << "a non-string sn is an exception";
    EXPECT_EQ(bridge.ui.errors.size(), 1u);
    EXPECT_TRUE(OpensWith(kPassword));
}

TEST_F(PfxMethodsTest, ComparePfxCertHoldsPasswordAndPathOnlyOnAMatch) {
    // A given hash that differs fails even when the serial matches. With an empty hash, the serial
    // decides. A wrong password gives no summary at all.
    const struct {
        std::string certHash, certSerial, mima;
        const char* result;
        const char* code;
        bool summary;
    } cases[] = {
        {set.other.Fingerprint(), "1A2B", kPassword, "false", "1214110", true},
        {"", "1A2B", "wrong", "false", "1212013", false},
        {"", "FFFF", kPassword, "false", "1214110", true},
        {set.user.Fingerprint(), "", kPassword, "true", "0", true},
        {"", "1A2B", kPassword, "true", "0", true},
    };
    for (const auto& c : cases) {
        // Starts each case with nothing held, so what is held afterwards comes from this case
        // alone.
        bridge.secret.Clear();
        const json reply = Send({{"method", "ComparePfxCert"},
                                 {"certHash", c.certHash},
                                 {"certSerial", c.certSerial},
                                 {"userPfxPath", pfxPath},
                                 {"mima", c.mima}});
        const bool same = std::string(c.result) == "true";
        EXPECT_EQ(reply["result"], c.result) << c.certHash << c.certSerial << c.mima;
        EXPECT_EQ(reply["errorCode"], c.code) << c.certHash << c.certSerial << c.mima;
        // The summary is filled in whenever the file opened, even on a mismatch.
        EXPECT_EQ(reply["certInfo"].empty(), !c.summary);
        EXPECT_EQ(reply["userPath"], pfxPath);
        // Path and password are held only on a match; a mismatch leaves both empty.
        EXPECT_EQ(bridge.secret.GetPfxPath(), same ? pfxPath : "");
        EXPECT_EQ(HeldPassword(), same ? c.mima : "");
        const std::vector<std::string> log = bridge.LastLog();
        // A random fingerprint may hold a run that reads as a personal ID: the log masks it.
        EXPECT_EQ(log[1], "INFO - ComparePfxCert 從接收訊息取得 certHash : " +
                              WideToUtf8(MaskPersonalIds(Utf8ToWide(c.certHash))));
        EXPECT_EQ(log[3], "INFO - ComparePfxCert 從接收訊息取得 userPfxPath : " + pfxPath);
        const std::string verdict =
            std::string("INFO - ComparePfxCert 指定路徑PFX之憑證比對結果 : ") + (same ? "一致" : "不一致");
        // The verdict line comes just before the four hidden-reply lines.
        EXPECT_EQ(log[log.size() - 5], verdict);
        // The expected message is the table's Big5 text for the code, converted to UTF-8.
        EXPECT_EQ(Tail(4), Hidden("ComparePfxCert", pfxPath, c.code, Big5ToUtf8(ResultMessage(std::stoi(c.code)))));
    }
}

TEST_F(PfxMethodsTest, DelDataDeletesWithoutTouchingWhatIsHeld) {
    bridge.secret.SetPfxPath(pfxPath);
    bridge.secret.SetPassword(kPassword);
    // Deleting the file does not clear the held path or password.
    json reply = Send({{"method", "DelData"}, {"userPfxPath", pfxPath}});
    EXPECT_EQ(reply["errorCode"], "0");
    EXPECT_FALSE(fixtures::FileExists(pfxPath));
    EXPECT_EQ(bridge.LastLog()[3], "INFO - DelData 已執行PFX刪除");
    EXPECT_EQ(bridge.secret.GetPfxPath(), pfxPath);
    EXPECT_EQ(HeldPassword(), kPassword);

    // The file is already gone, so the second delete fails, and the log records the failure and
    // the full reply.
    reply = Send({{"method", "DelData"}, {"userPfxPath", pfxPath}});
    EXPECT_EQ(reply["errorCode"], "1214002");
    const std::vector<std::string> expected = {
        "INFO - 已接收訊息，將執行 method : DelData",
        "INFO - DelData 從接收訊息取得 userPfxPath : " + pfxPath,
        "INFO - DelData 將執行PFX刪除",
        "ERROR - DelData PFX刪除失敗",
        "INFO - DelData 將回傳訊息 : " + reply.dump(),
    };
    EXPECT_EQ(bridge.LastLog(), expected);
}

}  // namespace
