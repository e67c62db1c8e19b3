/*
 * Tests the certificate fingerprint helpers: CertFingerprint on a certificate, PfxFingerprint and
 * ComparePfxFingerprint on a PKCS#12 file written under a temporary home, and StoreFingerprint and
 * CompareStoreFingerprint on certificates added to the user store under that home. Fingerprints
 * are upper-case SHA-256 hex, and comparisons are exact and case-sensitive. Every failed
 * comparison, whatever its cause, reports the same code for its kind.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "cert_fixtures.h"
#include "certificates/cert_compare.h"
#include "certificates/cert_record.h"
#include "core/operation_result.h"
#include "infra/encodings.h"
#include "infra/openssl_support.h"

namespace {

using fixtures::MakePfx;
using fixtures::PfxStyle;
using fixtures::StandardCerts;
using fixtures::TempHome;

std::string Lower(std::string text) {
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

TEST(CertFingerprint, Sha256UpperCaseHex) {
    const std::string fingerprint = CertFingerprint(StandardCerts().user.X());
    EXPECT_EQ(fingerprint.size(), 64u);
    EXPECT_EQ(fingerprint.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    const auto der = StandardCerts().user.Der();
    // The fingerprint is the SHA-256 of the certificate's DER bytes, as 64 upper-case hex digits.
    EXPECT_EQ(Lower(fingerprint), LowerHex(ComputeDigest(der.data(), der.size(), "SHA256")));
}

class PfxCompareTest : public ::testing::Test {
protected:
    TempHome home;
    std::string path = home.Path("u.pfx");
    std::string fingerprint = StandardCerts().user.Fingerprint();
    void SetUp() override {
        // Each test starts with a legacy-style PFX of the user certificate, protected by the
        // fixture's password.
        fixtures::WriteBytes(path, MakePfx(StandardCerts().user, "密碼", {}, PfxStyle::Legacy));
    }
};

TEST_F(PfxCompareTest, FingerprintOfThePfxCertificate) {
    Result<std::string> result = PfxFingerprint(path, "密碼");
    EXPECT_EQ(result.value, fingerprint);
    EXPECT_EQ(result.outcome.code, 0);
    // A wrong password reads as a parse failure here.
    result = PfxFingerprint(path, "wrong");
    EXPECT_EQ(result.value, "");
    EXPECT_EQ(result.outcome.code, ResultCode::PfxParseFailed);
    result = PfxFingerprint(home.Path("missing"), "密碼");
    EXPECT_EQ(result.value, "");
    EXPECT_EQ(result.outcome.code, ResultCode::NoFile);
}

TEST_F(PfxCompareTest, ComparisonEndsInOneOfTwoCodes) {
    const std::tuple<std::string, std::string, std::string, bool> cases[] = {
        {path, "密碼", fingerprint, true},
        {path, "密碼", Lower(fingerprint), false},
        {path, "wrong", fingerprint, false},
        {home.Path("missing"), "密碼", fingerprint, false},
        {home.Path("missing"), "密碼", "", false},  // a failure never equals an empty hash
    };
    for (const auto& [file, password, hash, same] : cases) {
        const Result<bool> result = ComparePfxFingerprint(file, password, hash);
        EXPECT_EQ(result.value, same) << file << " " << hash;
        // Wrong password, missing file and case-only difference all give the same failure code,
        // with value false.
        EXPECT_EQ(result.outcome.code, same ? 0 : ResultCode::PfxCompareFailed);
    }
    // The failure message is compared in its Big5-encoded form.
    EXPECT_EQ(ComparePfxFingerprint(path, "wrong", fingerprint).outcome.message,
              Big5Text("比對 PFX 憑證失敗, 請檢查輸入密碼及檔案"));
}

TEST(StoreCompare, FingerprintOfTheStoredCertificateWhoseKeyCouldBeExported) {
    TempHome home;
    const auto& set = StandardCerts();
    fixtures::AddPfxToUserStore(MakePfx(set.user, "p", {&set.intermediate, &set.root}), "p");
    // The second certificate's private key cannot be exported.
    fixtures::AddPfxToUserStore(MakePfx(set.other, "p"), "p", /*exportable=*/false);

    Result<std::string> result = StoreFingerprint(HomeStores(), "S_CN=Test User");
    EXPECT_EQ(result.value, set.user.Fingerprint());
    EXPECT_EQ(result.outcome.code, 0);
    result = StoreFingerprint(HomeStores(), "S_CN=Other");
    EXPECT_EQ(result.value, "");
    // The certificate is present, but since its key cannot be exported no fingerprint is returned.
    EXPECT_EQ(result.outcome.code, ResultCode::KeyNotExportable);

    const std::tuple<std::string, std::string, bool> cases[] = {
        {"S_CN=Test User", set.user.Fingerprint(), true},
        {"S_CN=Test User", Lower(set.user.Fingerprint()), false},
        {"S_CN=Nobody", set.user.Fingerprint(), false},
        {"S_CN=Other", set.other.Fingerprint(), false},  // present, but its key cannot be exported
    };
    for (const auto& [filter, hash, same] : cases) {
        const Result<bool> compared = CompareStoreFingerprint(HomeStores(), filter, hash);
        EXPECT_EQ(compared.value, same) << filter;
        // Every non-match reports CertNotInStore, including a present certificate whose key is not
        // exportable.
        EXPECT_EQ(compared.outcome.code, same ? 0 : ResultCode::CertNotInStore);
    }
}

}  // namespace
