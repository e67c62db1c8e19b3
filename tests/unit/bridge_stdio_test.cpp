// kovixpc --bridge-stdio driven as a separate process.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "temp_home.h"

namespace {

// status is the child's exit code, or -1 when it did not exit normally. replies holds the standard
// output lines, and err holds all of standard error.
struct RunResult {
    int status;
    std::vector<std::string> replies;
    std::string err;
};

// Built from KOVIXPC_BIN_DIR. SetUp skips every test in the fixture when this file is absent.
const std::string kClient = KOVIXPC_BIN_DIR "/kovixpc";

class BridgeStdio : public ::testing::Test {
protected:
    void SetUp() override {
        // The client is built with the GTK side; a build without it has no process to drive.
        if (!FileExists(kClient)) GTEST_SKIP() << "no " << kClient << " in this build";
    }
};

// Runs inside the home folder, so the relative in.txt, out.txt and err.txt land there. DISPLAY and
// WAYLAND_DISPLAY are removed so no window can open. HOME and the other variables set by TempHome
// pass through to the child.
RunResult RunBridge(const TempHome& home, const std::string& input) {
    WriteFile(home.Path() + "/in.txt", input);
    const std::string command = "cd '" + home.Path() + "' && env -u DISPLAY -u WAYLAND_DISPLAY '" KOVIXPC_BIN_DIR
                                "/kovixpc' --bridge-stdio < in.txt > out.txt 2> err.txt";
    // std::system returns a wait status, which WIFEXITED and WEXITSTATUS decode.
    const int raw = std::system(command.c_str());
    RunResult result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}, ReadFile(home.Path() + "/err.txt")};
    std::istringstream out(ReadFile(home.Path() + "/out.txt"));
    for (std::string line; std::getline(out, line);) result.replies.push_back(line);
    return result;
}

TEST_F(BridgeStdio, AnswersOneLinePerRequestAndKeepsStdoutForReplies) {
    TempHome home;
    // Five requests give three replies. The lowercase getversion is not matched and is reported on
    // standard error, and Logout writes only to the log.
    const RunResult run = RunBridge(home,
                                    "{\"method\":\"GetVersion\"}\n"
                                    "{\"method\":\"getversion\"}\n"
                                    "{\"method\":\"SetCertMima\",\"mima\":\"x\"}\n"
                                    "{\"method\":\"Logout\"}\n"
                                    "{\"method\":\"GetIdentifyNo\",\"memberNo\":\"\"}\n");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.replies.size(), 3u) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.replies[0])["method"], "GetVersion");
    // Compared as text, so key order and compact spacing are part of the check.
    EXPECT_EQ(run.replies[1], R"({"errorCode":"0","errorMsg":"成功","method":"SetCertMima"})");
    EXPECT_EQ(nlohmann::json::parse(run.replies[2])["method"], "GetIdentifyNo");
    EXPECT_NE(run.err.find("Unexpected message from main page:getversion\n"), std::string::npos);
    EXPECT_NE(run.err.find("Directory created with secure permissions."), std::string::npos)
        << "folder diagnostics go to standard error here";
    const std::string log = ReadFile(home.LogPath());
    EXPECT_NE(log.find("Logout 使用者執行登出"), std::string::npos);
}

TEST_F(BridgeStdio, CloseEndsWithStatusZeroAndAnErrorWithStatusOne) {
    TempHome home;
    // Close ends the run before the following GetVersion is read.
    RunResult run = RunBridge(home, "{\"method\":\"Close\"}\n{\"method\":\"GetVersion\"}\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.replies.empty()) << "nothing is handled after Close";

    // An object with no method is an error that ends the run with status 1 before the next line.
    run = RunBridge(home, "{}\n{\"method\":\"GetVersion\"}\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.replies.empty());
    EXPECT_NE(run.err.find("發生非預期錯誤: "), std::string::npos) << run.err;
}

TEST_F(BridgeStdio, VersionHasFourPartsEndingInATenDigitStamp) {
    TempHome home;
    const std::string out = home.Path() + "/version.txt";
    ASSERT_EQ(std::system(("'" KOVIXPC_BIN_DIR "/kovixpc' --version > '" + out + "'").c_str()), 0);
    const std::string version = ReadFile(out);
    // For example, 1.2.3.0123456789 followed by a newline.
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+\.\d{10}\n)"))) << version;
}

TEST_F(BridgeStdio, HostileRequestsEndAsMalformedWithoutACrashOrTheirText) {
    const std::string leak = "LeakMe_ok";
    // The prefix up to the opening quote of pad is 30 bytes and the closing "} is 2. Taking 32
    // bytes off the padding makes the line exactly 16 MiB.
    const std::string atLimit = R"({"method":"GetVersion","pad":")" + std::string(16 * 1024 * 1024 - 32, 'a') + "\"}";
    ASSERT_EQ(atLimit.size(), 16u * 1024 * 1024);
    // The rows cover nesting far past 64 levels, text after a valid object, a line one byte over
    // the limit following one at it, and 40 MiB of spaces. Each row gives the number of replies
    // expected before the failure.
    const struct {
        std::string input;
        std::size_t replies;
        const char* error;
    } cases[] = {
        {R"({"method":"GetVersion","x":)" + std::string(105000, '[') + std::string(105000, ']') + "}\n", 0,
         "發生非預期錯誤: request nested deeper than 64 levels"},
        {R"({"method":"SetCertMima","mima":")" + leak + "\"} x\n", 0, "發生非預期錯誤: syntax error at byte "},
        // A line just at the limit, with a CR LF end, is a request; one byte more is not.
        {atLimit + "\r\n" + atLimit + " \n", 1, "發生非預期錯誤: request text of 16777217 bytes is longer than 16777216"},
        {std::string(40 * 1024 * 1024, ' ') + "\n", 0, "longer than 16777216"},
    };
    // Every case gets a fresh home and must end with status 1. The marker text must appear neither
    // on standard error nor in the log.
    for (const auto& c : cases) {
        TempHome home;
        const RunResult run = RunBridge(home, c.input);
        EXPECT_EQ(run.status, 1) << c.error;
        EXPECT_EQ(run.replies.size(), c.replies) << c.error;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err.substr(0, 300);
        EXPECT_EQ(run.err.find(leak), std::string::npos) << run.err;
        EXPECT_EQ(ReadFile(home.LogPath()).find(leak), std::string::npos);
    }
}

TEST_F(BridgeStdio, AnUnsupportedMethodIsReportedByItsNameOnly) {
    TempHome home;
    // The name differs from SetCertMima by one letter. Only the name may appear on standard error,
    // never the mima value.
    const RunResult run = RunBridge(home, R"({"method":"SetCertMimaX","mima":"LeakMe_ok"})" "\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("Unexpected message from main page:SetCertMimaX\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("LeakMe"), std::string::npos) << run.err;
}

}  // namespace
