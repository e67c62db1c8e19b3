#include "update/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "infra/file_handle.h"
#include "temp_home.h"

namespace {

using namespace std::chrono_literals;

std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir / name;
    WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0700);
    return path;
}

// True once the process is gone or only waits to be collected by whoever adopted it.
bool Ended(const std::string& pid) {
    for (int i = 0; i < 300; ++i) {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && line.compare(close + 2, 1, "Z") == 0) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(RunForOutputTest, HowTheProgramEnded) {
    TempDir dir;
    // A descriptor of ours that a started program could inherit.
    WriteFile(dir / "held", "");
    FileHandle held(::open((dir / "held").c_str(), O_RDONLY));
    ASSERT_EQ(::dup2(held.Get(), 50), 50);
    FileHandle fifty(50);
    using Ending = ProgramRun::Ending;
    struct Case {
        std::string name;
        std::string body;
        Ending ending;
        int status;
        std::string output;
        bool cut;
    };
    const Case cases[] = {
        {"prints and exits", "echo \"$1 $#\"\n", Ending::Exited, 0, "--version 1\n", false},
        {"exit status", "echo partial; exit 3\n", Ending::Exited, 3, "partial\n", false},
        {"killed by a signal", "kill -TERM $$\n", Ending::Signalled, SIGTERM, "", false},
        // Standard input is closed, not empty: reading it fails.
        {"standard input", "if read line; then echo read; else echo closed; fi\n", Ending::Exited, 0, "closed\n",
         false},
        {"only the standard streams", "[ -e /proc/$$/fd/50 ] && echo inherited || echo closed\n", Ending::Exited, 0,
         "closed\n", false},
        {"output beyond the limit", "head -c 100000 /dev/zero | tr '\\0' v\n", Ending::Exited, 0,
         std::string(16, 'v'), true},
        {"never ends", "sleep 60\n", Ending::TimedOut, 0, "", false},
        {"ends but its output stays open", "sleep 60 &\necho early\n", Ending::TimedOut, 0, "early\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunForOutput(Script(dir, "program", c.body), {"--version"}, 500ms, 16);
        EXPECT_EQ(run.ending, c.ending);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.outputCut, c.cut);
    }
}

TEST(RunForOutputTest, WhatTheProgramStartedEndsWithItWhenTheTimeIsUp) {
    TempDir dir;
    const std::string pidFile = dir / "pid";
    const ProgramRun run =
        RunForOutput(Script(dir, "program", "sleep 60 > /dev/null &\necho $! > " + pidFile + "\nwait\n"), {}, 300ms, 16);
    EXPECT_EQ(run.ending, ProgramRun::Ending::TimedOut);
    std::string pid = ReadFile(pidFile);
    pid.erase(pid.find_last_not_of('\n') + 1);
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(Ended(pid));
}

TEST(RunForOutputTest, AProgramThatCannotStart) {
    TempDir dir;
    WriteFile(dir / "not-a-program", "\x7f" "ELF but not really");
    ::chmod((dir / "not-a-program").c_str(), 0700);
    for (const std::string& path : {dir / "not-a-program", dir / "missing"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(RunForOutput(path, {}, 500ms, 16).ending, ProgramRun::Ending::NotStarted);
    }
}

}  // namespace
