#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cert_fixtures.h"
#include "infra/openssl_support.h"
#include "store/cert_store.h"
#include "store/store_entry.h"

namespace {

using fixtures::CertOptions;
using fixtures::MakeCert;
using fixtures::ReadBytes;
using fixtures::StandardCerts;
using fixtures::TempHome;
using fixtures::TestCert;
using fixtures::WriteBytes;

std::vector<std::string> Hashes(CertStore& store) {
    std::vector<std::string> hashes;
    for (const auto& c : store.Enumerate()) hashes.push_back(c.sha1Hex);
    return hashes;
}

mode_t Mode(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class CertStoreTest : public ::testing::Test {
protected:
    TempHome home;
    std::unique_ptr<CertStore> my = OpenCertStore("MY");
    const TestCert& user = StandardCerts().user;
    const TestCert& other = StandardCerts().other;
};

TEST_F(CertStoreTest, OpensOnlyTheThreeStoresUnderXdgDataHome) {
    ASSERT_TRUE(my);
    EXPECT_TRUE(OpenCertStore("CA"));
    EXPECT_TRUE(OpenCertStore("ROOT"));
    EXPECT_FALSE(OpenCertStore("my"));
    EXPECT_FALSE(OpenCertStore("../MY"));
    EXPECT_EQ(CertStoreRootPath(), home.StoreDir());
    EXPECT_EQ(Mode(home.StoreDir()), 0700u);
    EXPECT_EQ(Mode(home.StoreDir() + "/MY"), 0700u);

    ::unsetenv("XDG_DATA_HOME");  // read at each open
    EXPECT_EQ(CertStoreRootPath(), home.Dir() + "/.local/share/kovixpc/certstore");
    ::setenv("XDG_DATA_HOME", "relative/path", 1);
    EXPECT_EQ(CertStoreRootPath(), home.Dir() + "/.local/share/kovixpc/certstore");
}

TEST_F(CertStoreTest, KeepsAddOrderAcrossReopenAndFindsBySha1) {
    EXPECT_EQ(my->AddNewer(other.X(), nullptr, true, false), AddOutcome::Added);
    EXPECT_EQ(my->AddNewer(user.X(), user.Key(), true, false), AddOutcome::Added);
    auto reopened = OpenCertStore("MY");
    EXPECT_EQ(Hashes(*reopened), (std::vector<std::string>{other.Sha1Hex(), user.Sha1Hex()}));

    std::string upper = user.Sha1Hex();
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    const auto found = reopened->FindBySha1(upper);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->der, user.Der());
    EXPECT_EQ(found->key, KeyState::Exportable);
    EXPECT_FALSE(reopened->FindBySha1("00"));

    EXPECT_EQ(Mode(home.StoreDir() + "/MY/00000001.cert"), 0600u);
}

TEST_F(CertStoreTest, AddNewerReplacesOnlyWithLaterNotBefore) {
    CertOptions older;
    older.serialHex = "77";
    older.notBeforeOffset = -100L * 86400;
    CertOptions newer = older;
    newer.notBeforeOffset = -10L * 86400;
    const TestCert oldCert = MakeCert(older, &StandardCerts().intermediate);
    const TestCert newCert = MakeCert(newer, &StandardCerts().intermediate);

    EXPECT_EQ(my->AddNewer(other.X(), nullptr, true, false), AddOutcome::Added);
    EXPECT_EQ(my->AddNewer(oldCert.X(), oldCert.Key(), true, false), AddOutcome::Added);
    EXPECT_EQ(my->AddNewer(user.X(), nullptr, true, false), AddOutcome::Added);
    EXPECT_EQ(my->AddNewer(newCert.X(), newCert.Key(), true, false), AddOutcome::Replaced);
    // Replaced in its place; the older one never comes back.
    EXPECT_EQ(Hashes(*my), (std::vector<std::string>{other.Sha1Hex(), newCert.Sha1Hex(), user.Sha1Hex()}));
    EXPECT_EQ(my->AddNewer(oldCert.X(), oldCert.Key(), true, false), AddOutcome::KeptExisting);
    EXPECT_EQ(my->AddNewer(newCert.X(), newCert.Key(), true, false), AddOutcome::KeptExisting);
    EXPECT_EQ(Hashes(*my).size(), 3u);
}

TEST_F(CertStoreTest, ARenewedCopyWithoutAKeyKeepsTheHeldKeyThatBelongsToIt) {
    CertOptions older;
    older.serialHex = "78";
    older.notBeforeOffset = -100L * 86400;
    older.key = fixtures::MakeKey();
    CertOptions renewed = older;
    renewed.notBeforeOffset = -10L * 86400;
    CertOptions rekeyed = renewed;
    rekeyed.notBeforeOffset = -5L * 86400;
    rekeyed.key = fixtures::MakeKey();
    const TestCert oldCert = MakeCert(older, &StandardCerts().intermediate);
    const TestCert renewedCert = MakeCert(renewed, &StandardCerts().intermediate);
    const TestCert rekeyedCert = MakeCert(rekeyed, &StandardCerts().intermediate);

    EXPECT_EQ(my->AddNewer(oldCert.X(), oldCert.Key(), false, false), AddOutcome::Added);
    EXPECT_EQ(my->AddNewer(renewedCert.X(), nullptr, true, false), AddOutcome::Replaced);
    EXPECT_EQ(my->FindBySha1(renewedCert.Sha1Hex())->key, KeyState::NotExportable) << "same key: kept";
    EXPECT_EQ(my->AddNewer(rekeyedCert.X(), nullptr, true, false), AddOutcome::Replaced);
    EXPECT_EQ(my->FindBySha1(rekeyedCert.Sha1Hex())->key, KeyState::None) << "another key is not attached";
}

TEST_F(CertStoreTest, KeyAttachesToTheSameCertificate) {
    EXPECT_EQ(my->AddNewer(user.X(), nullptr, true, false), AddOutcome::Added);
    EXPECT_EQ(my->FindBySha1(user.Sha1Hex())->key, KeyState::None);
    EXPECT_EQ(my->AddNewer(user.X(), user.Key(), false, false), AddOutcome::Replaced);
    EXPECT_EQ(my->FindBySha1(user.Sha1Hex())->key, KeyState::NotExportable);
    // A held key stays unless the import may overwrite it.
    EXPECT_EQ(my->AddNewer(user.X(), user.Key(), true, false), AddOutcome::KeptExisting);
    EXPECT_EQ(my->FindBySha1(user.Sha1Hex())->key, KeyState::NotExportable);
    EXPECT_EQ(my->AddNewer(user.X(), user.Key(), true, true), AddOutcome::Replaced);
    EXPECT_EQ(my->FindBySha1(user.Sha1Hex())->key, KeyState::Exportable);
    EXPECT_EQ(Hashes(*my).size(), 1u);
}

TEST_F(CertStoreTest, ExportNeedsAnExportableKey) {
    my->AddNewer(user.X(), user.Key(), true, false);
    my->AddNewer(other.X(), other.Key(), false, false);
    my->AddNewer(StandardCerts().expired.X(), nullptr, true, false);
    std::vector<unsigned char> der;
    ASSERT_EQ(my->ExportPkcs12(user.Sha1Hex(), u"密碼", der), ExportOutcome::Ok);
    Pkcs12Ptr p12 = DecodePkcs12(der);
    ParsedPkcs12 parsed;
    ASSERT_TRUE(ParsePkcs12(p12.get(), "密碼", parsed));
    EXPECT_EQ(X509_cmp(parsed.cert.get(), user.X()), 0);
    EXPECT_EQ(EVP_PKEY_eq(parsed.key.get(), user.Key()), 1);

    EXPECT_EQ(my->ExportPkcs12(user.Sha1Hex(), u"", der), ExportOutcome::Ok);
    EXPECT_TRUE(ParsePkcs12(DecodePkcs12(der).get(), "", parsed));

    EXPECT_EQ(my->ExportPkcs12(other.Sha1Hex(), u"p", der), ExportOutcome::KeyUnavailable);
    EXPECT_EQ(my->ExportPkcs12(StandardCerts().expired.Sha1Hex(), u"p", der), ExportOutcome::KeyUnavailable);
    EXPECT_EQ(my->ExportPkcs12("0000", u"p", der), ExportOutcome::Failed);
}

TEST_F(CertStoreTest, ForeignDamagedAndHalfWrittenFilesAreSkipped) {
    my->AddNewer(user.X(), user.Key(), true, false);
    const std::string folder = home.StoreDir() + "/MY/";
    const auto good = ReadBytes(folder + "00000001.cert");
    WriteBytes(folder + "00000002.cert", std::vector<unsigned char>(good.begin(), good.begin() + good.size() / 2));
    WriteBytes(folder + "00000003.cert", {'j', 'u', 'n', 'k'});
    WriteBytes(folder + "notes.txt", {'x'});
    WriteBytes(folder + ".00000004.cert.AbCdEf", good);  // a change that never finished
    ::mkdir((folder + "00000005.cert").c_str(), 0700);

    EXPECT_EQ(Hashes(*my), std::vector<std::string>{user.Sha1Hex()});
    // New entries never overwrite a file they could not read.
    EXPECT_EQ(my->AddNewer(other.X(), nullptr, true, false), AddOutcome::Added);
    EXPECT_TRUE(fixtures::FileExists(folder + "00000006.cert"));
    EXPECT_FALSE(fixtures::FileExists(folder + ".00000004.cert.AbCdEf"));
    EXPECT_EQ(Hashes(*my), (std::vector<std::string>{user.Sha1Hex(), other.Sha1Hex()}));
}

TEST_F(CertStoreTest, EntriesThatAreNotSmallRegularFilesAreSkippedUnread) {
    my->AddNewer(user.X(), user.Key(), true, false);
    const std::string folder = home.StoreDir() + "/MY/";
    // A valid entry made huge by a hole after it, a pipe, and a link to an endless source.
    WriteBytes(folder + "00000002.cert", ReadBytes(folder + "00000001.cert"));
    ASSERT_EQ(::truncate((folder + "00000002.cert").c_str(), 2LL << 30), 0);
    ASSERT_EQ(::mkfifo((folder + "00000003.cert").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (folder + "00000004.cert").c_str()), 0);

    EXPECT_EQ(Hashes(*my), std::vector<std::string>{user.Sha1Hex()});
    EXPECT_TRUE(my->FindBySha1(user.Sha1Hex()));
    EXPECT_EQ(my->AddNewer(other.X(), nullptr, true, false), AddOutcome::Added);
    EXPECT_TRUE(fixtures::FileExists(folder + "00000005.cert"));
}

TEST_F(CertStoreTest, EntryWithBadCertificateBytesIsListed) {
    // A well-formed entry whose certificate does not decode is the services'
    // business (they skip it); the store lists what it holds.
    WriteBytes(home.StoreDir() + "/MY/00000001.cert",
               std::vector<unsigned char>({'K', 'O', 'V', 'I', 'X', 'P', 'C', '-', 'C', 'E', 'R', 'T', ' ', '1', '\n',
                                           'k', 'e', 'y', ':', ' ', 'n', 'o', 'n', 'e', '\n', 'c', 'e', 'r', 't',
                                           ':', ' ', 'A', 'A', 'E', 'C', '\n', 'e', 'n', 'd', '\n'}));
    const auto listed = my->Enumerate();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].der, std::vector<unsigned char>({0, 1, 2}));
}

TEST_F(CertStoreTest, RemoveTakesOneCertificate) {
    my->AddNewer(user.X(), user.Key(), true, false);
    my->AddNewer(other.X(), nullptr, true, false);
    EXPECT_TRUE(my->Remove(user.Sha1Hex()));
    EXPECT_FALSE(my->Remove(user.Sha1Hex()));
    EXPECT_EQ(Hashes(*my), std::vector<std::string>{other.Sha1Hex()});
}

TEST_F(CertStoreTest, ConcurrentWritersLoseNothing) {
    // Each process takes the store's lock for its changes, so numbers handed
    // out for new entries never collide.
    const auto key = fixtures::MakeKey();
    std::vector<TestCert> certs;
    for (int i = 0; i < 40; ++i) {
        CertOptions options;
        options.serialHex = std::to_string(1000 + i);
        options.key = key;
        certs.push_back(MakeCert(options, nullptr));
    }
    std::vector<pid_t> children;
    for (int worker = 0; worker < 4; ++worker) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            auto store = OpenCertStore("MY");
            for (int i = worker; i < 40; i += 4) store->AddNewer(certs[i].X(), nullptr, true, false);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(Hashes(*my).size(), 40u);
}

TEST(StoreEntry, RoundTripsAndRefusesAnythingIncomplete) {
    StoreEntry entry;
    entry.certDer = {1, 2, 3, 4};
    entry.sealedKey = {9, 8, 7};
    entry.key = KeyState::NotExportable;
    const std::string text = EncodeStoreEntry(entry);
    const std::optional<StoreEntry> back = DecodeStoreEntry(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->certDer, entry.certDer);
    EXPECT_EQ(back->sealedKey, entry.sealedKey);
    EXPECT_TRUE(back->plainKey.Empty());
    EXPECT_EQ(back->key, KeyState::NotExportable);

    // An entry with a key but nothing sealed is never written.
    StoreEntry unsealed = entry;
    unsealed.sealedKey.clear();
    unsealed.plainKey = WipedBytes(entry.certDer.data(), entry.certDer.size());
    EXPECT_EQ(EncodeStoreEntry(unsealed), "");

    // Version 1 (plain PKCS #8) is still read, to be sealed at the next change.
    const std::optional<StoreEntry> plain = DecodeStoreEntry("KOVIXPC-CERT 1\nkey: exportable\ncert: AQID\npkcs8: CQgH\nend\n");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->plainKey.Bytes(), std::vector<unsigned char>({9, 8, 7}));
    EXPECT_TRUE(plain->sealedKey.empty());

    const std::string broken[] = {
        "",
        text.substr(0, text.size() - 4),                             // cut before "end"
        "KOVIXPC-CERT 3\nkey: none\ncert: AQID\nend\n",           // unknown version
        "KOVIXPC-CERT 1\nkey: maybe\ncert: AQID\nend\n",          // unknown key state
        "KOVIXPC-CERT 1\ncert: AQID\nend\n",                       // no key state
        "KOVIXPC-CERT 1\nkey: none\nend\n",                        // no certificate
        "KOVIXPC-CERT 1\nkey: none\ncert: AQI\nend\n",            // not base64
        "KOVIXPC-CERT 1\nkey: exportable\ncert: AQID\nend\n",     // key state without key
        "KOVIXPC-CERT 1\nkey: exportable\ncert: AQID\npkcs8: !!!!\nend\n",
        "KOVIXPC-CERT 1\nkey: exportable\ncert: AQID\nsealed-key: CQgH\nend\n",  // sealed key in version 1
        "KOVIXPC-CERT 2\nkey: exportable\ncert: AQID\npkcs8: CQgH\nend\n",       // plain key in version 2
        "KOVIXPC-CERT 2\nkey: exportable\ncert: AQID\nend\n",
    };
    for (const std::string& t : broken) EXPECT_FALSE(DecodeStoreEntry(t)) << t;
}

TEST(Pkcs12Import, OpensEveryCertificateWithTheKeyOnItsOwn) {
    const auto& set = StandardCerts();
    const auto pfx = fixtures::MakePfx(set.user, "密碼", {&set.intermediate, &set.root});
    std::vector<ImportedCertificate> imported;
    ASSERT_TRUE(OpenPkcs12ForImport(pfx.data(), pfx.size(), u"密碼", imported));
    ASSERT_EQ(imported.size(), 3u);
    EXPECT_EQ(X509_cmp(imported[0].cert.get(), set.user.X()), 0);
    EXPECT_TRUE(imported[0].key);
    EXPECT_FALSE(imported[1].key);
    EXPECT_FALSE(imported[2].key);
    EXPECT_FALSE(OpenPkcs12ForImport(pfx.data(), pfx.size(), u"wrong", imported));
    EXPECT_FALSE(OpenPkcs12ForImport(pfx.data(), pfx.size() / 2, u"密碼", imported));
}

}  // namespace
