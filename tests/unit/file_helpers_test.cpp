/*
 * Unit tests for the file helpers: writing a file after creating its parent folders, making folder
 * paths, expanding the [@user] placeholder, and opening or reading input files under restrictions.
 * Each test works inside a TempHome so every path is built with home.Path. Narrow paths are Big5
 * and reach the system as UTF-8, which several cases check by creating a file with one encoding
 * and looking it up with the other. The read tests set up pipes, symlinks, sparse files and files
 * at the size limit, and check which of them are opened, refused or fail to open.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "cert_fixtures.h"
#include "core/operation_result.h"
#include "infra/encodings.h"
#include "infra/file_helpers.h"

namespace {

using fixtures::FileExists;
using fixtures::ReadBytes;
using fixtures::TempHome;
using fixtures::WriteBytes;

// True only when stat succeeds and the entry is a folder, so a missing path is simply false.
bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Hands the string's bytes over as an unsigned char buffer, so an empty string asks for an empty
// file.
OperationResult Write(const std::string& path, const std::string& data) {
    return WriteFileCreatingDirs(path, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

TEST(WriteFileCreatingDirs, CreatesFoldersAlongSlashesAndWrites) {
    TempHome home;
    OperationResult result;
    result = Write(home.Path("a/b/c.pfx"), "data");
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(IsFolder(home.Path("a/b")));
    EXPECT_EQ(ReadBytes(home.Path("a/b/c.pfx")), std::vector<unsigned char>({'d', 'a', 't', 'a'}));

    result = Write(home.Path("a/b/c.pfx"), "x");  // an existing file is truncated
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(ReadBytes(home.Path("a/b/c.pfx")).size(), 1u);

    result = Write(home.Path("empty.pfx"), "");
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(FileExists(home.Path("empty.pfx")));
}

TEST(WriteFileCreatingDirs, Big5PathReachesTheSystemAsUtf8) {
    TempHome home;
    OperationResult result;
    const std::string narrow = Utf8ToBig5(home.Path("憑證/使用者.pfx"));
    result = Write(narrow, "data");
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(FileExists(home.Path("憑證/使用者.pfx")));
}

// Only forward slashes separate folders, so the backslash stays inside a single file name and no
// folder x is made.
TEST(WriteFileCreatingDirs, BackslashesCreateNoFolders) {
    TempHome home;
    OperationResult result;
    result = Write(home.Path("x\\y.pfx"), "data");
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(FileExists(home.Path("x\\y.pfx")));  // one file whose name holds a backslash
}

// Each failure maps to its own ResultCode and Big5 message. A path prefix that is not Big5 fails
// while making folders, before any file is opened.
TEST(WriteFileCreatingDirs, Failures) {
    TempHome home;
    OperationResult result;
    result = Write(home.Dir(), "data");  // a folder cannot be opened for writing
    EXPECT_EQ(result.code, ResultCode::FileWriteFailed);
    EXPECT_EQ(result.message, Big5Text("開啟檔案寫入資料失敗"));

    result = Write(home.Path("\xff\xff/x.pfx"), "data");  // not Big5
    EXPECT_EQ(result.code, ResultCode::CreateFolderFailed);
    EXPECT_EQ(result.message, Big5Text("建立目錄失敗"));

    WriteBytes(home.Path("file"), {1});
    // The expected code here is FileWriteFailed, not the CreateFolderFailed of the non-Big5 prefix
    // above.
    result = Write(home.Path("file/x.pfx"), "data");  // a file where a folder should be
    EXPECT_EQ(result.code, ResultCode::FileWriteFailed);
}

// A folder is made for each slash-separated prefix but never for the last component, which is
// taken as the file name.
TEST(CreateFoldersAlongPath, StopsBeforeTheFileName) {
    TempHome home;
    EXPECT_TRUE(CreateFoldersAlongPath(home.Path(".folder/sub/cert.pfx")));
    EXPECT_TRUE(IsFolder(home.Path(".folder/sub")));
    EXPECT_FALSE(FileExists(home.Path(".folder/sub/cert.pfx")));
    EXPECT_TRUE(CreateFoldersAlongPath(Utf8ToBig5(home.Path("憑證/x.pfx"))));
    EXPECT_TRUE(IsFolder(home.Path("憑證")));
    // This path has no slash after the home folder, so the call succeeds while making nothing new.
    EXPECT_TRUE(CreateFoldersAlongPath(home.Path("a\\b\\c.pfx")));
    EXPECT_FALSE(FileExists(home.Path("a")));
    // A prefix that is not Big5 stops the walk: nothing after it is made.
    EXPECT_FALSE(CreateFoldersAlongPath(home.Path("p/\xff\xff/q/x.pfx")));
    EXPECT_TRUE(IsFolder(home.Path("p")));
    EXPECT_FALSE(FileExists(home.Path("p/\xff\xff")));
}

// MakeFolderPath treats the whole path as a folder, with or without a trailing slash. It succeeds
// when the folders already exist and fails when a file is in the way.
TEST(MakeFolderPath, MakesEveryMissingFolderAndTheLastOne) {
    TempHome home;
    WriteBytes(home.Path("file"), {1});
    const struct {
        std::string path;
        bool made;
    } cases[] = {
        {home.Path("a/b/c"), true},
        {home.Path("a/b/c"), true},  // all there already
        {home.Path("a/b/c/"), true},
        {home.Path("file"), false},    // a file where the folder should be
        {home.Path("file/x"), false},  // a file along the way
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeFolderPath(c.path), c.made) << c.path;
        EXPECT_EQ(IsFolder(c.path), c.made) << c.path;
    }
    struct stat info {};
    ASSERT_EQ(::stat(home.Path("a/b").c_str(), &info), 0);
    // New folders are made with mode 0700, owner only.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

struct ExpandCase {
    const char* home;
    const char* path;
    const char* expected;
};

// Only a complete, case-sensitive [@user] token matches, and backslashes stay as they are. In the
// nested case only the inner token is replaced, which gives "[@user" + "/h" + "]".
TEST(ReplaceUserPlaceholder, EveryPlaceholderAndNothingElse) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"a\\b", "a\\b"},
        {"[@user]", "/h"},
        {"[@user]/[@user]\\x", "/h//h\\x"},
        {"[@user[@user]]", "[@user/h]"},
        {"[@USER]", "[@USER]"},
    };
    for (const auto& [path, expanded] : cases) EXPECT_EQ(ReplaceUserPlaceholder(path, "/h"), expanded) << path;
}

// The home comes from HOME, and a home ending in a slash does not double the slash. Backslashes
// turn into slashes after placeholders are replaced. A home that Big5 cannot name expands to
// nothing, which leaves only the rest of the path.
TEST(ExpandUserPath, ReplacesPlaceholderThenBackslashes) {
    const ExpandCase cases[] = {
        {"/home/u", "[@user]/x.pfx", "/home/u/x.pfx"},
        {"/home/u/", "[@user]/x.pfx", "/home/u/x.pfx"},
        {"/home/u", "[@user]\\a\\[@user]", "/home/u/a//home/u"},
        {"/home/[@user]", "[@user]/x", "/home/[@user]/x"},  // inserted text is not expanded again
        {"/home/u", "C:\\a\\b.pfx", "C:/a/b.pfx"},
        {"/home/u", "[@USER]/x", "[@USER]/x"},
        {"/home/使用者", "[@user]/x.pfx", "/x.pfx"},  // above U+00FF: empty profile
        {"/home/josé", "[@user]/x", "/x"},            // Big5 cannot name it
        {"", "[@user]/x", "/x"},
    };
    // HOME is restored after the cases so later tests see it again; a HOME that was unset comes
    // back set to an empty value.
    const char* old = std::getenv("HOME");
    const std::string saved = old ? old : "";
    for (const ExpandCase& c : cases) {
        ::setenv("HOME", c.home, 1);
        EXPECT_EQ(ExpandUserPath(c.path), c.expected) << c.home << " " << c.path;
    }
    // Big5 characters whose second byte is 0x5C keep it: only real backslashes turn.
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(Big5ToUtf8(ExpandUserPath(Utf8ToBig5("[@user]\\許功蓋\\x.pfx"))), "/home/u/許功蓋/x.pfx");
    ::setenv("HOME", saved.c_str(), 1);
}

// A successful open prints one line to stdout. Each failure prints its errno to stderr and nothing
// to stdout.
TEST(OpenSecureFileForRead, OpensFilesOnly) {
    TempHome home;
    WriteBytes(home.Path("f.pfx"), {1, 2, 3});
    ::testing::internal::CaptureStdout();
    const FileHandle file = OpenSecureFileForRead(Utf8ToWide(home.Path("f.pfx")));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "File opened successfully with secure permissions.\n");
    ASSERT_TRUE(file.Valid());
    unsigned char buffer[4];
    EXPECT_EQ(::read(file.Get(), buffer, sizeof buffer), 3);

    // ENOENT for a missing file and EISDIR for a folder are the errno values each failure message
    // must carry.
    const std::pair<std::string, int> failures[] = {{home.Path("missing"), ENOENT}, {home.Dir(), EISDIR}};
    // A named pipe without a writer neither blocks the open nor reads as data.
    ASSERT_EQ(::mkfifo(home.Path("pipe").c_str(), 0600), 0);
    const FileHandle pipe = OpenSecureFileForRead(Utf8ToWide(home.Path("pipe")));
    std::vector<unsigned char> bytes;
    // The test accepts either a failed open or a read that yields no bytes, as long as nothing
    // blocks and no data appears.
    EXPECT_FALSE(pipe.Valid() && ReadAllFromHandle(pipe, bytes) && !bytes.empty());
    EXPECT_FALSE(ReadWholeFile(home.Path("pipe"), bytes));

    for (const auto& [path, error] : failures) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(OpenSecureFileForRead(Utf8ToWide(path)).Valid());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Failed to open the file. Error: " + std::to_string(error) + "\n");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
}

// A file of the given size whose bytes are not stored (a hole).
void MakeSparse(const std::string& path, off_t size) {
    // ftruncate extends the file without writing data, so its size exceeds the limits while no
    // data bytes are written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// Ok covers regular files up to kMaxInputFileBytes, symlinks to them included. Refused covers
// anything larger or not a regular file, reached directly or through a symlink. OpenFailed covers
// paths that cannot be opened at all, such as one with an embedded NUL. ReadWholeFile is the
// boolean form and succeeds only where the outcome is Ok.
TEST(ReadRegularFile, OnlyRegularFilesUpToTheLimit) {
    TempHome home;
    WriteBytes(home.Path("small"), {1, 2, 3});
    WriteBytes(home.Path("at-limit"), std::vector<unsigned char>(kMaxInputFileBytes, 7));
    WriteBytes(home.Path("over-limit"), std::vector<unsigned char>(kMaxInputFileBytes + 1, 7));
    MakeSparse(home.Path("sparse"), 2LL * 1024 * 1024 * 1024);
    ASSERT_EQ(::mkfifo(home.Path("pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("small", home.Path("link-to-small").c_str()), 0);
    ASSERT_EQ(::symlink("pipe", home.Path("link-to-pipe").c_str()), 0);
    // An endless source: reading it must stop before it starts.
    ASSERT_EQ(::symlink("/dev/zero", home.Path("link-to-zero").c_str()), 0);

    const struct {
        std::string path;
        FileReadOutcome outcome;
        std::size_t size;
    } cases[] = {
        {home.Path("small"), FileReadOutcome::Ok, 3},
        {home.Path("at-limit"), FileReadOutcome::Ok, kMaxInputFileBytes},
        {home.Path("link-to-small"), FileReadOutcome::Ok, 3},
        {home.Path("over-limit"), FileReadOutcome::Refused, 0},
        {home.Path("sparse"), FileReadOutcome::Refused, 0},
        {home.Path("pipe"), FileReadOutcome::Refused, 0},
        {home.Path("link-to-pipe"), FileReadOutcome::Refused, 0},
        {home.Path("link-to-zero"), FileReadOutcome::Refused, 0},
        {home.Dir(), FileReadOutcome::Refused, 0},
        {home.Path("missing"), FileReadOutcome::OpenFailed, 0},
        {home.Path("small") + std::string(1, '\0') + "x", FileReadOutcome::OpenFailed, 0},
    };
    for (const auto& c : cases) {
        // The buffer starts with one byte, so the expected size 0 also shows that a refused or
        // failed read empties it instead of keeping old contents.
        std::vector<unsigned char> bytes{9};
        EXPECT_EQ(ReadRegularFile(c.path, bytes), c.outcome) << c.path;
        EXPECT_EQ(bytes.size(), c.size) << c.path;
        EXPECT_EQ(ReadWholeFile(c.path, bytes), c.outcome == FileReadOutcome::Ok) << c.path;
    }
    std::vector<unsigned char> bytes;
    // A third argument lowers the limit, so the 3-byte file is refused at 2.
    EXPECT_EQ(ReadRegularFile(home.Path("small"), bytes, 2), FileReadOutcome::Refused);
}

// A pipe or a device is refused at open with errno 22 (EINVAL). An oversized regular file opens,
// and only the read refuses it.
TEST(OpenSecureFileForRead, RefusesWhatIsNotARegularFileOfBoundedSize) {
    TempHome home;
    ASSERT_EQ(::mkfifo(home.Path("pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", home.Path("zero").c_str()), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(OpenSecureFileForRead(Utf8ToWide(home.Path("pipe"))).Valid());
    EXPECT_FALSE(OpenSecureFileForRead(Utf8ToWide(home.Path("zero"))).Valid());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to open the file. Error: 22\nFailed to open the file. Error: 22\n");

    MakeSparse(home.Path("big.pfx"), kMaxInputFileBytes + 1);
    const FileHandle big = OpenSecureFileForRead(Utf8ToWide(home.Path("big.pfx")));
    ASSERT_TRUE(big.Valid());
    std::vector<unsigned char> bytes;
    EXPECT_FALSE(ReadAllFromHandle(big, bytes));
}

}  // namespace
