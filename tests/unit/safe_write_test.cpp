/*
 * Checks the file-writing helpers from infra/safe_write.h against the real file system.
 * ReplaceFileAtomically may write only a missing path or a regular file, must leave no temporary
 * behind, and must clear stale temporaries of writers that died. ReplaceFileFollowingLinks writes
 * through a link to a regular file. OpenRegularFileForWriting opens only regular files. Each test
 * works in its own TempDir. ModeOf and Entries read back type, permissions and folder listing
 * after each call, so both what was written and what was left alone are compared.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "infra/safe_write.h"
#include "temp_home.h"

namespace {

// Three bytes with no terminating zero, so sizeof kNew is 3 and every successful write reads back
// as exactly "new".
const unsigned char kNew[] = {'n', 'e', 'w'};

// Sets the umask for its lifetime.
class ScopedUmask {
public:
    // umask returns the previous mask, which is kept so the destructor can restore it. The mask is
    // process-wide, so it stays changed for every thread until then.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// Uses lstat, so a symbolic link reports its own S_IFLNK mode rather than its target's. A path
// that cannot be examined yields 0.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// Collects bare file names into a sorted set, hidden temporaries included, so listings compare
// against expected sets whatever order the directory returns.
std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// Binding a Unix stream socket creates a socket inode at path, and that inode stays after the
// descriptor is closed. A failing ASSERT returns only from this helper.
void MakeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Defaults: 0600 for the written file and keepMode off, so a replaced file ends at 0600 unless the
// caller asks to keep its old mode.
bool Replace(const std::string& path, mode_t mode = 0600, bool keepMode = false) {
    return ReplaceFileAtomically(path, kNew, sizeof kNew, mode, keepMode);
}

TEST(ReplaceFileAtomically, WritesRegularFilesOnlyWithTheirModes) {
    TempDir dir;
    const ScopedUmask umask(0);  // nothing written may depend on it
    // Each case builds one kind of object at the path, then states whether Replace should write
    // and the full st_mode expected afterwards.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;  // what is at the path before
        bool keepMode;
        bool written;
        mode_t mode;  // file type and permissions afterwards
    };
    // With umask 0, "regular" shows that without keepMode a 0644 file ends at the requested 0600,
    // while "regular, keepMode" keeps its 0640. Every non-regular kind, links included, is refused
    // even with keepMode set.
    const Case cases[] = {
        {"missing", [](const std::string&) {}, false, true, S_IFREG | 0600},
        {"missing, keepMode", [](const std::string&) {}, true, true, S_IFREG | 0600},
        {"regular", [](const std::string& p) { WriteFile(p, "old"); ::chmod(p.c_str(), 0644); }, false, true,
         S_IFREG | 0600},
        {"regular, keepMode", [](const std::string& p) { WriteFile(p, "old"); ::chmod(p.c_str(), 0640); }, true,
         true, S_IFREG | 0640},
        {"named pipe", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, true, false, S_IFIFO | 0600},
        {"folder", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, true, false, S_IFDIR | 0700},
        {"socket", [](const std::string& p) { MakeSocket(p); }, true, false, 0},
        {"link to a file", [&](const std::string& p) { WriteFile(dir / "aim", "old"); ::symlink("aim", p.c_str()); },
         true, false, S_IFLNK | 0777},
        {"dangling link", [](const std::string& p) { ::symlink("nowhere", p.c_str()); }, true, false,
         S_IFLNK | 0777},
    };
    // Each case gets its own folder named after it, so the listing check sees only that case's
    // leftovers.
    for (const Case& c : cases) {
        const std::string folder = dir / c.what;
        ::mkdir(folder.c_str(), 0700);
        const std::string path = folder + "/f.pfx";
        c.make(path);
        // Taken before the call so that a refused replace can be shown to leave the same type and
        // permissions.
        const mode_t before = ModeOf(path);
        EXPECT_EQ(Replace(path, 0600, c.keepMode), c.written) << c.what;
        if (c.written) {
            EXPECT_EQ(ReadFile(path), "new") << c.what;
            EXPECT_EQ(ModeOf(path), c.mode) << c.what;
        } else {
            EXPECT_EQ(ModeOf(path), before) << c.what;  // the same kind of thing is there
            // A socket's mode is left as 0 in the table, so only the before-and-after comparison
            // applies to it.
            if (c.mode != 0) {
                EXPECT_EQ(ModeOf(path), c.mode) << c.what;
            }
        }
        // Nothing beside it: no temporary, and what a link points at is unchanged.
        std::set<std::string> expected = {"f.pfx"};
        // aim exists only once the link case has run, and every later case rechecks that it still
        // reads "old". It sits in dir, not in the case folder, so Entries(folder) never lists it.
        if (std::filesystem::exists(dir / "aim")) {
            EXPECT_EQ(ReadFile(dir / "aim"), "old");
        }
        EXPECT_EQ(Entries(folder), expected) << c.what;
    }
}

TEST(ReplaceFileAtomically, RefusesPathsWithoutAFileName) {
    TempDir dir;
    // Each path either has no final file name or lies under a folder that does not exist. Nothing
    // may be created, not even the missing folder.
    for (const std::string& path : {dir.Path() + "/", dir / ".", dir / "..", dir / "missing/f"}) {
        EXPECT_FALSE(Replace(path)) << path;
    }
    EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST(ReplaceFileAtomically, RemovesTemporariesOfDeadWritersOnly) {
    TempDir dir;
    const std::string path = dir / "u.pfx";
    WriteFile(path, "old");
    // Left by writers that died: unlocked copies under the temporary names.
    WriteFile(dir / ".u.pfx.a1B2c3", "key copy");
    WriteFile(dir / ".u.pfx.zzzzzz", "key copy");
    // A writer that is still at work holds its temporary locked.
    WriteFile(dir / ".u.pfx.Live00", "in progress");
    // The lock is held on this separate descriptor until close(live). Replace must notice it and
    // keep the file.
    const int live = ::open((dir / ".u.pfx.Live00").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    // Names that are not temporaries of this file, and a pipe with such a name.
    const char* others[] = {".u.pfx.abc12", ".u.pfx.abc1234", ".v.pfx.abc123", "u.pfx.abc123", ".u.pfx.ab-123"};
    for (const char* name : others) WriteFile(dir / name, "user file");
    // The name matches the pattern, but the object is a pipe, so it must be kept. Only regular
    // temporaries are removed.
    ASSERT_EQ(::mkfifo((dir / ".u.pfx.pipe00").c_str(), 0600), 0);

    ASSERT_TRUE(Replace(path));
    std::set<std::string> expected = {"u.pfx", ".u.pfx.Live00", ".u.pfx.pipe00"};
    expected.insert(std::begin(others), std::end(others));
    EXPECT_EQ(Entries(dir.Path()), expected);
    ::close(live);
    ASSERT_TRUE(Replace(path));  // once its writer is gone, it goes too
    expected.erase(".u.pfx.Live00");
    EXPECT_EQ(Entries(dir.Path()), expected);
}

// Without /proc an unnamed file cannot be given a name: a named temporary
// takes its place and leaves nothing behind either. The child hides /proc in
// a mount namespace of its own, which nothing outside it sees.
TEST(ReplaceFileAtomically, WithoutUnnamedFilesANamedTemporaryLeavesNothingBehind) {
    TempDir dir;
    const std::string path = dir / "u.pfx";
    WriteFile(path, "old");
    WriteFile(dir / ".u.pfx.Stale0", "left by a writer that died");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Child only. It gets a fresh mount namespace made recursively private, so the tmpfs laid over
    // /proc does not propagate to the parent.
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
            ::_exit(77);
        }
        // Exits with 2 if /proc/self/fd is still reachable, because then the hiding did not take
        // and the test would prove nothing.
        if (::access("/proc/self/fd", F_OK) == 0) ::_exit(2);
        ::_exit(Replace(path) && Replace(dir / "new.pfx") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 77 means the namespace or a mount was denied, for instance without the privileges unshare
    // needs. The test is skipped rather than failed.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace to hide /proc in";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(ReadFile(dir / "new.pfx"), "new");
    // Both targets were written, and the stale .u.pfx.Stale0 was removed too, so only the two
    // files remain.
    EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"u.pfx", "new.pfx"}));
}

TEST(ReplaceFileFollowingLinks, WritesWhatALinkPointsAt) {
    TempDir dir;
    WriteFile(dir / "real.pfx", "old");
    ::chmod((dir / "real.pfx").c_str(), 0640);
    ASSERT_EQ(::symlink("real.pfx", (dir / "link.pfx").c_str()), 0);
    // With keepMode true, the target keeps 0640 and the link itself stays a link.
    ASSERT_TRUE(ReplaceFileFollowingLinks(dir / "link.pfx", kNew, sizeof kNew, 0600, true));
    EXPECT_TRUE(S_ISLNK(ModeOf(dir / "link.pfx")));
    EXPECT_EQ(ReadFile(dir / "real.pfx"), "new");
    EXPECT_EQ(ModeOf(dir / "real.pfx"), S_IFREG | 0640);

    ASSERT_EQ(::symlink("nowhere", (dir / "dangling.pfx").c_str()), 0);
    // A dangling link is refused, and the name it points at is not created.
    EXPECT_FALSE(ReplaceFileFollowingLinks(dir / "dangling.pfx", kNew, sizeof kNew, 0600));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("pipe", (dir / "to-pipe").c_str()), 0);
    EXPECT_FALSE(ReplaceFileFollowingLinks(dir / "to-pipe", kNew, sizeof kNew, 0600));
    EXPECT_TRUE(S_ISFIFO(ModeOf(dir / "pipe")));
}

TEST(OpenRegularFileForWriting, CreatesPrivateFilesAndRefusesTheRest) {
    TempDir dir;
    const ScopedUmask umask(0);
    {
        // Created under umask 0, the file must come out 0600, so its mode is set by the function
        // and not by the umask.
        FileHandle file = OpenRegularFileForWriting(dir / "new.log", O_APPEND);
        ASSERT_TRUE(file.Valid());
        ASSERT_TRUE(WriteAll(file.Get(), "a", 1));
    }
    EXPECT_EQ(ModeOf(dir / "new.log"), S_IFREG | 0600);
    {
        FileHandle file = OpenRegularFileForWriting(dir / "new.log", O_APPEND);
        ASSERT_TRUE(WriteAll(file.Get(), "b", 1));
        // The returned descriptor must be blocking: the O_NONBLOCK bit in its status flags is 0.
        EXPECT_EQ(::fcntl(file.Get(), F_GETFL) & O_NONBLOCK, 0);
    }
    EXPECT_EQ(ReadFile(dir / "new.log"), "ab");
    ::chmod((dir / "new.log").c_str(), 0640);  // an existing file keeps its mode
    {
        // O_TRUNC empties the existing file while its 0640 mode stays.
        FileHandle file = OpenRegularFileForWriting(dir / "new.log", O_TRUNC);
        ASSERT_TRUE(file.Valid());
    }
    EXPECT_EQ(ReadFile(dir / "new.log"), "");
    EXPECT_EQ(ModeOf(dir / "new.log"), S_IFREG | 0640);

    // A pipe with no reader and one with a reader are refused alike, at once.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // With no reader, the open is refused at once rather than blocking.
    EXPECT_FALSE(OpenRegularFileForWriting(dir / "pipe", O_APPEND).Valid());
    const int reader = ::open((dir / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Once a reader is open, opening for writing would succeed, yet the function still refuses.
    EXPECT_FALSE(OpenRegularFileForWriting(dir / "pipe", O_TRUNC).Valid());
    ::close(reader);
    ::mkdir((dir / "folder").c_str(), 0700);
    EXPECT_FALSE(OpenRegularFileForWriting(dir / "folder", 0).Valid());
    MakeSocket(dir / "socket");
    EXPECT_FALSE(OpenRegularFileForWriting(dir / "socket", 0).Valid());
    ::symlink("pipe", (dir / "to-pipe").c_str());
    // A link to the pipe is refused just as the pipe itself is.
    EXPECT_FALSE(OpenRegularFileForWriting(dir / "to-pipe", 0).Valid());
}

}  // namespace
