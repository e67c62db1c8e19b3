// No password, no PFX and no certificate summary outside its own lines reach
// the log, whichever method runs: every method of the table is sent once with
// secrets in each member that may hold one, on a store and a PFX file that
// the secrets open, so that each method does its whole work.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "cert_fixtures.h"
#include "fake_ui.h"
#include "infra/encodings.h"

namespace {

using nlohmann::json;

const std::string kPassword = "舊密碼1";
const std::string kNewPassword = "新的密碼2";
const std::string kExportPassword = "匯出ü";
const std::string kFilter = "S_CN=Test User";

TEST(SecretLog, NoMethodLogsAPasswordOrThePfx) {
    ScriptedBridge bridge;
    const fixtures::CertSet& set = fixtures::StandardCerts();
    const std::vector<unsigned char> pfx = fixtures::MakePfx(set.user, kPassword, {&set.intermediate, &set.root});
    const std::string b64 = Base64Encode(pfx);
    const std::string folder = bridge.home.Path("out");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string pfxPath = bridge.home.Path("u.pfx");
    fixtures::WriteBytes(pfxPath, pfx);
    fixtures::AddPfxToUserStore(pfx, kPassword);

    // In the order a session would send them; Logout and Close come last.
    const std::vector<json> requests = {
        {{"method", "GetVersion"}},
        {{"method", "GetIdentifyNo"}, {"memberNo", "M1"}},
        {{"method", "GenIdentifyNo"}, {"memberNo", "M1"}},
        {{"method", "SetCertMima"}, {"mima", kPassword}},
        {{"method", "QueryIECert"}, {"certFilter", kFilter}, {"mima", kExportPassword}},
        {{"method", "GetIECertInfo"}, {"certFilter", kFilter}},
        {{"method", "CompareIECert"},
         {"certHash", set.user.Fingerprint()},
         {"certSerial", ""},
         {"certFilter", kFilter},
         {"mima", kExportPassword}},
        {{"method", "ComparePfxCert"},
         {"certHash", ""},
         {"certSerial", "1A2B"},
         {"userPfxPath", pfxPath},
         {"mima", kPassword}},
        {{"method", "QueryPfxCert"}},
        {{"method", "QueryPfxUserPath"}, {"userPath", pfxPath}},
        {{"method", "GetPfxCertInfo"}},
        {{"method", "ChangePfxMima"}, {"oldMima", kPassword}, {"newMima", kNewPassword}},
        {{"method", "ImportIECertWithPfxFile"}, {"pfxMima", kNewPassword}, {"userPath", pfxPath}},
        {{"method", "ImportCertByMode"},
         {"mima", kPassword},
         {"userPfx", b64},
         {"mode", "3"},
         {"userPath", folder + "/"},
         {"memberNo", "M1"}},
        {{"method", "ExportCertDlg"},
         {"userPath", folder + "/"},
         {"memberNo", "M2"},
         {"certFilter", kFilter},
         {"pfxMima", kExportPassword}},
        {{"method", "ExportCert"},
         {"certFilter", kFilter},
         {"userPath", folder + "/e.pfx"},
         {"pfxMima", kExportPassword}},
        {{"method", "SelectFilePath"}},
        {{"method", "SelectFolderPath"}},
        {{"method", "DelData"}, {"userPfxPath", folder + "/e.pfx"}},
        {{"method", "Logout"}},
        {{"method", "Close"}},
    };
    std::set<std::string> sent;
    std::vector<std::string> secrets = {kPassword, kNewPassword, kExportPassword, b64.substr(0, 40)};
    for (const json& request : requests) {
        bridge.ui.steps = {FakeUi::Ok()};  // the dialogs that open are confirmed as they stand
        const json reply = bridge.Send(request);
        const std::string method = request["method"];
        sent.insert(method);
        if (reply.is_object() && reply.contains("b64pfx")) {
            secrets.push_back(reply["b64pfx"].get<std::string>().substr(0, 40));
        }
        EXPECT_TRUE(bridge.ui.errors.empty()) << method;
        if (reply.is_object() && reply.contains("errorCode") && method != "SelectFilePath" &&
            method != "SelectFolderPath") {
            EXPECT_EQ(reply["errorCode"], "0") << method << " did not do its whole work";
        }
    }
    for (const MethodEntry& entry : MethodTable()) EXPECT_TRUE(sent.count(entry.name)) << entry.name;

    const std::string log = bridge.LogText();
    ASSERT_EQ(secrets.size(), 7u) << "QueryIECert, QueryPfxCert and QueryPfxUserPath hand out a PFX";
    for (const std::string& secret : secrets) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(log.find("b64pfx"), std::string::npos);
    // Summaries appear only in the lines meant for them: GetIECertInfo,
    // CompareIECert, ComparePfxCert and GetPfxCertInfo.
    EXPECT_EQ(bridge.SummaryLines().size(), 4u);
}

}  // namespace
