/*
 * Tests the certificate filter grammar and selection: SplitFilterText, MatchesFilter on hand-built
 * records, SelectCertificate at a fixed time, and store summaries and exports over certificates
 * added under a temporary home. Filters are "//"-separated alternatives, and any alternative that
 * matches accepts the record. SelectCertificate keeps the records that match and are valid at the
 * given time, then picks the newest notBefore, with ties going to the earlier record. The store
 * functions report failures as result codes with an empty value.
 */
#include <gtest/gtest.h>

#include "cert_fixtures.h"
#include "certificates/cert_filter.h"
#include "certificates/store_lookup.h"
#include "core/operation_result.h"
#include "infra/encodings.h"
#include "infra/openssl_support.h"

namespace {

using fixtures::CertOptions;
using fixtures::MakeCert;
using fixtures::MakePfx;
using fixtures::StandardCerts;
using fixtures::TempHome;

// Fixed subject, issuer and validity (2024 to 2099), with certHash derived from the CN so each
// record is distinct.
CertRecord Record(const std::string& cn, const std::string& serial = "00AB12") {
    return {{"cn", cn},
            {"subject", "C=TW,O=Org,OU=Unit,CN=" + cn},
            {"issuer", "C=TW,O=Root,OU=Unit,CN=CA"},
            {"serial", serial},
            {"notBefore", "20240101080000"},
            {"notAfter", "20990101080000"},
            {"certHash", "h-" + cn}};
}

TEST(SplitFilterText, KeepsInnerEmptyPieces) {
    using V = std::vector<std::string>;
    // Trailing empty pieces are dropped, while leading and inner empty pieces are kept.
    EXPECT_EQ(SplitFilterText("", "//"), V{});
    EXPECT_EQ(SplitFilterText("a//", "//"), V{"a"});
    EXPECT_EQ(SplitFilterText("//a", "//"), (V{"", "a"}));
    EXPECT_EQ(SplitFilterText("a////b", "//"), (V{"a", "", "b"}));
    EXPECT_EQ(SplitFilterText("a,,b,", ","), (V{"a", "", "b"}));
}

struct FilterCase {
    const char* filter;
    const char* cn;
    const char* serial;
    bool matches;
};

TEST(MatchesFilter, Grammar) {
    // Empty or separator-only filters match nothing. S_CN is a substring test. S_SN compares hex
    // regardless of case, surrounding spaces and leading zeros. Unknown or lower-case prefixes are
    // ignored.
    const FilterCase cases[] = {
        {"", "NAME", "AB12", false},
        {"//", "NAME", "AB12", false},
        {"////", "NAME", "AB12", false},  // both "//" removed: no terms
        {"S_CN=NAME", "MY NAME", "AB12", true},
        {"//S_CN=NAME//", "MY NAME", "AB12", true},
        {"S_CN=NAME", "OTHER", "AB12", false},
        {"S_CN=|$NAME", "NAME", "AB12", true},
        {"S_CN=NAME,I_O=Root", "NAME", "AB12", true},
        {"S_CN=NAME,I_O=Other", "NAME", "AB12", false},
        {"S_CN=A//S_CN=B", "B", "AB12", true},
        {"S_CN=A//S_CN=B", "C", "AB12", false},
        {"S_CN=A////S_CN=B", "C", "AB12", true},  // an empty alternative accepts all
        {"S_SN=00ab12", "X", "AB12", true},
        {"S_SN=00ab12", "X", "00AB12", true},
        {"S_SN=AB12", "X", "00AB12", true},
        {"S_SN= 0ab12 ", "X", "AB12", true},
        {"S_SN=AB13", "X", "AB12", false},
        {"S_SN=", "X", "0", true},
        {"S_CL=", "X", "AB12", true},
        {"S_CL=|$", "X", "AB12", true},
        {"S_CL=1", "X", "AB12", false},
        {"XYZ", "X", "AB12", true},
        {"S_O=Org", "X", "AB12", true},
        {"S_O=Org,OU=Unit", "X", "AB12", true},  // a value spans name entries
        {"I_OU=Unit", "X", "AB12", true},         // searches "=Unit"
        {"I_O=Nope", "X", "AB12", false},
        {"S_", "X", "AB12", true},                // too short: empty value
        {"s_cn=X", "X", "AB12", true},            // not a known prefix: ignored
    };
    for (const FilterCase& c : cases) {
        EXPECT_EQ(MatchesFilter(c.filter, Record(c.cn, c.serial)), c.matches) << c.filter << " / " << c.cn;
    }
}

TEST(SelectCertificate, ValidNowNewestFirstStoreOrderForTies) {
    auto a = Record("A");
    auto b = Record("B");
    b["notBefore"] = "20250101080000";
    auto c = Record("C");
    c["notBefore"] = "20250101080000";
    auto future = Record("F");
    future["notBefore"] = "20270101000000";
    auto expired = Record("E");
    expired["notAfter"] = "20250601000000";
    auto noEnd = Record("N");
    noEnd["notAfter"] = "";
    // In this now, A, B and C are valid. F has not started, E has ended, and N has no end time, so
    // those three are excluded.
    const std::string now = "20260101000000";

    // B and C tie on the newest notBefore, and B comes first in the list, so B wins. Listing C
    // before B makes C win.
    Result<CertRecord> chosen = SelectCertificate({a, future, b, c, expired, noEnd}, "S_CN=", now);
    EXPECT_EQ(chosen.outcome.code, 0);
    EXPECT_EQ(chosen.value["cn"], "B");
    chosen = SelectCertificate({a, c, b}, "S_CN=", now);
    EXPECT_EQ(chosen.outcome.code, 0);
    EXPECT_EQ(chosen.value["cn"], "C");
    // The filter leaves only A, so A is chosen even though it is older.
    chosen = SelectCertificate({a, b}, "S_CN=A", now);
    EXPECT_EQ(chosen.outcome.code, 0);
    EXPECT_EQ(chosen.value["cn"], "A");

    chosen = SelectCertificate({future, expired, noEnd}, "S_CN=", now);
    EXPECT_EQ(chosen.outcome.code, ResultCode::FilterNoMatch);
    EXPECT_EQ(chosen.outcome.message, Big5Text("比對憑證過濾條件失敗"));
    EXPECT_TRUE(chosen.value.empty());
    // An empty filter matches nothing even when valid records exist.
    EXPECT_EQ(SelectCertificate({a, b}, "", now).outcome.code, ResultCode::FilterNoMatch);
}

class StoreLookupTest : public ::testing::Test {
protected:
    TempHome home;
    const fixtures::CertSet& set = StandardCerts();
};

TEST_F(StoreLookupTest, EmptyStoreAndEmptyFilter) {
    Result<std::unique_ptr<CertSummary>> summary = GetStoreCertSummary(HomeStores(), "S_CN=Test");
    EXPECT_EQ(summary.outcome.code, ResultCode::FilterNoMatch);
    // A failed lookup leaves the summary pointer null.
    EXPECT_FALSE(summary.value);
    fixtures::AddPfxToUserStore(MakePfx(set.user, "p"), "p");
    summary = GetStoreCertSummary(HomeStores(), "");
    EXPECT_EQ(summary.outcome.code, ResultCode::FilterNoMatch);

    fixtures::WriteBytes(home.Path("file"), {1});
    ::setenv("XDG_DATA_HOME", home.Path("file").c_str(), 1);
    const Result<std::string> exported = ExportStoreCertBase64(HomeStores(), "S_CN=Test", "p");
    EXPECT_EQ(exported.value, "");
    EXPECT_EQ(exported.outcome.code, ResultCode::OpenMyStoreFailed);
}

TEST_F(StoreLookupTest, SummaryOfTheNewestValidMatch) {
    // At UTC+8, a notBefore of 250101000000Z shows as 20250101080000.
    const fixtures::ScopedTimeZone tz("CST-8");
    CertOptions older;
    older.serialHex = "2024";
    older.notBeforeText = "240101000000Z";
    older.notAfterText = "20990101000000Z";
    CertOptions newer = older;
    newer.serialHex = "2025";
    newer.notBeforeText = "250101000000Z";
    // Two certificates under the intermediate CA that differ only in serial and start date.
    for (const auto* options : {&older, &newer}) {
        fixtures::AddPfxToUserStore(MakePfx(MakeCert(*options, &set.intermediate), "p"), "p");
    }
    fixtures::AddPfxToUserStore(MakePfx(set.future, "p"), "p");
    fixtures::AddPfxToUserStore(MakePfx(set.expired, "p"), "p");

    const Result<std::unique_ptr<CertSummary>> summary =
        GetStoreCertSummary(HomeStores(), "//S_CN=Test User,I_O=Kovix Test CA//");
    ASSERT_EQ(summary.outcome.code, 0);
    EXPECT_EQ(summary.value->serial, "2025");
    EXPECT_EQ(summary.value->notBefore, "20250101080000");
    EXPECT_EQ(summary.value->notAfter, "20990101080000");
    EXPECT_EQ(summary.value->cn, "Test User");
}

TEST_F(StoreLookupTest, ExportRoundTripAndNonExportableKey) {
    fixtures::AddPfxToUserStore(MakePfx(set.user, "p", {&set.intermediate, &set.root}), "p");
    fixtures::AddPfxToUserStore(MakePfx(set.other, "p"), "p", /*exportable=*/false);

    const Result<std::string> text = ExportStoreCertBase64(HomeStores(), "S_CN=Test", "新");
    ASSERT_EQ(text.outcome.code, 0);
    ParsedPkcs12 parsed;
    // Round trip: the Base64 decodes to PKCS#12, which opens with the new password and holds the
    // user certificate.
    ASSERT_TRUE(ParsePkcs12(DecodePkcs12(Base64Decode(text.value).value).get(), "新", parsed));
    EXPECT_EQ(X509_cmp(parsed.cert.get(), set.user.X()), 0);

    const Result<std::string> refused = ExportStoreCertBase64(HomeStores(), "S_CN=Other", "p");
    EXPECT_EQ(refused.value, "");
    EXPECT_EQ(refused.outcome.code, ResultCode::KeyNotExportable);
    // A summary does not need the key, so a certificate whose key cannot be exported is still
    // summarised.
    const Result<std::unique_ptr<CertSummary>> summary = GetStoreCertSummary(HomeStores(), "S_CN=Other");
    EXPECT_EQ(summary.outcome.code, 0);
    EXPECT_EQ(summary.value->serial, "ABCDEF1234");
}

TEST_F(StoreLookupTest, ExportToFileCreatesFolders) {
    fixtures::AddPfxToUserStore(MakePfx(set.user, "p"), "p");
    OperationResult result;
    // The path is passed Big5-encoded, and its folders do not exist yet.
    const std::string path = Utf8ToBig5(home.Path("匯出/sub/u.pfx"));
    result = ExportStoreCertToFile(HomeStores(), "S_CN=Test", path, "q");
    ASSERT_EQ(result.code, 0);
    ParsedPkcs12 parsed;
    EXPECT_TRUE(ParsePkcs12(DecodePkcs12(fixtures::ReadBytes(home.Path("匯出/sub/u.pfx"))).get(), "q", parsed));

    // Using a directory as the file path fails to write.
    result = ExportStoreCertToFile(HomeStores(), "S_CN=Test", home.Dir(), "q");
    EXPECT_EQ(result.code, ResultCode::FileWriteFailed);
    result = ExportStoreCertToFile(HomeStores(), "S_CN=Nobody", home.Path("n.pfx"), "q");
    EXPECT_EQ(result.code, ResultCode::FilterNoMatch);
    // When nothing matches, no file is created.
    EXPECT_FALSE(fixtures::FileExists(home.Path("n.pfx")));
}

}  // namespace
