/*
 * Runs RunStartupUpdate end to end against a local HTTP server. Each test publishes a version and
 * a file address on the portal routes, and a shell script in a temporary folder stands in for the
 * installed program. Each test then checks the returned outcome, what the user would be shown, the
 * log lines and the files left behind. A newer version is downloaded into the work folder, the old
 * program is kept as a backup, and the new one is put in place and started; the started script
 * proves it by writing a probe file named by an environment variable. The signed variant adds a
 * public key, a signature route and a --version check of the downloaded program.
 */
#include "update/startup_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/current_version.h"
#include "http_test_server.h"
#include "infra/encodings.h"
#include "infra/logger.h"
#include "temp_home.h"

namespace {

using namespace std::chrono_literals;
using Route = HttpTestServer::Route;

// Comes from a build-time macro, so the up-to-date and newer cases follow whatever version the
// build stamps in.
const std::string kProductVersion = KOVIXPC_PRODUCT_VERSION;
const char kOldProgram[] = "#!/bin/sh\necho old\n";
// The new version: proves that it was started by writing a file.
const char kProveStarted[] = "echo started > \"$KOVIXPC_PROBE_OUT.part\"; mv \"$KOVIXPC_PROBE_OUT.part\" \"$KOVIXPC_PROBE_OUT\"\n";
// The probe is written under a .part name and then renamed, so WaitForStart, which polls for the
// final name, never reads a half-written file.
const std::string kNewProgram = std::string("#!/bin/sh\n") + kProveStarted;

// A text as the log stores it: every line feed as CR LF.
std::string WithCrLf(const std::string& text) {
    std::string stored;
    // Each character is copied, with '\n' widened to "\r\n"; for example "a\nb" becomes "a\r\nb",
    // so multi-line error texts can be found in the raw log file.
    for (const char c : text) stored += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return stored;
}

// Runs a shell command; the test stops when it fails.
void Run(const std::string& command) {
    // std::system returns the shell's status; a nonzero status throws, and gtest reports the
    // exception as a failure of the running test with the command text.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A key pair as the release procedure makes it: the private key as a PEM
// file, the public key as the PEM text that the build compiles in.
struct SigningKey {
    // The algorithm string goes straight into the openssl genpkey command line, so a caller can
    // add options after the name, as the P-256 case does; openssl's diagnostics are discarded.
    explicit SigningKey(const std::string& algorithm = "ed25519") {
        Run("openssl genpkey -algorithm " + algorithm + " -out " + privatePath + " 2>/dev/null");
        Run("openssl pkey -in " + privatePath + " -pubout -out " + dir / "public.pem");
        publicPem = ReadFile(dir / "public.pem");
    }
    // The text of the .sig file that scripts/sign-update writes for these bytes.
    std::string Sign(const std::string& bytes) const {
        WriteFile(dir / "release", bytes);
        // Every call writes the same release file and its release.sig, so the signature is read
        // back at once, before another Sign can overwrite it.
        Run(std::string(KOVIXPC_SOURCE_DIR) + "/scripts/sign-update " + privatePath + " " + dir / "release > /dev/null");
        return ReadFile(dir / "release.sig");
    }
    TempDir dir;
    // Members are initialised in declaration order, so dir must stay declared above privatePath,
    // which is built from it.
    const std::string privatePath = dir / "private.pem";
    std::string publicPem;
};

// What the start-up gives the user to see: announcements and errors.
struct Shown {
    // Texts of Failed reports, in UTF-8; boxes holds the texts of Announced reports.
    std::vector<std::string> errors;
    std::vector<std::string> boxes;
};

class StartupUpdateTest : public SharedHttpServerTest {
protected:
    void SetUp() override {
        SharedHttpServerTest::SetUp();
        // The log goes to this test's temporary home, so LogMessages and the raw log searches see
        // only the lines of this test's runs.
        LogInit(Utf8ToWide(home.LogPath()));
        std::filesystem::create_directories(root / "app");
        std::filesystem::create_directories(root / "work");
        // The installed program starts as kOldProgram; ProgramUntouched compares against exactly
        // this text.
        WriteFile(executable, kOldProgram);
        ::chmod(executable.c_str(), 0755);
        // Served only by tests that route the file address to it, as the download of a newer
        // version.
        WriteFile(root / "new-version", kNewProgram);

        // Spaces in the configured address are cleaned away.
        options.portalBase = Utf8ToWide(" " + Server().BaseUrl() + "/Ko vix\u3000");
        // Only executablePath is replaced; the download (.dl) and the backup (.tmp) names live in
        // currentFolder, as the download and backup members show.
        options.executablePath = executable;
        options.currentFolder = root / "work";
        options.timeouts = {1000ms, 1s};
        // Three attempts; the count shows up as "(3/3)" in the message for a backup that cannot be
        // removed.
        options.deleteRetry = {3, 10ms};
    }

    // Only Announced and Failed carry text for the user; Updated and UpToDate leave ui as it is.
    StartupUpdateOutcome Run(const StartupUpdateOptions& runOptions) {
        const StartupUpdateReport report = RunStartupUpdate(runOptions);
        if (report.outcome == StartupUpdateOutcome::Announced) ui.boxes.push_back(WideToUtf8(report.text));
        if (report.outcome == StartupUpdateOutcome::Failed) ui.errors.push_back(WideToUtf8(report.text));
        return report.outcome;
    }

    // Both portal routes are set every time, but the up-to-date and announce tests require that
    // only the version route was requested.
    void Publish(const std::string& version, const std::string& fileUrl) {
        Server().SetRoute("/Kovix/kovixpfx/version", Route::Ok(version));
        Server().SetRoute("/Kovix/kovixpfx/YeltFileUrl", Route::Ok(fileUrl));
    }
    // What the file-address route answers; the signed tests append ".sig" to it for the signature
    // address.
    std::string FileUrl() const { return Server().BaseUrl() + "/files/kovixpc"; }

    // The messages of the log lines, after "[time] LEVEL - ".
    std::vector<std::string> LogMessages() const { return ReadLogEntries(home.LogPath()); }
    std::string WaitForStart() const {
        // Polls at most 500 times at 10 ms, about five seconds, then reads the probe either way,
        // so a program that never started fails the comparison.
        for (int i = 0; i < 500 && !FileExists(probeOut); ++i) std::this_thread::sleep_for(10ms);
        return ReadFile(probeOut);
    }
    bool ProgramUntouched() const {
        // Untouched means the old script is still in place and no backup was made.
        return ReadFile(executable) == kOldProgram && !FileExists(backup);
    }

    TempHome home;
    Shown ui;
    TempDir root;
    const std::string executable = root / "app/kovixpc";
    const std::string download = root / "work/kovixpc.dl";
    const std::string backup = root / "work/kovixpc.tmp";
    const std::string probeOut = root / "started";
    // Set for the fixture's lifetime, so a program started by the update inherits the probe path.
    ScopedEnv probeEnv{"KOVIXPC_PROBE_OUT", probeOut};
    StartupUpdateOptions options;
};

TEST_F(StartupUpdateTest, UpToDateOrOlderChangesNothing) {
    // The same version, the same with a trailing ".0", an older one, the current one with its last
    // piece dropped, and an empty answer must all count as not newer.
    for (const std::string& version : {kProductVersion, kProductVersion + ".0", std::string("1.0"),
                                       kProductVersion.substr(0, kProductVersion.rfind('.')), std::string("")}) {
        SCOPED_TRACE(version);
        Publish(version, FileUrl());
        EXPECT_EQ(Run(options), StartupUpdateOutcome::UpToDate);
    }
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_TRUE(ProgramUntouched());
    // Any request beyond the version route would mean the update went on to fetch the file address
    // or the file.
    for (const auto& request : Server().Requests()) EXPECT_EQ(request.target, "/Kovix/kovixpfx/version");
    const std::vector<std::string> messages = LogMessages();
    ASSERT_FALSE(messages.empty());
    // One product-version line per run and nothing else, so no path logged an update step.
    for (const std::string& message : messages) EXPECT_EQ(message, "INFO - 產品版本號 : " + kProductVersion);
}

TEST_F(StartupUpdateTest, ANewerVersionIsDownloadedSwappedInAndStarted) {
    Publish("99.0.0.1", FileUrl());
    Server().SetRoute("/files/kovixpc", Route::FromFile(root / "new-version"));
    // A leftover partial download must be replaced by the new file, and the download name is gone
    // once the swap is done.
    WriteFile(download, "a partial download from an earlier attempt");

    EXPECT_EQ(Run(options), StartupUpdateOutcome::Updated);

    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(WaitForStart(), "started\n");
    EXPECT_EQ(ReadFile(executable), kNewProgram);
    // The old program survives as the backup until a later start removes it.
    EXPECT_EQ(ReadFile(backup), kOldProgram);
    EXPECT_FALSE(FileExists(download));
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                                 "INFO - 產品版本號 : " + kProductVersion,
                                 "INFO - === 發現新版本, 開始更新 ===",
                                 "INFO - 伺服器版本: 99.0.0.1 ,目前版本: " + kProductVersion,
                                 "INFO - 新版本檔案下載成功",
                                 "INFO - update success",
                             }));

    // The next start, now up to date, removes the previous program.
    Publish(kProductVersion, FileUrl());
    // An up-to-date start is also where the previous program's backup is deleted.
    EXPECT_EQ(Run(options), StartupUpdateOutcome::UpToDate);
    EXPECT_FALSE(FileExists(backup));
    EXPECT_EQ(ReadFile(executable), kNewProgram);
}

TEST_F(StartupUpdateTest, AnnounceOnlyNamesTheNewerVersionAndChangesNothing) {
    // Announce mode must report the newer version without downloading, swapping or deleting
    // anything.
    options.mode = UpdateMode::AnnounceOnly;
    Server().SetRoute("/files/kovixpc", Route::FromFile(root / "new-version"));
    // Files of these names in the current folder are the user's, not leftovers of an update.
    WriteFile(download, "the user's file");
    WriteFile(backup, "the user's other file");

    Publish("99.0.0.1", FileUrl());
    EXPECT_EQ(Run(options), StartupUpdateOutcome::Announced);

    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(ui.boxes, std::vector<std::string>{"已有新版本 99.0.0.1，請下載並安裝新版的 kovixpc 套件。"});
    EXPECT_EQ(ReadFile(executable), kOldProgram);
    EXPECT_EQ(ReadFile(download), "the user's file");
    EXPECT_EQ(ReadFile(backup), "the user's other file");
    // No file-address or file request, so announcing never downloads.
    for (const auto& request : Server().Requests()) EXPECT_EQ(request.target, "/Kovix/kovixpfx/version");
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                                 "INFO - 產品版本號 : " + kProductVersion,
                                 "INFO - 發現新版本: 99.0.0.1 ,目前版本: " + kProductVersion + ", 請安裝新版套件",
                             }));

    // The same or an older version: nothing is shown.
    ui.boxes.clear();
    // No box for the same, an older or an empty version.
    for (const std::string& version : {kProductVersion, std::string("1.0"), std::string("")}) {
        SCOPED_TRACE(version);
        Publish(version, FileUrl());
        EXPECT_EQ(Run(options), StartupUpdateOutcome::UpToDate);
    }
    EXPECT_TRUE(ui.boxes.empty());
    // Nothing was started in any of the announce runs.
    EXPECT_FALSE(FileExists(probeOut));
}

TEST_F(StartupUpdateTest, FailuresAreShownAndLeaveTheProgramInPlace) {
    const std::string current = kProductVersion;
    const std::string failedDownload = "發生錯誤: 新版本檔案下載失敗, 目前版本: " + current + ", 錯誤訊息: ";
    struct Case {
        std::string name;
        std::string version;
        std::string fileUrl;
        Route file;
        std::string shown;
    };
    // The first two texts are the what() messages of std::stoi's exceptions: a non-numeric piece,
    // and a piece of 2147483648, one past the largest 32-bit int. Both fail before any download.
    // The cut-short route promises 200000 bytes but sends only 100000.
    const Case cases[] = {
        {"html error page as version", "<html><body>Service Unavailable</body></html>", FileUrl(),
         Route::Ok("program"), "發生非預期錯誤: invalid stoi argument"},
        {"version piece too large", "1.0.2147483648", FileUrl(), Route::Ok("program"),
         "發生非預期錯誤: stoi argument out of range"},
        {"download cut halfway", "99.0", FileUrl(), Route::CutShort(std::string(200000, 'P'), 100000),
         failedDownload + "Failed to read URL: " + FileUrl()},
        {"download is an error page", "99.0", FileUrl(), Route::Answer(404, "<html>Not Found</html>"),
         failedDownload + "HTTP status 404"},
        {"empty download", "99.0", FileUrl(), Route::Ok(""), failedDownload + "The downloaded file is empty(0KB)"},
        {"download address with a line break", "99.0", FileUrl() + "\n", Route::Ok("program"),
         failedDownload + "Failed to open URL: " + FileUrl() + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.errors.clear();
        Publish(c.version, c.fileUrl);
        Server().SetRoute("/files/kovixpc", c.file);
        EXPECT_EQ(Run(options), StartupUpdateOutcome::Failed);
        // Exactly one error per run, whatever the cause.
        ASSERT_EQ(ui.errors.size(), 1u);
        EXPECT_EQ(ui.errors[0], c.shown);
        // The shown text must also be logged at ERROR level, with its line feeds stored as CR LF
        // and the line ended by CR LF.
        EXPECT_NE(ReadFile(home.LogPath()).find("ERROR - " + WithCrLf(c.shown) + "\r\n"), std::string::npos);
        EXPECT_TRUE(ProgramUntouched());
    }
    EXPECT_FALSE(FileExists(probeOut));
}

TEST_F(StartupUpdateTest, AnUnreachablePortalTouchesNoFile) {
    // Nothing listens on this port, so fetching the version fails to connect.
    options.portalBase = Utf8ToWide("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/Kovix");
    WriteFile(backup, "previous program");
    EXPECT_EQ(Run(options), StartupUpdateOutcome::Failed);
    ASSERT_EQ(ui.errors.size(), 1u);
    // The version address is the portal base with "/kovixpfx/version" appended.
    EXPECT_EQ(ui.errors[0], "發生非預期錯誤: Failed to open URL: " + WideToUtf8(options.portalBase) +
                                "/kovixpfx/version");
    // A failed version fetch leaves even a previous program's backup in place, unlike an
    // up-to-date start, which deletes it.
    EXPECT_EQ(ReadFile(backup), "previous program");
    EXPECT_EQ(ReadFile(executable), kOldProgram);
}

TEST_F(StartupUpdateTest, APreviousProgramThatCannotBeRemoved) {
    Publish(kProductVersion, FileUrl());
    // A non-empty directory under the backup name cannot be deleted as a file, so every retry
    // fails.
    std::filesystem::create_directories(backup + "/held");
    EXPECT_EQ(Run(options), StartupUpdateOutcome::Failed);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0], "發生錯誤: 嘗試刪除失敗(3/3): " + backup);
}

// A program that answers --version as a release build does, and otherwise
// proves that it was started.
std::string ProgramReporting(const std::string& version) {
    // Prints the given version and exits 0 on --version; any other start writes the probe.
    return "#!/bin/sh\nif [ \"$1\" = --version ]; then echo '" + version + "'; exit 0; fi\n" + kProveStarted;
}

class SignedStartupUpdateTest : public StartupUpdateTest {
protected:
    void SetUp() override {
        StartupUpdateTest::SetUp();
        // With a key set, an update is verified before the swap; versionRunLimit bounds how long
        // the new program may take to answer --version.
        options.updatePublicKey = key.publicPem;
        options.versionRunLimit = 300ms;
        Publish(kAnnounced, FileUrl());
    }
    std::string SignatureUrl() const { return FileUrl() + ".sig"; }

    // Declared before newProgram, whose initialiser uses it.
    const std::string kAnnounced = "99.0.0.1";
    const std::string newProgram = ProgramReporting(kAnnounced);
    SigningKey key;
};

TEST_F(SignedStartupUpdateTest, AValidlySignedUpdateIsSwappedInAndStarted) {
    // As large as a real client, far beyond the limit for PFX and store files.
    const std::string newProgram = this->newProgram + "# " + std::string(4 << 20, 'x') + "\n";
    Server().SetRoute("/files/kovixpc", Route::Ok(newProgram));
    Server().SetRoute("/files/kovixpc.sig", Route::Ok(key.Sign(newProgram)));

    EXPECT_EQ(Run(options), StartupUpdateOutcome::Updated);

    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(WaitForStart(), "started\n");
    EXPECT_EQ(ReadFile(executable), newProgram);
    EXPECT_EQ(ReadFile(backup), kOldProgram);
    EXPECT_FALSE(FileExists(download));
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                                 "INFO - 產品版本號 : " + kProductVersion,
                                 "INFO - === 發現新版本, 開始更新 ===",
                                 "INFO - 伺服器版本: 99.0.0.1 ,目前版本: " + kProductVersion,
                                 "INFO - 新版本檔案下載成功",
                                 "INFO - 新版本檔案驗證成功",
                                 "INFO - update success",
                             }));
    std::vector<std::string> targets;
    for (const auto& request : Server().Requests()) targets.push_back(request.target);
    // The signature is fetched only after the program file has been downloaded.
    EXPECT_EQ(targets, (std::vector<std::string>{"/Kovix/kovixpfx/version", "/Kovix/kovixpfx/YeltFileUrl",
                                                 "/files/kovixpc", "/files/kovixpc.sig"}));
}

TEST_F(SignedStartupUpdateTest, AnythingElseIsRefusedAndLeavesTheProgramAsItWas) {
    const SigningKey otherKey;
    const std::string signature = key.Sign(newProgram);
    std::string oneByteChanged = newProgram;
    // Flips the lowest bit of the middle byte, so the length stays the same but the content
    // differs.
    oneByteChanged[oneByteChanged.size() / 2] ^= 0x01;
    const std::string otherVersion = ProgramReporting("98.0.0.1");
    // Reports the right version but exits with status 1.
    const std::string failsOnVersion = "#!/bin/sh\necho '99.0.0.1'; exit 1\n";
    // Leaves a process of its own behind, which goes with it.
    const std::string hangs = "#!/bin/sh\nsleep 60 &\nsleep 60\n";
    const std::string reason = "發生錯誤: 新版本檔案無法驗證, 未更新, 目前版本: " + kProductVersion + ", 錯誤訊息: ";
    struct Case {
        std::string name;
        std::string file;
        Route sig;
        std::string why;
    };
    // A 500 answer is refused even though its body is a valid signature, so the status is checked
    // before the body is used. "\r\n" counts as empty. 5000 bytes exceeds the 4096-byte limit on
    // the signature response.
    const Case cases[] = {
        {"no signature", newProgram, Route::Answer(404, "<html>Not Found</html>"),
         "no signature at " + SignatureUrl() + ": HTTP status 404"},
        {"a valid signature on an error page", newProgram, Route::Answer(500, signature),
         "no signature at " + SignatureUrl() + ": HTTP status 500"},
        {"empty signature", newProgram, Route::Ok(""), "the signature is empty"},
        {"a blank line", newProgram, Route::Ok("\r\n"), "the signature is empty"},
        {"text that is not base64", newProgram, Route::Ok("this is no signature\n"),
         "the signature is not one line of base64 text"},
        {"the signature over two lines", newProgram, Route::Ok(signature.substr(0, 40) + "\n" + signature.substr(40)),
         "the signature is not one line of base64 text"},
        {"base64 of 63 bytes", newProgram, Route::Ok(Base64Encode(std::vector<unsigned char>(63, 7))),
         "the signature is 63 bytes, not 64"},
        {"base64 of 65 bytes", newProgram, Route::Ok(Base64Encode(std::vector<unsigned char>(65, 7))),
         "the signature is 65 bytes, not 64"},
        {"a signature file far too long", newProgram, Route::Ok(std::string(5000, 'A')),
         "cannot fetch the signature: The response is larger than 4096 bytes: " + SignatureUrl()},
        {"signed by another key", newProgram, Route::Ok(otherKey.Sign(newProgram)),
         "the signature does not match the downloaded file"},
        {"the file with one byte changed", oneByteChanged, Route::Ok(signature),
         "the signature does not match the downloaded file"},
        {"the file cut short", newProgram.substr(0, newProgram.size() - 20), Route::Ok(signature),
         "the signature does not match the downloaded file"},
        {"a signed program of another version", otherVersion, Route::Ok(key.Sign(otherVersion)),
         "the new program reports version \"98.0.0.1\", the portal announced \"99.0.0.1\""},
        {"a signed program failing on --version", failsOnVersion, Route::Ok(key.Sign(failsOnVersion)),
         "the new program ended with status 1 on --version"},
        {"a signed program that hangs on --version", hangs, Route::Ok(key.Sign(hangs)),
         "the new program did not answer --version within 300 ms and was stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.errors.clear();
        Server().SetRoute("/files/kovixpc", Route::Ok(c.file));
        Server().SetRoute("/files/kovixpc.sig", c.sig);

        EXPECT_EQ(Run(options), StartupUpdateOutcome::Failed);

        ASSERT_EQ(ui.errors.size(), 1u);
        EXPECT_EQ(ui.errors[0], reason + c.why);
        EXPECT_NE(ReadFile(home.LogPath()).find("ERROR - " + WithCrLf(reason + c.why) + "\r\n"), std::string::npos);
        EXPECT_TRUE(ProgramUntouched());
        // A refused download is deleted, not left under the download name.
        EXPECT_FALSE(FileExists(download));
    }
    EXPECT_FALSE(FileExists(probeOut));
}

TEST_F(SignedStartupUpdateTest, AKeyThatIsNotAnEd25519PublicKeyRefusesEveryUpdate) {
    Server().SetRoute("/files/kovixpc", Route::Ok(newProgram));
    Server().SetRoute("/files/kovixpc.sig", Route::Ok(key.Sign(newProgram)));
    // An X25519 key, a P-256 key, the Ed25519 private key PEM and a hand-written PEM block must
    // all be rejected with the same message.
    const std::string keys[] = {
        SigningKey("x25519").publicPem,
        SigningKey("ec -pkeyopt ec_paramgen_curve:P-256").publicPem,
        ReadFile(key.privatePath),
        "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n",
    };
    for (const std::string& pem : keys) {
        SCOPED_TRACE(pem);
        ui.errors.clear();
        options.updatePublicKey = pem;
        EXPECT_EQ(Run(options), StartupUpdateOutcome::Failed);
        ASSERT_EQ(ui.errors.size(), 1u);
        EXPECT_EQ(ui.errors[0], "發生錯誤: 新版本檔案無法驗證, 未更新, 目前版本: " + kProductVersion +
                                    ", 錯誤訊息: the update key is not an Ed25519 public key");
        EXPECT_TRUE(ProgramUntouched());
        EXPECT_FALSE(FileExists(download));
    }
}

}  // namespace
