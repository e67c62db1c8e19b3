/*
 * Tests the logger and the helpers it uses. These include the masking of ID numbers that carry a
 * valid check digit, the line format, the log folder and file with their permissions, the size
 * limit checked at start, appends from two processes at once, and the cut of over-long values.
 * LoggerTest aims the logger at the TempHome's log through Init, and TearDown sets an empty path
 * again. The target is global state that would otherwise carry over into the next test. The last
 * test shows the order within one write: masking runs first, and the cut comes after it.
 */
#include "infra/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "infra/encodings.h"
#include "temp_home.h"

namespace {

struct MaskCase {
    const char16_t* input;
    const char16_t* expected;
};

TEST(MaskPersonalIds, MasksOnlyNumbersWithAValidCheckDigit) {
    const MaskCase cases[] = {
        {u"A123456789", u"A123***789"},                      // the published sample number
        {u"id A123456788 bad", u"id A123456788 bad"},        // wrong check digit stays readable
        {u"A1234567890", u"A123***7890"},                    // eleven characters: the first ten match
        {u"a123456789", u"a123456789"},                      // lower-case letter never matches
        {u"A123456789,B123456780", u"A123***789,B123***780"},  // two numbers
        {u"XA123456789", u"XA123***789"},                    // inside a longer run
        {u"A323456789", u"A323456789"},                      // second digit must be 1 or 2
        {u"身分證 F131104093 王", u"身分證 F131***093 王"},  // Chinese around it
        {u"", u""},
        {u"no numbers here", u"no numbers here"},
    };
    // The input is also printed as UTF-8 on failure, since char16_t strings do not print readably.
    for (const MaskCase& c : cases) {
        EXPECT_EQ(MaskPersonalIds(c.input), std::u16string(c.expected)) << WideToUtf8(c.input);
    }
}

TEST(MaskPersonalIds, MatchesDoNotOverlap) {
    // "A1A123456789": no match at 0 (A1A...), the valid number at 2 is masked.
    EXPECT_EQ(MaskPersonalIds(u"A1A123456789"), u"A1A123***789");
    // A first match that fails the check still consumes its ten characters.
    EXPECT_EQ(MaskPersonalIds(u"A12345678A123456789"), u"A12345678A123***789");
}

TEST(IsValidPersonalId, UsesTheLetterTableOrder) {
    EXPECT_TRUE(IsValidPersonalId(u"A123456789"));
    EXPECT_FALSE(IsValidPersonalId(u"A123456780"));
    // W is coded 32 and X 30 (the table puts X and Y before W; I and O last).
    EXPECT_TRUE(IsValidPersonalId(u"W100000001"));
    EXPECT_TRUE(IsValidPersonalId(u"X100000009"));
    EXPECT_TRUE(IsValidPersonalId(u"O100000004"));
    EXPECT_FALSE(IsValidPersonalId(u"a123456789"));
    EXPECT_FALSE(IsValidPersonalId(u"A12345678"));
}

class LoggerTest : public ::testing::Test {
protected:
    // An empty path switches writing off, which is the state the first LoggerTest relies on.
    void TearDown() override { LogInit(u""); }
    TempHome home;
    std::string logPath = home.LogPath();
    void Init() { LogInit(Utf8ToWide(logPath)); }
};

TEST_F(LoggerTest, WritesWithoutAPathAreDropped) {
    LogInit(u"");
    LogInfo(u"lost");
    EXPECT_FALSE(FileExists(logPath));
}

TEST_F(LoggerTest, LineFormatIsUtf8WithCrLfAndMasking) {
    Init();
    LogInfo(u"=== Start ===");
    LogError(u"帳號 A123456789 第一行\n第二行");
    const std::string content = ReadFile(logPath);
    ASSERT_FALSE(content.empty());
    // 0xEF is the first byte of the UTF-8 byte-order mark, which the file must not begin with.
    EXPECT_NE(static_cast<unsigned char>(content[0]), 0xEF) << "no byte-order mark";
    // The newline inside the ERROR message becomes \r\n, and the second line carries no timestamp
    // or level of its own. The ID in the first line shows up masked.
    const std::regex format(
        R"(\[\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\] INFO - === Start ===\r\n)"
        R"(\[\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\] ERROR - 帳號 A123\*\*\*789 第一行\r\n第二行\r\n)");
    EXPECT_TRUE(std::regex_match(content, format)) << content;
}

TEST_F(LoggerTest, InitCreatesTheLogFolderOneLevelOnly) {
    Init();
    struct stat info {};
    EXPECT_EQ(::stat((home.Path() + "/.kovixpc").c_str(), &info), 0);

    // Only the last folder of a path is created, so a path two missing levels deep is dropped
    // without creating anything.
    LogInit(Utf8ToWide(home.Path() + "/missing/deeper/kovixpc.log"));
    LogInfo(u"dropped");
    EXPECT_FALSE(FileExists(home.Path() + "/missing"));
}

TEST_F(LoggerTest, LogAndItsFolderAreTheUsersAloneWhateverTheUmask) {
    // With umask 0, default modes would let group and others in. 0700 and 0600 show the logger
    // sets its modes itself. The umask is restored before any assertion, so a failure cannot leave
    // it at 0.
    const mode_t oldUmask = ::umask(0);
    Init();
    LogInfo(u"line");
    ::umask(oldUmask);
    struct stat info {};
    ASSERT_EQ(::stat((home.Path() + "/.kovixpc").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(logPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(LoggerTest, ALogPathThatIsNotARegularFileIsNotWritten) {
    ::mkdir((home.Path() + "/.kovixpc").c_str(), 0700);
    // A named pipe at the log path. A logger that opened it for writing with no reader could
    // block, and one with a reader would send the line through.
    ASSERT_EQ(::mkfifo(logPath.c_str(), 0600), 0);
    Init();
    LogInfo(u"no reader: not waited for");
    const int reader = ::open(logPath.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    LogInfo(u"a reader: still not written");
    char buffer[16];
    // A non-blocking read gives 0 or -1 when the pipe is empty, so any positive count would mean a
    // line was written.
    EXPECT_LE(::read(reader, buffer, sizeof buffer), 0) << "nothing came through the pipe";
    ::close(reader);
}

TEST_F(LoggerTest, OversizedLogIsDeletedAtInitOnly) {
    ::mkdir((home.Path() + "/.kovixpc").c_str(), 0700);
    // 3145728 bytes is 3 MiB. A log of exactly that size is kept and appended to, while one more
    // byte makes Init delete it.
    for (const std::size_t size : {std::size_t{3145728}, std::size_t{3145729}}) {
        WriteFile(logPath, std::string(size, 'x'));
        Init();
        LogInfo(u"next");
        const std::string content = ReadFile(logPath);
        if (size == 3145728) {
            EXPECT_GT(content.size(), size) << "a log of exactly 3 MiB stays";
        } else {
            EXPECT_EQ(content.rfind("[", 0), 0u) << "the next line starts a new file";
            EXPECT_LT(content.size(), 100u);
        }
    }
}

TEST_F(LoggerTest, TwoProcessesAppendWholeLines) {
    Init();
    // Parent and child each write 300 lines of different lengths to the same file.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    const std::u16string text = child == 0 ? u"child line with some length" : u"parent line of other length!";
    for (int i = 0; i < 300; ++i) LogInfo(text);
    // _exit ends the child without running the test framework's exit handlers a second time.
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    const auto lines = ReadLogLines(logPath);
    ASSERT_EQ(lines.size(), 600u);
    const std::regex line(R"(\[[^\]]+\] INFO - (child line with some length|parent line of other length!))");
    // All 600 lines must match whole, so no line was split or mixed with the other process's.
    for (const std::string& l : lines) ASSERT_TRUE(std::regex_match(l, line)) << l;
}

TEST(CreateSecureDirectory, CreatesOneLevelAndAcceptsAnExistingFolder) {
    TempDir dir;
    const std::u16string folder = Utf8ToWide(dir / "新資料夾");
    EXPECT_TRUE(CreateSecureDirectory(folder));
    EXPECT_TRUE(CreateSecureDirectory(folder));
    // a/b fails because its parent a does not exist.
    EXPECT_FALSE(CreateSecureDirectory(Utf8ToWide(dir / "a/b")));
}

TEST(CutForLog, KeepsShortValuesAndCutsLongOnesOnACharacterBoundary) {
    // The expected sizes below put the limit at 4096 bytes: one byte over gives 4097 bytes in all.
    const std::size_t limit = kMaxLoggedValueBytes;
    const std::string ascii(limit, 'a');
    const struct {
        std::string value;
        std::string expected;
    } cases[] = {
        {"", ""},
        {ascii, ascii},
        {ascii + "b", ascii + " [... cut, 4097 bytes in all]"},
        // A three-byte character across the limit is left out whole.
        {std::string(limit - 1, 'a') + "王", std::string(limit - 1, 'a') + " [... cut, 4098 bytes in all]"},
        {std::string(limit - 3, 'a') + "王", std::string(limit - 3, 'a') + "王"},
    };
    for (const auto& c : cases) EXPECT_EQ(CutForLog(c.value), c.expected) << c.value.size();
}

TEST(LogWrite, AnIdAcrossTheCutIsMaskedBeforeItIsCut) {
    TempHome home;
    LogInit(Utf8ToWide(home.LogPath()));
    // The ID's characters 5 to 7 fall just before the limit.
    LogInfo(std::u16string(kMaxLoggedValueBytes - 6, u'x') + u"A123456789" + std::u16string(100, u'y'));
    LogInit(u"");
    const std::vector<std::string> entries = ReadLogEntries(home.LogPath());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], "INFO - " + std::string(kMaxLoggedValueBytes - 6, 'x') + "A123**" +
                              " [... cut, " + std::to_string(kMaxLoggedValueBytes + 104) + " bytes in all]");
}

}  // namespace
