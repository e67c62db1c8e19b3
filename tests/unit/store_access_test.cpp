/*
 * Tests the certificate store layer over the stores of a temporary home. The covered behaviour is
 * how a certificate is classified as EE, CA or ROOT, and how a PFX import puts each certificate
 * once into the store of its kind. It also covers the result codes for wrong passwords, unreadable
 * files and stores that cannot be opened, the skipping of entries that cannot be decoded, and
 * export by SHA-1 hash back to PKCS#12. The StoreAccessTest fixture builds one PFX of the user
 * certificate with its intermediate and root, shared by the tests.
 */
#include <gtest/gtest.h>

#include "cert_fixtures.h"
#include "certificates/store_access.h"
#include "core/operation_result.h"
#include "infra/encodings.h"
#include "infra/openssl_support.h"

namespace {

using fixtures::BasicConstraints;
using fixtures::CertOptions;
using fixtures::MakeCert;
using fixtures::MakePfx;
using fixtures::PfxStyle;
using fixtures::StandardCerts;
using fixtures::TempHome;
using fixtures::TestCert;

// Hashes come in Enumerate order; comparing them with one-element vectors also proves that there
// are no duplicates.
std::vector<std::string> Hashes(const char* store) {
    std::vector<std::string> hashes;
    for (const auto& c : OpenCertStore(store)->Enumerate()) hashes.push_back(c.sha1Hex);
    return hashes;
}

std::string Upper(std::string text) {
    // The cast to unsigned char avoids passing a negative char to std::toupper, which is
    // undefined.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Self-issued turns a CA into ROOT but leaves an end entity EE, in both the current and the legacy
// constraint forms.
TEST(ClassifyCertificate, BothConstraintFormsAndSelfIssuedRoots) {
    const TestCert& issuer = StandardCerts().root;
    const std::tuple<BasicConstraints, bool, const char*> cases[] = {
        {BasicConstraints::None, false, "EE"},
        {BasicConstraints::EndEntity, false, "EE"},
        {BasicConstraints::Ca, false, "CA"},
        {BasicConstraints::Ca, true, "ROOT"},
        {BasicConstraints::EndEntity, true, "EE"},
        {BasicConstraints::LegacyEe, false, "EE"},
        {BasicConstraints::LegacyCa, false, "CA"},
        {BasicConstraints::LegacyCa, true, "ROOT"},
        {BasicConstraints::LegacyNone, true, "EE"},  // undecided becomes EE
    };
    for (const auto& [constraints, selfIssued, kind] : cases) {
        CertOptions options;
        options.constraints = constraints;
        // A null issuer makes the certificate self-issued.
        const TestCert cert = MakeCert(options, selfIssued ? nullptr : &issuer);
        EXPECT_EQ(ClassifyCertificate(cert.X()), kind) << static_cast<int>(constraints) << " " << selfIssued;
    }
}

class StoreAccessTest : public ::testing::Test {
protected:
    TempHome home;
    const fixtures::CertSet& set = StandardCerts();
    std::vector<unsigned char> chainPfx = MakePfx(set.user, "pass", {&set.intermediate, &set.root});

    bool Import(const std::vector<unsigned char>& pfx, const std::u16string& password, OperationResult& result) {
        result = ImportPfxToStore(HomeStores(), pfx.data(), pfx.size(), password);
        return result.Ok();
    }
};

TEST_F(StoreAccessTest, ImportPlacesEachCertificateByKindOnce) {
    OperationResult result;
    ASSERT_TRUE(Import(chainPfx, u"pass", result));
    EXPECT_EQ(result.code, 0);
    // The second import of the same PFX must succeed and add nothing.
    ASSERT_TRUE(Import(chainPfx, u"pass", result));
    EXPECT_EQ(Hashes("MY"), std::vector<std::string>{set.user.Sha1Hex()});
    EXPECT_EQ(Hashes("CA"), std::vector<std::string>{set.intermediate.Sha1Hex()});
    EXPECT_EQ(Hashes("ROOT"), std::vector<std::string>{set.root.Sha1Hex()});
    // An imported key is stored as exportable.
    EXPECT_EQ(OpenCertStore("MY")->FindBySha1(set.user.Sha1Hex())->key, KeyState::Exportable);
}

TEST_F(StoreAccessTest, LegacyEmptyAndNonAsciiPasswordsImport) {
    const std::pair<std::string, PfxStyle> cases[] = {
        {"", PfxStyle::Modern}, {"", PfxStyle::Legacy}, {"密碼", PfxStyle::Modern}, {"密碼", PfxStyle::Legacy}};
    for (const auto& [password, style] : cases) {
        const auto pfx = MakePfx(set.other, password, {&set.intermediate}, style);
        OperationResult result;
        // The same certificate is imported four times, so MY must still hold one.
        EXPECT_TRUE(Import(pfx, Utf8ToWide(password), result)) << password;
        EXPECT_EQ(result.code, 0);
    }
    EXPECT_EQ(Hashes("MY").size(), 1u);
}

TEST_F(StoreAccessTest, WrongPasswordAddsNothing) {
    OperationResult result;
    EXPECT_FALSE(Import(chainPfx, u"wrong", result));
    EXPECT_EQ(result.code, ResultCode::PfxWrongPassword);
    EXPECT_EQ(result.message, Big5Text("輸入PFX檔案密碼錯誤"));
    // Bytes that are no PFX at all get the same wrong-password code.
    EXPECT_FALSE(Import({1, 2, 3}, u"pass", result));
    EXPECT_EQ(result.code, ResultCode::PfxWrongPassword);
    EXPECT_TRUE(Hashes("MY").empty());
    EXPECT_TRUE(Hashes("CA").empty());
}

TEST_F(StoreAccessTest, StoreOpenFailuresHaveTheirOwnCodes) {
    OperationResult result;
    fixtures::WriteBytes(home.Path("blocked"), {1});
    ::setenv("XDG_DATA_HOME", home.Path("blocked").c_str(), 1);
    EXPECT_FALSE(Import(chainPfx, u"pass", result));
    EXPECT_EQ(result.code, ResultCode::OpenMyStoreFailed);

    ::setenv("XDG_DATA_HOME", home.Path("data").c_str(), 1);
    ASSERT_TRUE(OpenCertStore("MY"));
    // MY opens now, but a file in place of the CA store folder makes CA fail.
    fixtures::WriteBytes(home.Path("data/kovixpc/certstore/CA"), {1});
    EXPECT_FALSE(Import(chainPfx, u"pass", result));
    EXPECT_EQ(result.code, ResultCode::OpenCaStoreFailed);
    EXPECT_TRUE(Hashes("MY").empty());  // nothing added before the failure
}

TEST_F(StoreAccessTest, ImportFromFile) {
    fixtures::WriteBytes(home.Path("u.pfx"), chainPfx);
    // A directory given as the PFX path is a read failure like a missing file.
    const std::pair<std::string, int32_t> cases[] = {
        {home.Path("u.pfx"), 0},
        {home.Path("missing.pfx"), ResultCode::PfxReadFailed},
        {home.Dir(), ResultCode::PfxReadFailed},
    };
    for (const auto& [path, code] : cases) {
        EXPECT_EQ(ImportPfxFileToStore(HomeStores(), Utf8ToWide(path), u"pass").code, code) << path;
    }
    EXPECT_EQ(ImportPfxFileToStore(HomeStores(), Utf8ToWide(home.Path("u.pfx")), u"bad").code, ResultCode::PfxWrongPassword);
}

TEST_F(StoreAccessTest, EnumerateSkipsUndecodableCertificates) {
    fixtures::AddPfxToUserStore(chainPfx, "pass");
    // A hand-written file under an entry name, next to the imported user entry.
    fixtures::WriteBytes(home.StoreDir() + "/MY/00000009.cert",
                         {'K', 'O', 'V', 'I', 'X', 'P', 'C', '-', 'C', 'E', 'R', 'T', ' ', '1', '\n', 'k', 'e', 'y',
                          ':', ' ', 'n', 'o', 'n', 'e', '\n', 'c', 'e', 'r', 't', ':', ' ', 'A', 'A', 'E', 'C', '\n',
                          'e', 'n', 'd', '\n'});
    auto my = HomeStores().Open(u"MY");
    ASSERT_TRUE(my);
    const auto listed = my->Enumerate();
    ASSERT_EQ(listed.size(), 2u);
    CertRecord record;
    // Enumerate lists the entry, but turning it into a record fails with Exception.
    EXPECT_EQ(RecordFromStoreCertificate(listed[1], record), ResultCode::Exception);
    const auto records = EnumerateUserRecords(*my);
    // EnumerateUserRecords skips the entry that fails and keeps the user certificate.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(RecordField(records[0], "certHash"), set.user.Sha1Hex());
    // An unknown store name opens nothing.
    EXPECT_FALSE(HomeStores().Open(u"OTHER"));
}

TEST_F(StoreAccessTest, ExportByHashEitherCaseRoundTrips) {
    fixtures::AddPfxToUserStore(chainPfx, "pass");
    // The lowercase and the uppercase hash must find the same certificate.
    for (const std::string& hash : {set.user.Sha1Hex(), Upper(set.user.Sha1Hex())}) {
        const Result<Pkcs12Ptr> exported = ExportCertByHash(HomeStores(), hash, "匯出");
        EXPECT_EQ(exported.outcome.code, 0);
        std::vector<unsigned char> der;
        ASSERT_EQ(EncodePkcs12(exported.value.get(), der), 0);
        ParsedPkcs12 parsed;
        ASSERT_TRUE(ParsePkcs12(DecodePkcs12(der).get(), "匯出", parsed));
        EXPECT_EQ(X509_cmp(parsed.cert.get(), set.user.X()), 0);
        EXPECT_EQ(EVP_PKEY_eq(parsed.key.get(), set.user.Key()), 1);
    }
}

TEST_F(StoreAccessTest, ExportByHashCodes) {
    fixtures::AddPfxToUserStore(MakePfx(set.other, "p"), "p", /*exportable=*/false);
    fixtures::AddPfxToUserStore(chainPfx, "pass");
    // A certificate with no key at all, which also cannot be exported.
    OpenCertStore("MY")->AddNewer(set.expired.X(), nullptr, true, false);  // no key at all
    const std::pair<std::string, int32_t> cases[] = {
        {set.other.Sha1Hex(), ResultCode::KeyNotExportable},
        {set.expired.Sha1Hex(), ResultCode::KeyNotExportable},
        {set.root.Sha1Hex(), ResultCode::Exception},  // in ROOT, not MY
        {"", ResultCode::Exception},
    };
    for (const auto& [hash, code] : cases) {
        EXPECT_EQ(ExportCertByHash(HomeStores(), hash, "p").outcome.code, code) << hash;
    }
}

TEST(EncodePkcs12, NullObjectFails) {
    std::vector<unsigned char> der;
    EXPECT_EQ(EncodePkcs12(nullptr, der), ResultCode::Exception);
    EXPECT_TRUE(der.empty());
}

}  // namespace
