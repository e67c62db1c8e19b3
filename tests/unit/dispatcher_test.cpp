#include "bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "bridge/request_parser.h"
#include "bridge/session_secret.h"
#include "cert_fixtures.h"
#include "fake_ui.h"
#include "fake_web_view.h"
#include "infra/encodings.h"
#include "infra/logger.h"
#include "platform/ui.h"
#include "temp_home.h"

namespace {

class RecordingUi : public Ui {
public:
    void ShowErrorAndQuit(const std::u16string& text) override { errors.push_back(WideToUtf8(text)); }
    void ShowMessageBox(const std::u16string& text, const std::u16string&, MessageIcon) override {
        boxes.push_back(WideToUtf8(text));
    }
    std::vector<std::string> errors;
    std::vector<std::string> boxes;
};

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogInit(Utf8ToWide(home.LogPath()));
    }
    void TearDown() override {
        LogInit(u"");
    }
    void Send(const std::string& text) { DispatchWebMessage(context, text, view.Sink()); }
    // Log lines without their time stamps.
    std::vector<std::string> Log() const { return ReadLogEntries(home.LogPath()); }

    TempHome home;
    RecordingUi ui;
    SessionSecret secret;
    FakeClientWindow window;
    BridgeContext context{ui, secret, window, HomeStores()};
    ReplyRecorder view;
};

TEST_F(DispatcherTest, MalformedRequestsEndThroughTheLastResortHandler) {
    const struct {
        const char* text;
        const char* error;  // what the error text holds after its prefix
        bool announced;     // the method could be read, so it was logged first
    } cases[] = {
        {"{}", "type must be string, but is null", false},
        {"not json", "parse error", false},
        {"[1,2]", "type must be string, but is null", false},
        {"\"GetVersion\"", "type must be string, but is null", false},
        {"{\"method\":5}", "type must be string, but is number", false},
        {"{\"method\":\"GetVersion\"} // comment", "parse error", false},
        {"{\"method\":\"GetIdentifyNo\"}", "type must be string, but is null", true},
        {"{\"method\":\"SetCertMima\",\"mima\":[]}", "type must be string, but is array", true},
    };
    for (const auto& c : cases) {
        ui.errors.clear();
        const std::size_t before = FileExists(home.LogPath()) ? Log().size() : 0;
        Send(c.text);
        ASSERT_EQ(ui.errors.size(), 1u) << c.text;
        EXPECT_EQ(ui.errors[0].rfind("發生非預期錯誤: ", 0), 0u) << ui.errors[0];
        EXPECT_NE(ui.errors[0].find(c.error), std::string::npos) << ui.errors[0];
        const std::vector<std::string> log = Log();
        EXPECT_EQ(log.back(), "ERROR - " + ui.errors[0]);
        const bool announced = log[before].find("已接收訊息") != std::string::npos;
        EXPECT_EQ(announced, c.announced) << c.text;
    }
    EXPECT_TRUE(view.replies.empty());
}

TEST_F(DispatcherTest, UnknownMethodIsLoggedAndNotAnswered) {
    Send(R"({"method":"getversion"})");
    EXPECT_TRUE(view.replies.empty());
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(Log(), (std::vector<std::string>{"INFO - 已接收訊息，將執行 method : getversion",
                                               "ERROR - getversion 不支援的method"}));
}

TEST_F(DispatcherTest, GetVersionRepliesWithMethodAndVersionOnly) {
    Send(R"({"method":"GetVersion","extra":"ignored"})");
    ASSERT_EQ(view.replies.size(), 1u);
    EXPECT_TRUE(std::regex_match(view.replies[0],
                                 std::regex(R"(\{"method":"GetVersion","version":"\d+\.\d+\.\d+\.\d{10}"\})")))
        << view.replies[0];
    EXPECT_EQ(Log().back(), "INFO - GetVersion 將回傳訊息 : " + view.replies[0]);
}

TEST_F(DispatcherTest, RepliesAreSortedCompactAndRawUtf8) {
    Send(R"({"method":"SetCertMima","mima":"祕密pw"})");
    ASSERT_EQ(view.replies.size(), 1u);
    EXPECT_EQ(view.replies[0], R"({"errorCode":"0","errorMsg":"成功","method":"SetCertMima"})");
    const std::string log = ReadFile(home.LogPath());
    EXPECT_EQ(log.find("祕密pw"), std::string::npos) << "a password never reaches the log";
    EXPECT_NE(secret.EncryptedPassword(), "");
}

TEST_F(DispatcherTest, IdentityMethodsLogTheirStepsAndReplyText) {
    Send(R"({"method":"GetIdentifyNo","memberNo":"王A123456789"})");
    Send(R"({"method":"GenIdentifyNo","memberNo":"M1"})");
    ASSERT_EQ(view.replies.size(), 2u);
    const auto get = nlohmann::json::parse(view.replies[0]);
    const auto gen = nlohmann::json::parse(view.replies[1]);
    for (const auto* name : {"identifyNo", "businessNo", "verifyNo", "apiVersion", "hashKeyNo", "raFunc", "errorCode",
                             "errorMsg", "method"}) {
        ASSERT_TRUE(get.contains(name) && get[name].is_string()) << name;
    }
    EXPECT_EQ(get["hashKeyNo"], "2");
    EXPECT_EQ(gen["hashKeyNo"], "1");
    EXPECT_FALSE(gen.contains("businessNo") || gen.contains("raFunc") || gen.contains("apiVersion"));
    EXPECT_NE(get["verifyNo"], gen["verifyNo"]);

    const std::string v1 = get["verifyNo"], i1 = get["identifyNo"], v2 = gen["verifyNo"], i2 = gen["identifyNo"];
    std::vector<std::string> expected = {
        "INFO - 已接收訊息，將執行 method : GetIdentifyNo",
        "INFO - GetIdentifyNo 產生 verifyNo : " + v1,
        "INFO - GetIdentifyNo 從接收訊息取得 memberNo : 王A123***789",
        "INFO - GetIdentifyNo 產生 identifyNo : " + i1,
        "INFO - GetIdentifyNo 將回傳訊息 : " + view.replies[0],
        "INFO - 已接收訊息，將執行 method : GenIdentifyNo",
        "INFO - GenIdentifyNo 從接收訊息取得 memberNo : M1",
        "INFO - GenIdentifyNo 產生 verifyNo : " + v2,
        "INFO - GenIdentifyNo 產生 identifyNo : " + i2,
        "INFO - GenIdentifyNo 已產生identifyNo",
        "INFO - GenIdentifyNo 將回傳訊息 : " + view.replies[1],
    };
    // The log masks personal IDs in every line: the member number, and any run of the random
    // verifyNo or identifyNo that happens to read as one.
    for (std::string& line : expected) line = WideToUtf8(MaskPersonalIds(Utf8ToWide(line)));
    EXPECT_EQ(expected[2], "INFO - GetIdentifyNo 從接收訊息取得 memberNo : 王A123***789");
    EXPECT_EQ(Log(), expected);
}

TEST_F(DispatcherTest, HiddenReplyLogNamesOnlyTheChosenFields) {
    const nlohmann::json request = {{"method", "QueryPfxCert"}};
    BridgeMessage message{request, "QueryPfxCert", u"QueryPfxCert"};
    nlohmann::json reply = ReplyWithResult(message, OperationResult{});
    reply["b64pfx"] = "TUlJ";
    PostReply(view.Sink(), u"QueryPfxCert", Reply{reply, Utf8ToBig5("/home/王/a.pfx")}, ReplyLog::Hidden);
    EXPECT_EQ(Log(), (std::vector<std::string>{"INFO - QueryPfxCert 將回傳訊息，此處不顯示完整回傳訊息內容",
                                               "INFO - QueryPfxCert 回傳 userPath : /home/王/a.pfx",
                                               "INFO - QueryPfxCert 回傳 errorCode : 0",
                                               "INFO - QueryPfxCert 回傳 errorMsg : 成功"}));
    ASSERT_EQ(view.replies.size(), 1u);
    EXPECT_EQ(view.replies[0], R"({"b64pfx":"TUlJ","errorCode":"0","errorMsg":"成功","method":"QueryPfxCert"})");
}

TEST_F(DispatcherTest, InvalidUtf8InAReplyIsAnErrorNotAGarbledReply) {
    const nlohmann::json request = {{"method", "X"}};
    BridgeMessage message{request, "X", u"X"};
    nlohmann::json reply = ReplyWithResult(message, OperationResult{});
    reply["userPath"] = "\xA6\xA8";  // Big5 bytes that were never converted
    EXPECT_THROW(PostReply(view.Sink(), u"X", Reply{reply}, ReplyLog::Full), nlohmann::json::type_error);
    EXPECT_TRUE(view.replies.empty());
}

TEST_F(DispatcherTest, ArbitraryTextNeverEndsAnyOtherWay) {
    // Random UTF-16 units inside and around a request; what a page cannot
    // post as text (a lone surrogate) is left out.
    std::mt19937 random(12345);
    const std::u16string pieces[] = {u"{\"method\":\"", u"GetVersion", u"SetCertMima", u"\",\"mima\":\"",
                                     u"\"}", u"\\u", u"\\ud800", u"[", u"{", u"\"", u"王",
                                     u"{\"method\":\"GetVersion\"}"};
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        const int parts = random() % 8;
        for (int p = 0; p < parts; ++p) {
            if (random() % 2) {
                text += pieces[random() % std::size(pieces)];
            } else {
                text += static_cast<char16_t>(random() % 0x10000);
            }
        }
        const std::size_t errors = ui.errors.size();
        const std::size_t replies = view.replies.size();
        std::string utf8;
        try {
            utf8 = WideToUtf8(text);
        } catch (const std::exception&) {
            continue;
        }
        DispatchWebMessage(context, utf8, view.Sink());
        // The one right outcome: text that is not a JSON object ends the message with the error
        // box and no reply; a known method is answered once; anything else is ignored.
        const nlohmann::json request = nlohmann::json::parse(utf8, nullptr, false);
        const bool known = request.is_object() && request.contains("method") && request["method"].is_string() &&
                           (request["method"] == "GetVersion" || request["method"] == "SetCertMima");
        EXPECT_EQ(ui.errors.size(), errors + (request.is_object() ? 0 : 1)) << round << " " << utf8;
        EXPECT_EQ(view.replies.size(), replies + (known ? 1 : 0)) << round << " " << utf8;
        if (view.replies.size() > replies) {
            EXPECT_EQ(nlohmann::json::parse(view.replies.back())["method"], request["method"]) << round;
        }
    }
    // The rounds reach both ends: answered requests and ended ones.
    EXPECT_FALSE(view.replies.empty());
    EXPECT_FALSE(ui.errors.empty());
}

// A GetVersion request whose extra member holds `depth` arrays inside one
// another: the request itself is one level more.
std::string NestedRequest(std::size_t depth) {
    return R"({"method":"GetVersion","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST_F(DispatcherTest, RequestsNestedOrSizedBeyondAnyPortalNeedAreMalformed) {
    const std::string padding = R"({"method":"GetVersion","pad":"")";
    const std::string atLimit = padding.substr(0, padding.size() - 1) +
                                std::string(kMaxRequestBytes - padding.size() - 1, 'a') + "\"}";
    ASSERT_EQ(atLimit.size(), kMaxRequestBytes);
    // Three UTF-8 bytes a character: over the limit in bytes, not in characters.
    const std::string wideOverLimit = R"({"method":"GetVersion","pad":")" + [] {
        std::string text;
        for (std::size_t i = 0; i < kMaxRequestBytes / 3; ++i) text += "王";
        return text;
    }() + "\"}";
    const struct {
        std::string text;
        bool answered;
        const char* error;
    } cases[] = {
        {NestedRequest(kMaxRequestDepth - 1), true, ""},
        {NestedRequest(kMaxRequestDepth), false, "request nested deeper than 64 levels"},
        {NestedRequest(105000), false, "request nested deeper than 64 levels"},
        {R"({"method":"GetVersion","x":)" + [] {
             std::string objects;
             for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
             return objects;
         }(),
         false, "request nested deeper than 64 levels"},
        {atLimit, true, ""},
        {atLimit + " ", false, "longer than 16777216"},
        {wideOverLimit, false, "longer than 16777216"},
    };
    for (const auto& c : cases) {
        ui.errors.clear();
        view.replies.clear();
        Send(c.text);
        EXPECT_EQ(view.replies.size(), c.answered ? 1u : 0u) << c.text.substr(0, 80);
        if (c.answered) continue;
        ASSERT_EQ(ui.errors.size(), 1u);
        EXPECT_EQ(ui.errors[0].rfind("發生非預期錯誤: ", 0), 0u) << ui.errors[0];
        EXPECT_NE(ui.errors[0].find(c.error), std::string::npos) << ui.errors[0];
        EXPECT_EQ(Log().back(), "ERROR - " + ui.errors[0]);
    }
}

TEST_F(DispatcherTest, ParseErrorsGiveTheirPositionAndKindButNeverTheText) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"method":"SetCertMima","mima":"LeakMe_ok"} x)", "syntax error at byte 45 "},  // where the x is
        {R"({"method":"SetCertMima","mima":"LeakMe_ok)", "syntax error at byte "},
        {R"({"method":"SetCertMima","mima":LeakMe_ok"})", "syntax error at byte "},
        {R"({"method":"SetCertMima","mima":"LeakMe_ok\q"})", "syntax error at byte "},
        {R"({"method":"SetCertMima","mima":"LeakMe_ok\uD800"})", "syntax error at byte "},
        {"{\"method\":\"SetCertMima\",\"mima\":\"LeakMe_ok\x01\"}", "syntax error at byte "},
    };
    for (const auto& c : cases) {
        ui.errors.clear();
        Send(c.text);
        ASSERT_EQ(ui.errors.size(), 1u) << c.text;
        EXPECT_NE(ui.errors[0].find(c.error), std::string::npos) << ui.errors[0];
        EXPECT_EQ(ui.errors[0].find("LeakMe"), std::string::npos) << ui.errors[0];
    }
    EXPECT_EQ(ReadFile(home.LogPath()).find("LeakMe"), std::string::npos);
}

TEST_F(DispatcherTest, AHugeValueReachesTheLogCutWithItsLength) {
    const std::string memberNo(10 * 1000 * 1000, '7');
    Send(R"({"method":"GenIdentifyNo","memberNo":")" + memberNo + "\"}");
    Send(R"({"method":")" + memberNo + "\"}");
    ASSERT_EQ(view.replies.size(), 1u);
    const std::string line = "GenIdentifyNo 從接收訊息取得 memberNo : ";
    EXPECT_EQ(Log()[1], "INFO - " + line + std::string(kMaxLoggedValueBytes - line.size(), '7') + " [... cut, " +
                            std::to_string(line.size() + memberNo.size()) + " bytes in all]");
    EXPECT_LT(ReadFile(home.LogPath()).size(), 20u * kMaxLoggedValueBytes);
}

}  // namespace
