// kovixpc --bridge-stdio driven as a separate process.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "temp_home.h"

namespace {

struct RunResult {
    int status;
    std::vector<std::string> replies;
    std::string err;
};

const std::string kClient = KOVIXPC_BIN_DIR "/kovixpc";

class BridgeStdio : public ::testing::Test {
protected:
    void SetUp() override {
        // The client is built with the GTK side; a build without it has no process to drive.
        if (!FileExists(kClient)) GTEST_SKIP() << "no " << kClient << " in this build";
    }
};

RunResult RunBridge(const TempHome& home, const std::string& input) {
    WriteFile(home.Path() + "/in.txt", input);
    const std::string command = "cd '" + home.Path() + "' && env -u DISPLAY -u WAYLAND_DISPLAY '" KOVIXPC_BIN_DIR
                                "/kovixpc' --bridge-stdio < in.txt > out.txt 2> err.txt";
    const int raw = std::system(command.c_str());
    RunResult result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}, ReadFile(home.Path() + "/err.txt")};
    std::istringstream out(ReadFile(home.Path() + "/out.txt"));
    for (std::string line; std::getline(out, line);) result.replies.push_back(line);
    return result;
}

TEST_F(BridgeStdio, AnswersOneLinePerRequestAndKeepsStdoutForReplies) {
    TempHome home;
    const RunResult run = RunBridge(home,
                                    "{\"method\":\"GetVersion\"}\n"
                                    "{\"method\":\"getversion\"}\n"
                                    "{\"method\":\"SetCertMima\",\"mima\":\"x\"}\n"
                                    "{\"method\":\"Logout\"}\n"
                                    "{\"method\":\"GetIdentifyNo\",\"memberNo\":\"\"}\n");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.replies.size(), 3u) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.replies[0])["method"], "GetVersion");
    EXPECT_EQ(run.replies[1], R"({"errorCode":"0","errorMsg":"成功","method":"SetCertMima"})");
    EXPECT_EQ(nlohmann::json::parse(run.replies[2])["method"], "GetIdentifyNo");
    EXPECT_NE(run.err.find("Unexpected message from main page:{\"method\":\"getversion\"}"), std::string::npos);
    EXPECT_NE(run.err.find("Directory created with secure permissions."), std::string::npos)
        << "folder diagnostics go to standard error here";
    const std::string log = ReadFile(home.LogPath());
    EXPECT_NE(log.find("Logout 使用者執行登出"), std::string::npos);
}

TEST_F(BridgeStdio, CloseEndsWithStatusZeroAndAnErrorWithStatusOne) {
    TempHome home;
    RunResult run = RunBridge(home, "{\"method\":\"Close\"}\n{\"method\":\"GetVersion\"}\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.replies.empty()) << "nothing is handled after Close";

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
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+\.\d{10}\n)"))) << version;
}

}  // namespace
