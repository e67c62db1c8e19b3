#include "update/replace_restart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "core/kovix_exception.h"
#include "infra/encodings.h"
#include "temp_home.h"

namespace {

using namespace std::chrono_literals;

const char kOldProgram[] = "#!/bin/sh\necho old\n";

// A small program that records how it was started: its argument count, its
// own path, its folder, and whether descriptor 50 of the starting process reached it.
const char kProbeProgram[] =
    "#!/bin/sh\n"
    "fd=closed; [ -e /proc/$$/fd/50 ] && fd=inherited\n"
    "printf '%s\\n%s\\n%s\\n%s\\n' \"$#\" \"$0\" \"$(pwd)\" \"$fd\" > \"$KOVIXPC_PROBE_OUT.part\"\n"
    "mv \"$KOVIXPC_PROBE_OUT.part\" \"$KOVIXPC_PROBE_OUT\"\n";

std::u16string ThrownMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const KovixException& error) {
        return error.Message();
    }
    return u"(nothing thrown)";
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The started program writes its file last, by renaming it into place; the
// bound is only there to end a test whose program never ran.
std::string WaitForFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!FileExists(path) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return ReadFile(path);
}

// A temporary folder on another file system (tmpfs), or none.
std::unique_ptr<TempDir> TempDirOnOtherFileSystem(const std::string& than) {
    struct stat shm {}, other {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(than.c_str(), &other) != 0 || shm.st_dev == other.st_dev) {
        return nullptr;
    }
    ScopedEnv tmp("TMPDIR", "/dev/shm");
    return std::make_unique<TempDir>();
}

TEST(DeleteFileWithRetriesTest, RemovesWhatIsThere) {
    TempDir dir;
    WriteFile(dir / "kovixpc.tmp", "old program");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.tmp");
    const DeleteRetryPolicy slow{20, 5s};  // a wait would show as a hung test
    for (const char* name : {"kovixpc.tmp", "dangling.tmp", "absent.tmp"}) {
        DeleteFileWithRetries(dir / name, slow);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / name))) << name;
    }
}

TEST(DeleteFileWithRetriesTest, GivesUpAfterEveryAttemptFailed) {
    TempDir dir;
    // Even root cannot unlink a folder: it stands for a file that stays locked.
    std::filesystem::create_directories(dir / "kovixpc.tmp/inside");
    EXPECT_EQ(ThrownMessage([&] { DeleteFileWithRetries(dir / "kovixpc.tmp", {20, 1ms}); }),
              u"嘗試刪除失敗(20/20): " + Big5ToWide(dir / "kovixpc.tmp"));
    EXPECT_TRUE(FileExists(dir / "kovixpc.tmp"));
}

// Whether the thread is inside a sleep system call: the deleter waiting
// between two attempts, so at least one attempt has failed.
bool SleepingBetweenAttempts(pid_t thread) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    if (!(file >> number)) return false;
#ifdef SYS_nanosleep
    if (number == SYS_nanosleep) return true;
#endif
    return number == SYS_clock_nanosleep;
}

TEST(DeleteFileWithRetriesTest, SucceedsOnALaterAttemptOnceReleased) {
    TempDir dir;
    const std::string name = dir / "kovixpc.tmp";
    std::filesystem::create_directories(name + "/inside");
    WriteFile(dir / "released", "old program");
    // The previous process lets go only once an attempt has failed: the
    // name then becomes an ordinary file in one step.
    const pid_t deleter = static_cast<pid_t>(::syscall(SYS_gettid));
    bool sawFailedAttempt = false;
    std::thread release([&] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!(sawFailedAttempt = SleepingBetweenAttempts(deleter)) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ::renameat2(AT_FDCWD, (dir / "released").c_str(), AT_FDCWD, name.c_str(), RENAME_EXCHANGE);
    });
    // Enough attempts to outlast any delay of the releasing thread on a busy machine.
    DeleteFileWithRetries(name, {6000, 10ms});
    release.join();
    EXPECT_TRUE(sawFailedAttempt);
    EXPECT_FALSE(FileExists(name));
}

TEST(MoveFileNoReplaceTest, NeverReplacesAndCrossesFileSystems) {
    TempDir dir;
    const std::unique_ptr<TempDir> other = TempDirOnOtherFileSystem(dir.Path());
    std::vector<std::string> targets = {dir / "moved"};
    if (other) targets.push_back(*other / "moved");
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        WriteFile(dir / "source", "program bytes");
        ::chmod((dir / "source").c_str(), 0751);
        WriteFile(target, "already here");
        EXPECT_FALSE(MoveFileNoReplace(dir / "source", target));
        EXPECT_EQ(ReadFile(target), "already here");
        EXPECT_EQ(ReadFile(dir / "source"), "program bytes");

        std::filesystem::remove(target);
        EXPECT_TRUE(MoveFileNoReplace(dir / "source", target));
        EXPECT_EQ(ReadFile(target), "program bytes");
        EXPECT_EQ(ModeOf(target), 0751u);
        EXPECT_FALSE(FileExists(dir / "source"));
        std::filesystem::remove(target);
    }
    EXPECT_FALSE(MoveFileNoReplace(dir / "absent", dir / "moved"));
    if (!other) GTEST_SKIP() << "no second file system for the cross-device move";
}

// The running program lives in its own folder; the download and the backup
// in the current folder, as after an update started from a shortcut.
class ReplaceAndRestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root / "app");
        std::filesystem::create_directories(root / "work");
        WriteFile(executable, kOldProgram);
        ::chmod(executable.c_str(), 0755);
        WriteFile(download, kProbeProgram);  // as saved by the download: not executable
        ::chmod(download.c_str(), 0644);
    }

    TempDir root;
    const std::string executable = root / "app/kovixpc";
    const std::string download = root / "work/kovixpc.dl";
    const std::string backup = root / "work/kovixpc.tmp";
    const std::string probeOut = root / "probe.out";
    ScopedEnv probeEnv{"KOVIXPC_PROBE_OUT", probeOut};
};

TEST_F(ReplaceAndRestartTest, SwapsAndStartsTheNewProgramWithoutArguments) {
    // A descriptor the new program must not inherit.
    const int stray = ::open(executable.c_str(), O_RDONLY);
    ASSERT_EQ(::dup2(stray, 50), 50);

    ReplaceAndRestart(download, backup, executable);
    ::close(50);
    ::close(stray);

    EXPECT_EQ(ReadFile(executable), kProbeProgram);
    EXPECT_EQ(ModeOf(executable), 0755u);
    EXPECT_EQ(ReadFile(backup), kOldProgram);
    EXPECT_FALSE(FileExists(download));
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(WaitForFile(probeOut), "0\n" + executable + "\n" + cwd + "\nclosed\n");
}

TEST_F(ReplaceAndRestartTest, ABackupAlreadyThereStopsTheSwap) {
    WriteFile(backup, "backup of an earlier version");
    EXPECT_EQ(ThrownMessage([&] { ReplaceAndRestart(download, backup, executable); }),
              u"備份舊檔失敗, 請手動重新下載用戶端軟體");
    EXPECT_EQ(ReadFile(executable), kOldProgram);
    EXPECT_EQ(ReadFile(backup), "backup of an earlier version");
    EXPECT_EQ(ReadFile(download), kProbeProgram);
}

TEST_F(ReplaceAndRestartTest, AMissingDownloadLeavesTheProgramInPlace) {
    std::filesystem::remove(download);
    EXPECT_EQ(ThrownMessage([&] { ReplaceAndRestart(download, backup, executable); }),
              u"轉置新檔案失敗, 請手動重新下載用戶端軟體");
    EXPECT_EQ(ReadFile(executable), kOldProgram);
    EXPECT_FALSE(FileExists(backup));
}

TEST_F(ReplaceAndRestartTest, ADownloadThatCannotBePutInPlaceBringsTheOldProgramBack) {
    // A folder on another file system can be neither renamed nor copied into place.
    const std::unique_ptr<TempDir> other = TempDirOnOtherFileSystem(root.Path());
    if (!other) GTEST_SKIP() << "no second file system";
    const std::string unusable = *other / "kovixpc.dl";
    std::filesystem::create_directories(unusable + "/inside");
    EXPECT_EQ(ThrownMessage([&] { ReplaceAndRestart(unusable, backup, executable); }),
              u"轉置新檔案失敗, 請手動重新下載用戶端軟體");
    EXPECT_EQ(ReadFile(executable), kOldProgram);
    EXPECT_EQ(ModeOf(executable), 0755u);
    EXPECT_FALSE(FileExists(backup));
}

TEST_F(ReplaceAndRestartTest, ANewProgramThatCannotStart) {
    WriteFile(download, "<html>not a program</html>");
    EXPECT_EQ(ThrownMessage([&] { ReplaceAndRestart(download, backup, executable); }),
              u"新版本軟體已完成更新但重新啟動失敗。");
    EXPECT_EQ(ReadFile(backup), kOldProgram);
    EXPECT_FALSE(FileExists(probeOut));
}

}  // namespace
