// The store's master key in a real Secret Service: kovixpc-store and
// kovixpc --bridge-stdio run under a private session bus with a test keyring
// (gnome-keyring-daemon, unlocked with a known password, keeping its files
// in the test's HOME), under a bus without one, and under no bus at all.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include "cert_fixtures.h"
#include "core/operation_result.h"
#include "infra/encodings.h"
#include "infra/openssl_support.h"

namespace {

using fixtures::MakePfx;
using fixtures::ReadBytes;
using fixtures::StandardCerts;
using fixtures::TestCert;
using fixtures::WriteBytes;

// Both programs come from the folder named by KOVIXPC_BIN_DIR rather than from PATH, so every
// script drives the binaries of this build.
const std::string kStore = KOVIXPC_BIN_DIR "/kovixpc-store";
const std::string kClient = KOVIXPC_BIN_DIR "/kovixpc";

// The three environments a script can run under. RunUnder runs None with plain bash and the other
// two inside dbus-run-session. Only TestKeyring also starts a keyring daemon.
enum class Bus {
    None,         // no session bus at all
    NoKeyring,    // a session bus on which no Secret Service runs
    TestKeyring,  // a session bus with an unlocked test keyring
};

// A build without the GTK side has no client to drive.
bool HaveClient() { return fixtures::FileExists(kClient); }

// The shell's command -v decides, with its output thrown away, so a zero status from std::system
// means the program was found. The name is pasted into the command unquoted, so it must be a bare
// program name.
bool OnPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs the shell commands (bash) in the test's HOME under the bus; their
// output is theirs to redirect. The keyring daemon runs in the foreground of
// the session and is ended with it.
int RunUnder(Bus bus, const TempHome& home, const std::string& commands) {
    // set -u stops the script at any unset variable. The cd puts every relative name the commands
    // use (user.pfx, list.out, out.pfx) inside the test's HOME.
    std::string script = "set -u\ncd '" + home.Path() + "'\n";
    // The daemon gets the password pw on standard input to unlock its keyring. The loop then asks
    // the bus up to 200 times, 0.05 s apart (about 10 s in all), whether org.freedesktop.secrets
    // has an owner, and only then do the commands run. If the name never appears, the loop just
    // ends and the commands run anyway. The EXIT trap kills and reaps the daemon so the session
    // can close.
    if (bus == Bus::TestKeyring) {
        script +=
            "export XDG_RUNTIME_DIR=\"$HOME/runtime\"; mkdir -p -m 0700 \"$XDG_RUNTIME_DIR\"\n"
            "printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >keyring.log 2>&1 &\n"
            "keyring=$!\n"
            "for i in $(seq 200); do\n"
            "  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \\\n"
            "    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break\n"
            "  sleep 0.05\n"
            "done\n"
            "trap 'kill $keyring; wait $keyring' EXIT\n";
    }
    // The commands go last, so their final status is what the script, and so RunUnder, ends with.
    script += commands + "\n";
    // The script goes into a file because dbus-run-session needs a program to run as its child.
    WriteFile(home.Path("script.sh"), script);
    const std::string run = bus == Bus::None ? "bash script.sh" : "dbus-run-session -- bash script.sh";
    // Standard error of the whole run is appended to script.err in HOME, which the assertions
    // print when a run fails.
    const int raw = std::system(("cd '" + home.Path() + "' && " + run + " 2>>script.err").c_str());
    // A run ended by a signal gives -1; otherwise the script's exit code is returned.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// A plain byte-subsequence search. An empty needle matches at the start, so it would count as
// found in every file.
bool Contains(const std::vector<unsigned char>& haystack, const std::vector<unsigned char>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The files below the folder that hold the bytes.
std::vector<std::string> FilesHolding(const std::string& folder, const std::vector<unsigned char>& needle) {
    std::vector<std::string> holding;
    // Every regular file under the folder is read whole, including the keyring's own files when
    // the folder is HOME. The callers compare the result with an empty list, so the order of the
    // paths does not matter.
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        if (item.is_regular_file() && Contains(ReadBytes(item.path().string()), needle)) {
            holding.push_back(item.path().string());
        }
    }
    return holding;
}

// The characters as raw bytes with no terminator, so a search finds the text exactly as a file
// would hold it.
std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The PFX's key equals the certificate's.
::testing::AssertionResult ExportedKeyOf(const std::string& pfxPath, const TestCert& cert) {
    // Each step returns its own failure message, so an EXPECT_TRUE on the result prints which step
    // went wrong. The password x is the one every export in these tests uses.
    if (!fixtures::FileExists(pfxPath)) return ::testing::AssertionFailure() << "no " << pfxPath;
    ParsedPkcs12 parsed;
    if (!ParsePkcs12(DecodePkcs12(ReadBytes(pfxPath)).get(), "x", parsed) || !parsed.key) {
        return ::testing::AssertionFailure() << pfxPath << " does not open";
    }
    // EVP_PKEY_eq returns 1 only for equal keys; 0 and negative results all count as another key.
    if (EVP_PKEY_eq(parsed.key.get(), cert.Key()) != 1) return ::testing::AssertionFailure() << "another key";
    return ::testing::AssertionSuccess();
}

// Each test gets a fresh TempHome, so the store, the log and the keyring files start empty. The
// user certificate comes from the shared standard set.
class KeyringStore : public ::testing::Test {
protected:
    TempHome home;
    const TestCert& user = StandardCerts().user;

    void SetUp() override {
        // GTEST_SKIP inside SetUp skips the test body, so a machine without these tools reports
        // skips instead of failures.
        for (const char* program : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
            if (!OnPath(program)) GTEST_SKIP() << program << " is not installed (scripts/install-deps)";
        }
        // The scripts import this file by its relative name user.pfx, with the password pw. It
        // carries the intermediate certificate along with the user's.
        WriteBytes(home.Path("user.pfx"), MakePfx(user, "pw", {&StandardCerts().intermediate}));
    }

    std::string MyFolder() const { return std::filesystem::canonical(home.StoreDir() + "/MY").string(); }
};

// secret-tool looks the master key up by the attribute store set to the real path of the MY
// folder. The key has to be stored under that attribute for the lookup to find it.
TEST_F(KeyringStore, TheMasterKeyIsInTheKeyringAndNoKeyBytesAreOnDisk) {
    // The looked-up secret is written outside HOME, so the scan of HOME below cannot find the
    // test's own copy.
    const TempDir outside;  // for what the test itself learns of the secret
    ASSERT_EQ(RunUnder(Bus::TestKeyring, home,
                       kStore + " import user.pfx --password pw >import.out && " + kStore + " list >list.out && " +
                           kStore + " export " + user.Sha1Hex() + " out.pfx --password x && " +
                           "secret-tool lookup store \"$(realpath " + home.StoreDir() + "/MY)\" >" + outside.Path() +
                           "/secret.out"),
              0)
        << ReadFile(home.Path("script.err"));
    const std::string list = ReadFile(home.Path("list.out"));
    EXPECT_NE(list.find("MY: 1 private key(s) encrypted, master key in the login keyring\n"), std::string::npos)
        << list;
    EXPECT_TRUE(ExportedKeyOf(home.Path("out.pfx"), user));
    EXPECT_FALSE(fixtures::FileExists(home.StoreDir() + "/MY/store.key"));

    const std::string secret = ReadFile(outside / "secret.out");
    // secret-tool prints the secret as Base64 text, and the decoded master key must be 32 bytes.
    const std::vector<unsigned char> master = Base64Decode(secret).value;
    ASSERT_EQ(master.size(), 32u) << secret;
    const std::vector<unsigned char> pkcs8 = user.KeyPkcs8Der();
    // The keyring's own file is in HOME too; it holds the key encrypted.
    for (const std::vector<unsigned char>& needle :
         {pkcs8, Bytes(Base64Encode(pkcs8)), master, Bytes(secret.substr(0, 43))}) {
        // Each needle must be absent from every file under HOME, the keyring's encrypted file
        // included.
        EXPECT_EQ(FilesHolding(home.Path(), needle), std::vector<std::string>{});
    }
}

// Each case is the same import, query, list and protect, once with no session bus and once with a
// bus but no Secret Service. Each case expects the fallback key file and a reason naming the
// missing piece.
TEST_F(KeyringStore, WithoutAKeyringTheKeyFileServesAndSaysSo) {
    struct Case {
        const char* name;
        Bus bus;
        const char* why;
    };
    if (!HaveClient()) GTEST_SKIP() << "no " << kClient << " in this build";
    for (const Case& c : {Case{"no session bus", Bus::None, "no D-Bus session bus"},
                          Case{"no Secret Service", Bus::NoKeyring, "no Secret Service is running"}}) {
        SCOPED_TRACE(c.name);
        // Removing .local drops the store data, and removing .kovixpc drops the log. Each case
        // therefore starts from nothing, and the log checks see only that case's lines.
        std::filesystem::remove_all(home.Path(".local"));
        std::filesystem::remove_all(home.Path(".kovixpc"));
        // Two bridge requests, one JSON object per line: an import of user.pfx with the password
        // pw, then a QueryIECert for the same subject with the export password x.
        WriteFile(home.Path("import.txt"),
                  nlohmann::json({{"method", "ImportIECertWithPfxFile"}, {"userPath", home.Path("user.pfx")},
                                  {"pfxMima", "pw"}})
                          .dump() +
                      "\n" +
                      nlohmann::json({{"method", "QueryIECert"}, {"certFilter", "S_CN=Test User"}, {"mima", "x"}})
                          .dump() +
                      "\n");
        // The && chain stops at the first failure. The echo then records that failing step's
        // status, which is protect's own only when the import and list both succeeded. The echo
        // makes the script end with 0 either way.
        ASSERT_EQ(RunUnder(c.bus, home,
                           kClient + " --bridge-stdio <import.txt >bridge.out && " + kStore + " list >list.out && " +
                               kStore + " protect >protect.out 2>protect.err; echo $? >protect.status"),
                  0)
            << ReadFile(home.Path("script.err"));
        std::istringstream replies(ReadFile(home.Path("bridge.out")));
        std::string line;
        // Only the first two replies are checked. If the bridge wrote fewer lines, fewer are
        // checked.
        for (int i = 0; i < 2 && std::getline(replies, line); ++i) {
            EXPECT_EQ(nlohmann::json::parse(line)["errorCode"], "0") << line;
        }
        const std::string keyFile = home.StoreDir() + "/MY/store.key";
        EXPECT_TRUE(fixtures::FileExists(keyFile));
        EXPECT_NE(ReadFile(home.Path("list.out")).find("master key in the file " + keyFile), std::string::npos);
        EXPECT_NE(ReadFile(home.LogPath())
                      .find("Certificate store MY: private keys are encrypted under the key file " + keyFile +
                            " (not the login keyring: " + c.why + ")."),
                  std::string::npos)
            << ReadFile(home.LogPath());
        // protect must fail with exit code 1 when it has no keyring to move the key into.
        EXPECT_EQ(ReadFile(home.Path("protect.status")), "1\n");
        EXPECT_NE(ReadFile(home.Path("protect.err")).find(c.why), std::string::npos);
        // The key file exists, yet no file in the store holds the user's key in plain PKCS#8.
        EXPECT_EQ(FilesHolding(home.StoreDir(), user.KeyPkcs8Der()), std::vector<std::string>{});
    }
}

TEST_F(KeyringStore, ProtectMovesTheKeyFileIntoTheKeyring) {
    // With no bus at all, the import falls back to the key file, whose raw bytes are kept to
    // compare with the keyring's copy later.
    ASSERT_EQ(RunUnder(Bus::None, home, kStore + " import user.pfx --password pw >/dev/null"), 0);
    const std::vector<unsigned char> master = ReadBytes(home.StoreDir() + "/MY/store.key");
    ASSERT_EQ(RunUnder(Bus::TestKeyring, home,
                       kStore + " protect >protect.out && " + kStore + " list >list.out && " + kStore + " export " +
                           user.Sha1Hex() + " out.pfx --password x && secret-tool lookup store \"$(realpath " +
                           home.StoreDir() + "/MY)\" >secret.out"),
              0)
        << ReadFile(home.Path("script.err"));
    EXPECT_NE(ReadFile(home.Path("protect.out")).find("MY: master key moved into the login keyring"),
              std::string::npos);
    EXPECT_FALSE(fixtures::FileExists(home.StoreDir() + "/MY/store.key"));
    // The keyring holds the key file's bytes in Base64, so decoding gives back exactly the moved
    // key.
    EXPECT_EQ(Base64Decode(ReadFile(home.Path("secret.out"))).value, master);
    EXPECT_TRUE(ExportedKeyOf(home.Path("out.pfx"), user));

    // The client says at its start where the keys are, before any key is used.
    if (!HaveClient()) return;
    // GetVersion uses no key, so any mention of the keys can only come from the client's start.
    WriteFile(home.Path("version.txt"), "{\"method\":\"GetVersion\"}\n");
    ASSERT_EQ(RunUnder(Bus::TestKeyring, home, kClient + " --bridge-stdio <version.txt >/dev/null"), 0);
    const std::vector<std::string> log = ReadLogEntries(home.LogPath());
    ASSERT_FALSE(log.empty());
    // The first log entry must be the statement of where the keys are, which places it before
    // anything the request itself logs.
    EXPECT_EQ(log.front(), "INFO - Certificate store MY: private keys are encrypted under a key held by the login keyring.");
}

// The store is copied to a second HOME whose keyring lacks the master key. Certificates must stay
// readable while any use of the private key fails.
TEST_F(KeyringStore, AStoreCopiedWithoutItsSecretListsSelectsAndSummarisesButDoesNotExport) {
    if (!HaveClient()) GTEST_SKIP() << "no " << kClient << " in this build";
    ASSERT_EQ(RunUnder(Bus::TestKeyring, home, kStore + " import user.pfx --password pw >/dev/null"), 0)
        << ReadFile(home.Path("script.err"));
    // Another account: another HOME with its own (empty) keyring.
    TempHome other;
    // Only the store's data folder is copied, not the keyring files, so the other HOME's keyring
    // never held this store's key.
    std::filesystem::create_directories(other.Path(".local/share"));
    std::filesystem::copy(home.Path(".local/share/kovixpc"), other.Path(".local/share/kovixpc"),
                          std::filesystem::copy_options::recursive);
    WriteFile(other.Path("requests.txt"),
              nlohmann::json({{"method", "GetIECertInfo"}, {"certFilter", "S_CN=Test User"}}).dump() + "\n" +
                  nlohmann::json({{"method", "QueryIECert"}, {"certFilter", "S_CN=Test User"}, {"mima", "x"}}).dump() +
                  "\n");
    // The steps are joined with ';' so each one runs even when an earlier one fails. The export's
    // status is kept in export.status for the check below.
    ASSERT_EQ(RunUnder(Bus::TestKeyring, other,
                       kStore + " list >list.out; " + kClient + " --bridge-stdio <requests.txt >bridge.out; " +
                           kStore + " export " + user.Sha1Hex() + " out.pfx --password x 2>export.err; " +
                           "echo $? >export.status"),
              0)
        << ReadFile(other.Path("script.err"));
    const std::string list = ReadFile(other.Path("list.out"));
    // The list line still carries the SHA-1 and the subject, so the certificate itself is read
    // without the master key.
    EXPECT_NE(list.find("MY\t" + user.Sha1Hex() + "\tC=TW,O=Kovix Test,CN=Test User\t"), std::string::npos) << list;
    EXPECT_NE(list.find("master key not available (the login keyring does not hold this store's key)"),
              std::string::npos)
        << list;

    std::istringstream replies(ReadFile(other.Path("bridge.out")));
    std::string info, exported;
    std::getline(replies, info);
    std::getline(replies, exported);
    EXPECT_EQ(nlohmann::json::parse(info)["errorCode"], "0") << info;
    EXPECT_FALSE(nlohmann::json::parse(info)["certInfo"].empty()) << info;
    // The query that needs the private key must fail with exactly this error code.
    EXPECT_EQ(nlohmann::json::parse(exported)["errorCode"], "1214108") << exported;
    EXPECT_NE(ReadFile(other.LogPath())
                  .find("The private key of " + user.Sha1Hex() +
                        " in MY cannot be unlocked: the login keyring does not hold this store's key."),
              std::string::npos);
    EXPECT_EQ(ReadFile(other.Path("export.status")), "1\n");
    // The failed export must not leave even a partial out.pfx behind.
    EXPECT_FALSE(fixtures::FileExists(other.Path("out.pfx")));
}

TEST_F(KeyringStore, AMigrationKilledAtAnyPointLosesNoKey) {
    // A store as written before keys were sealed, with a dozen keys.
    std::vector<TestCert> held;
    // Twelve certificates, serials 7000 to 7011, named Holder 0 to Holder 11 and signed by the
    // intermediate. Each is written straight into MY in the plain form.
    for (int i = 0; i < 12; ++i) {
        fixtures::CertOptions options;
        options.serialHex = std::to_string(7000 + i);
        options.subject = {{"C", "TW"}, {"O", "Kovix Test"}, {"CN", "Holder " + std::to_string(i)}};
        held.push_back(fixtures::MakeCert(options, &StandardCerts().intermediate));
        char name[32];
        // %08d of i + 1 gives /MY/00000001.cert up to /MY/00000012.cert.
        std::snprintf(name, sizeof name, "/MY/%08d.cert", i + 1);
        std::filesystem::create_directories(home.StoreDir() + "/MY");
        WriteFile(home.StoreDir() + name, fixtures::PlainStoreEntryText(held.back()));
    }
    WriteFile(home.Path("import.txt"), nlohmann::json({{"method", "ImportIECertWithPfxFile"},
                                                       {"userPath", home.Path("user.pfx")},
                                                       {"pfxMima", "pw"}})
                                               .dump() +
                                           "\n");
    // The seed goes into the trace, so a failure reports it and the same kill times can be
    // replayed by fixing it.
    std::random_device seedSource;
    const unsigned seed = seedSource();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Kill delays run from 0 to 150 ms.
    std::uniform_int_distribution<int> delayMs(0, 150);
    // Each round starts a change (the tool's import or the bridge's), kills it
    // after a random time, then exports every key.
    constexpr int kRounds = 8;
    std::string script;
    for (int round = 0; round < kRounds; ++round) {
        // Even rounds use the tool and odd rounds the bridge. A build without the client uses the
        // tool in every round.
        const std::string change = round % 2 == 0 || !HaveClient() ? kStore + " import user.pfx --password pw"
                                                  : kClient + " --bridge-stdio <import.txt";
        char delay[16];
        // "0.%03d" turns a delay in milliseconds into seconds for sleep: 7 gives 0.007 and 150
        // gives 0.150.
        std::snprintf(delay, sizeof delay, "0.%03d", delayMs(random));
        // kill -9 leaves the change no chance to clean up. wait reaps it, so the round's exports
        // only start once it is gone.
        script += change + " >/dev/null 2>&1 & pid=$!; sleep " + delay + "; kill -9 $pid; wait $pid\n";
        script += "mkdir round" + std::to_string(round) + "\n";
        for (const TestCert& cert : held) {
            // There is no set -e, so a failing export does not stop the script. It only leaves its
            // .pfx missing, which the loop below reports with the round number.
            script += kStore + " export " + cert.Sha1Hex() + " round" + std::to_string(round) + "/" + cert.Sha1Hex() +
                      ".pfx --password x >/dev/null\n";
        }
    }
    // Everything runs in one session with one keyring. protect and list at the end see the store
    // as the last killed change left it.
    script += kStore + " protect >protect.out\n" + kStore + " list >list.out\n";
    ASSERT_EQ(RunUnder(Bus::TestKeyring, home, script), 0) << ReadFile(home.Path("script.err"));

    for (int round = 0; round < kRounds; ++round) {
        for (const TestCert& cert : held) {
            EXPECT_TRUE(ExportedKeyOf(home.Path("round" + std::to_string(round) + "/" + cert.Sha1Hex() + ".pfx"), cert))
                << "round " << round;
        }
    }
    // Whether an import got through depends on the kills; the held keys are
    // all sealed by now either way.
    const std::string list = ReadFile(home.Path("list.out"));
    // rfind(text, 0) == 0 checks that list.out starts with the line. The count is 12 if no import
    // of user.pfx ever finished, and 13 if one did.
    EXPECT_TRUE(list.rfind("MY: 12 private key(s) encrypted, master key in the login keyring\n", 0) == 0 ||
                list.rfind("MY: 13 private key(s) encrypted, master key in the login keyring\n", 0) == 0)
        << list;
    for (const TestCert& cert : held) {
        // None of the twelve plain keys may remain readable anywhere in the store after the
        // migrations and protect.
        EXPECT_EQ(FilesHolding(home.StoreDir(), cert.KeyPkcs8Der()), std::vector<std::string>{});
    }
}

}  // namespace
