// Private keys at rest in the store: sealed under the store's master key,
// which lives in the login keyring (here the fake at that seam) or in the
// store's key file. The real Secret Service is exercised from outside in
// keyring_store_test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "cert_fixtures.h"
#include "certificates/store_access.h"
#include "certificates/store_lookup.h"
#include "infra/encodings.h"
#include "infra/logger.h"
#include "infra/openssl_support.h"
#include "store/cert_store.h"
#include "store/store_keyring.h"

namespace {

using fixtures::ReadBytes;
using fixtures::StandardCerts;
using fixtures::TempHome;
using fixtures::TestCert;

// The login keyring at its seam: items by store folder, and a switch for a
// keyring that cannot be reached.
class FakeKeyring final : public StoreKeyring {
public:
    // Master keys as the store saves them, keyed by the folder string it passes; the tests read
    // them back through Resolved(folder), so the store saves under the canonical folder path.
    std::map<std::string, WipedBytes> items;
    // When false, Find and Save both fail with the same problem text, which the store is expected
    // to repeat in its log line and in ProtectKeys reports.
    bool reachable = true;

    // Returns Unavailable only when unreachable and Missing when no item exists for the folder;
    // otherwise it copies the saved key into the out parameter.
    Lookup Find(const std::string& storeFolder, WipedBytes& key, std::string& problem) override {
        if (!reachable) {
            problem = "no Secret Service is running";
            return Lookup::Unavailable;
        }
        const auto item = items.find(storeFolder);
        if (item == items.end()) return Lookup::Missing;
        key = item->second;
        return Lookup::Found;
    }
    // The unnamed string argument is ignored, and a later Save for the same folder overwrites the
    // earlier key.
    bool Save(const std::string& storeFolder, const std::string&, const WipedBytes& key,
              std::string& problem) override {
        if (!reachable) {
            problem = "no Secret Service is running";
            return false;
        }
        items[storeFolder] = key;
        return true;
    }
};

// std::filesystem::canonical throws if the path does not exist, so the folder must already be
// there when this is called.
std::string Resolved(const std::string& path) { return std::filesystem::canonical(path).string(); }

bool Contains(const std::vector<unsigned char>& haystack, const std::vector<unsigned char>& needle) {
    // With an empty needle std::search returns the start of the haystack, so an empty pattern
    // counts as contained.
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Every file below the folder, with its bytes.
std::map<std::string, std::vector<unsigned char>> FilesUnder(const std::string& folder) {
    std::map<std::string, std::vector<unsigned char>> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        // Only regular files are read; the map is keyed by full path so a failed expectation names
        // the file.
        if (item.is_regular_file()) files[item.path().string()] = ReadBytes(item.path().string());
    }
    return files;
}

std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

class StoreKeyProtection : public ::testing::Test {
protected:
    TempHome home;
    FakeKeyring keyring;
    const TestCert& user = StandardCerts().user;
    const TestCert& other = StandardCerts().other;
    std::string myFolder;

    void SetUp() override {
        // Points the logger at this home's log file so Log() can read what the store wrote during
        // the test.
        LogInit(Utf8ToWide(home.LogPath()));
        ASSERT_TRUE(OpenCertStore("MY"));
        myFolder = home.StoreDir() + "/MY";
    }
    void TearDown() override {
        // Removes the fake so the next test starts with no keyring installed, in which case the
        // store keeps its master key in the key file.
        InstallStoreKeyring(nullptr);
        LogInit(u"");
    }

    // Entry(1) gives myFolder + "/00000001.cert"; the tests rely on the first certificate added
    // landing in entry 1 and the second in entry 2.
    std::string Entry(int number) const {
        char name[32];
        std::snprintf(name, sizeof name, "/%08d.cert", number);
        return myFolder + name;
    }

    // Exports through the store and checks the key that comes out.
    ExportOutcome ExportAndCheck(const TestCert& cert) {
        std::vector<unsigned char> der;
        // The export password u"x" must match the "x" used to parse the PKCS#12 below.
        const ExportOutcome outcome = OpenCertStore("MY")->ExportPkcs12(cert.Sha1Hex(), u"x", der);
        if (outcome == ExportOutcome::Ok) {
            ParsedPkcs12 parsed;
            EXPECT_TRUE(ParsePkcs12(DecodePkcs12(der).get(), "x", parsed));
            // EVP_PKEY_eq returns 1 only when the keys match, so a wrongly unsealed key fails here
            // even though the export itself succeeded.
            EXPECT_EQ(EVP_PKEY_eq(parsed.key.get(), cert.Key()), 1);
        }
        return outcome;
    }

    std::string Log() const { return ReadFile(home.LogPath()); }
};

// The key-file case runs first with no keyring installed; the keyring case installs the fake, so
// the master key goes there instead.
TEST_F(StoreKeyProtection, EntryFilesHoldNoKeyBytesWhereverTheMasterKeyLives) {
    struct Case {
        const char* name;
        bool keyring;
    };
    for (const Case& c : {Case{"key file", false}, Case{"keyring", true}}) {
        SCOPED_TRACE(c.name);
        // Each case works in its own temporary home, and every path below comes from caseHome, so
        // the first case's entry and key file cannot show up in the second.
        const TempHome caseHome;
        InstallStoreKeyring(c.keyring ? &keyring : nullptr);
        ASSERT_EQ(OpenCertStore("MY")->AddNewer(user.X(), user.Key(), true, false), AddOutcome::Added);
        const std::string folder = caseHome.StoreDir() + "/MY";
        const std::string keyFile = folder + "/store.key";

        // Both the raw PKCS#8 DER and its Base64 form are searched for, since entry files are text
        // and could hold the key either way.
        const std::vector<unsigned char> pkcs8 = user.KeyPkcs8Der();
        for (const auto& [path, bytes] : FilesUnder(caseHome.Path())) {
            EXPECT_FALSE(Contains(bytes, pkcs8)) << path;
            EXPECT_FALSE(Contains(bytes, Bytes(Base64Encode(pkcs8)))) << path;
            if (c.keyring) {
                // at() throws if the store did not save its master key under the canonical folder
                // path, which fails the case.
                const WipedBytes& master = keyring.items.at(Resolved(folder));
                EXPECT_FALSE(Contains(bytes, master.Bytes())) << path;
                EXPECT_FALSE(Contains(bytes, Bytes(Base64Encode(master.Bytes())))) << path;
            }
        }
        EXPECT_EQ(fixtures::FileExists(keyFile), !c.keyring);
        if (!c.keyring) {
            struct stat info {};
            ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
            // Masking with 07777 keeps the permission and special bits, so the key file must be
            // owner read and write and nothing else.
            EXPECT_EQ(info.st_mode & 07777, 0600u);
            // Exactly 32 bytes, the same length as the replacement key written in the tamper test.
            EXPECT_EQ(info.st_size, 32);
        }
        EXPECT_EQ(ExportAndCheck(user), ExportOutcome::Ok);
        // KeyProtection says where the master key lives, including the key file's full path in the
        // file case.
        EXPECT_NE(OpenCertStore("MY")->KeyProtection().find(c.keyring ? "master key in the login keyring"
                                                                      : "master key in the file " + keyFile),
                  std::string::npos);
        // Empties the fake so the next case starts with no saved master key.
        keyring.items.clear();
    }
}

TEST_F(StoreKeyProtection, TheLogSaysOncePerRunWhereTheKeysAreProtected) {
    InstallStoreKeyring(&keyring);
    // An unreachable keyring makes the store fall back to the key file and give the keyring's
    // problem as the reason in its log line.
    keyring.reachable = false;
    auto my = OpenCertStore("MY");
    // Two adds and an export all use the keys, yet the line below must be logged only once.
    my->AddNewer(user.X(), user.Key(), true, false);
    my->AddNewer(other.X(), other.Key(), true, false);
    ExportAndCheck(user);
    const std::string log = Log();
    const std::string line = "Certificate store MY: private keys are encrypted under the key file " + myFolder +
                             "/store.key (not the login keyring: no Secret Service is running).";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // The first and last occurrence of the prefix coincide, so together with the find above it
    // appears exactly once.
    EXPECT_EQ(log.find("Certificate store MY:"), log.rfind("Certificate store MY:")) << log;
}

TEST_F(StoreKeyProtection, ATamperedEntryIsRefusedNotOpened) {
    auto my = OpenCertStore("MY");
    my->AddNewer(user.X(), user.Key(), true, false);
    my->AddNewer(other.X(), other.Key(), true, false);
    const std::string userText = ReadFile(Entry(1));
    const std::string otherText = ReadFile(Entry(2));
    // Returns the whole "sealed-key: ..." line of an entry, without its newline.
    const auto sealedLine = [](const std::string& text) {
        const std::size_t at = text.find("sealed-key: ");
        return text.substr(at, text.find('\n', at) - at);
    };
    // Flips one bit of the sealed key at the given byte (negative: from the end).
    const auto flipped = [&](long at) {
        // 12 is the length of "sealed-key: ", so start is the first Base64 character of the value.
        const std::size_t start = userText.find("sealed-key: ") + 12;
        const std::size_t end = userText.find('\n', start);
        std::vector<unsigned char> sealed = Base64Decode(userText.substr(start, end - start)).value;
        // A negative position counts from the end: -1 gives sealed.size() - 1, the last byte; the
        // case names place the nonce at the front and the tag at the end.
        sealed[at >= 0 ? static_cast<std::size_t>(at) : sealed.size() + at] ^= 0x01;
        return userText.substr(0, start) + Base64Encode(sealed) + userText.substr(end);
    };
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"nonce", flipped(0)},
        {"ciphertext", flipped(20)},
        {"tag", flipped(-1)},
        {"key of another entry", [&] {
             std::string text = userText;
             return text.replace(text.find(sealedLine(userText)), sealedLine(userText).size(), sealedLine(otherText));
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites entry 1 in place; entry 2 is untouched and must still export.
        WriteFile(Entry(1), c.text);
        EXPECT_EQ(ExportAndCheck(user), ExportOutcome::KeyUnavailable);
        EXPECT_NE(Log().find("The private key of " + user.Sha1Hex() + " in MY cannot be unlocked"),
                  std::string::npos);
        EXPECT_EQ(ExportAndCheck(other), ExportOutcome::Ok);
    }
    // The same entry under another store's master key.
    WriteFile(Entry(1), userText);
    ASSERT_EQ(ExportAndCheck(user), ExportOutcome::Ok);
    // A key of the right length that is not the one the entry was sealed under.
    std::vector<unsigned char> wrongKey(32, 0x5A);
    fixtures::WriteBytes(myFolder + "/store.key", wrongKey);
    EXPECT_EQ(ExportAndCheck(user), ExportOutcome::KeyUnavailable);
}

TEST_F(StoreKeyProtection, AStoreWithoutItsMasterKeyListsSelectsAndSummarisesButKeepsItsKeys) {
    InstallStoreKeyring(&keyring);
    OpenCertStore("MY")->AddNewer(user.X(), user.Key(), true, false);
    keyring.items.clear();  // the store copied to where the keyring does not hold its key
    // Kept to prove that nothing below rewrites the sealed entry.
    const std::string before = ReadFile(Entry(1));

    auto my = OpenCertStore("MY");
    // Listing, lookup and summary need no private key, so they work without the master key.
    ASSERT_EQ(my->Enumerate().size(), 1u);
    EXPECT_TRUE(my->FindBySha1(user.Sha1Hex()));
    EXPECT_TRUE(GetStoreCertSummary(HomeStores(), "S_CN=Test User").Ok());

    // Through the store-access layer the locked key surfaces as KeyNotExportable, while the log
    // gives the reason.
    EXPECT_EQ(ExportCertByHash(HomeStores(), user.Sha1Hex(), "x").outcome.code, ResultCode::KeyNotExportable);
    EXPECT_NE(Log().find("The private key of " + user.Sha1Hex() +
                         " in MY cannot be unlocked: the login keyring does not hold this store's key."),
              std::string::npos)
        << Log();
    EXPECT_NE(my->KeyProtection().find("master key not available"), std::string::npos);

    // No new master key is made while a sealed key depends on the lost one,
    // and the held entry stays as it was.
    EXPECT_EQ(my->AddNewer(other.X(), other.Key(), true, false), AddOutcome::Failed);
    const auto pfx = fixtures::MakePfx(other, "pw");
    EXPECT_EQ(ImportPfxToStore(HomeStores(), pfx.data(), pfx.size(), u"pw").code, ResultCode::Exception)
        << "a key not stored is no success";
    // A certificate without a key needs no master key and is still added.
    EXPECT_EQ(my->AddNewer(other.X(), nullptr, true, false), AddOutcome::Added);
    std::string report;
    EXPECT_FALSE(my->ProtectKeys(report));
    EXPECT_EQ(ReadFile(Entry(1)), before);
    EXPECT_TRUE(keyring.items.empty());
}

TEST_F(StoreKeyProtection, APlainStoreIsSealedAtItsFirstChange) {
    InstallStoreKeyring(&keyring);
    // Entries in the plain, unsealed format; the false for other yields an entry that is marked
    // non-exportable once sealed, as checked below.
    WriteFile(Entry(1), fixtures::PlainStoreEntryText(user));
    WriteFile(Entry(2), fixtures::PlainStoreEntryText(other, false));
    const std::string plainUser = ReadFile(Entry(1));

    // Reading changes nothing.
    auto my = OpenCertStore("MY");
    EXPECT_EQ(my->Enumerate().size(), 2u);
    EXPECT_EQ(ExportAndCheck(user), ExportOutcome::Ok);
    EXPECT_EQ(ReadFile(Entry(1)), plainUser);
    // KeyProtection counts the unsealed keys: here 2, one per entry.
    EXPECT_NE(my->KeyProtection().find("2 private key(s) not yet encrypted"), std::string::npos);

    // Any change seals them.
    EXPECT_EQ(my->AddNewer(StandardCerts().root.X(), nullptr, true, false), AddOutcome::Added);
    for (int number : {1, 2}) {
        const std::string text = ReadFile(Entry(number));
        // rfind with position 0 is a prefix test: each sealed entry begins with the version-2
        // header line.
        EXPECT_EQ(text.rfind("KOVIXPC-CERT 2\n", 0), 0u) << text;
        EXPECT_EQ(text.find("pkcs8"), std::string::npos);
    }
    // The non-exportable mark survives sealing, so that key stays in the store but cannot be
    // exported.
    EXPECT_NE(ReadFile(Entry(2)).find("key: non-exportable"), std::string::npos);
    EXPECT_EQ(ExportAndCheck(user), ExportOutcome::Ok);
    EXPECT_EQ(ExportAndCheck(other), ExportOutcome::KeyUnavailable);
    // One master key serves the whole store, not one per entry.
    EXPECT_EQ(keyring.items.size(), 1u);
}

TEST_F(StoreKeyProtection, AMigrationThatCannotGetAKeyLeavesTheEntriesAsTheyWere) {
    WriteFile(Entry(1), fixtures::PlainStoreEntryText(user));
    const std::string plainUser = ReadFile(Entry(1));
    // A folder where the key file belongs: it can be neither read nor written.
    ASSERT_EQ(::mkdir((myFolder + "/store.key").c_str(), 0700), 0);
    auto my = OpenCertStore("MY");
    // A change that needs no key succeeds even though sealing cannot run, and the plain entry
    // stays byte for byte as it was.
    EXPECT_EQ(my->AddNewer(other.X(), nullptr, true, false), AddOutcome::Added);
    EXPECT_EQ(ReadFile(Entry(1)), plainUser);
    EXPECT_EQ(ExportAndCheck(user), ExportOutcome::Ok);
    // Storing a new key needs a master key, so this add fails.
    EXPECT_EQ(my->AddNewer(StandardCerts().expired.X(), StandardCerts().expired.Key(), true, false),
              AddOutcome::Failed);
}

TEST_F(StoreKeyProtection, ARenewedCertificateCarriesTheSealedKeyOver) {
    InstallStoreKeyring(&keyring);
    const auto key = fixtures::MakeKey();
    fixtures::CertOptions options;
    options.serialHex = "77";
    options.key = key;
    // -5 * 86400 seconds puts notBefore five days back; renewed, at -86400, is one day back, so it
    // is the newer certificate and replaces first, with the same key and serial.
    options.notBeforeOffset = -5 * 86400;
    const TestCert first = fixtures::MakeCert(options, &StandardCerts().intermediate);
    options.notBeforeOffset = -86400;
    const TestCert renewed = fixtures::MakeCert(options, &StandardCerts().intermediate);
    auto my = OpenCertStore("MY");
    ASSERT_EQ(my->AddNewer(first.X(), first.Key(), true, false), AddOutcome::Added);
    // No key is passed for the renewed certificate; the export below succeeds only if first's
    // sealed key was carried over.
    ASSERT_EQ(my->AddNewer(renewed.X(), nullptr, true, false), AddOutcome::Replaced);
    EXPECT_EQ(ExportAndCheck(renewed), ExportOutcome::Ok);
}

TEST_F(StoreKeyProtection, ProtectMovesTheKeyFileIntoTheKeyringOnceOneIsThere) {
    InstallStoreKeyring(&keyring);
    keyring.reachable = false;
    auto my = OpenCertStore("MY");
    my->AddNewer(user.X(), user.Key(), true, false);
    const std::string keyFile = myFolder + "/store.key";
    const std::vector<unsigned char> master = ReadBytes(keyFile);

    std::string report;
    // While the keyring is unreachable, ProtectKeys fails, reports the reason and leaves the key
    // file in place.
    EXPECT_FALSE(my->ProtectKeys(report));
    EXPECT_EQ(report, "the login keyring cannot take the master key: no Secret Service is running");
    EXPECT_TRUE(fixtures::FileExists(keyFile));

    keyring.reachable = true;
    // Once reachable, the same master key bytes move into the keyring and the key file is removed,
    // so entries sealed earlier still open.
    EXPECT_TRUE(my->ProtectKeys(report));
    EXPECT_EQ(report, "master key moved into the login keyring");
    EXPECT_FALSE(fixtures::FileExists(keyFile));
    EXPECT_EQ(keyring.items.at(Resolved(myFolder)).Bytes(), master);
    EXPECT_EQ(ExportAndCheck(user), ExportOutcome::Ok);
    // A second call has nothing to move and only reports where the key is.
    EXPECT_TRUE(my->ProtectKeys(report));
    EXPECT_EQ(report, "master key in the login keyring");

    // Stores with no keys have nothing to move.
    EXPECT_TRUE(OpenCertStore("CA")->ProtectKeys(report));
    EXPECT_EQ(report, "no private keys");
    EXPECT_EQ(OpenCertStore("CA")->KeyProtection(), "") << "kovixpc-store list prints nothing for it";
}

}  // namespace
