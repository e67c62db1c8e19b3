/*
 * Tests how OpenSSL certificate data becomes CertRecord text: ASN.1 times as 14-digit local time,
 * names in comma form, serials as hex, plus the record, the summary JSON and ComputeDigest. Local
 * times depend on the zone, so each time case pins it with ScopedTimeZone. Certificates are built
 * by MakeCert with no issuer certificate.
 */
#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include "cert_fixtures.h"
#include "certificates/cert_record.h"
#include "infra/encodings.h"
#include "infra/openssl_support.h"

namespace {

using fixtures::CertOptions;
using fixtures::MakeCert;
using fixtures::ScopedTimeZone;

struct Asn1TimeFree {
    void operator()(ASN1_TIME* t) const { ASN1_TIME_free(t); }
};

// Sets the text and type directly, so malformed or wrongly typed values reach CertTimeText
// unchecked.
std::unique_ptr<ASN1_TIME, Asn1TimeFree> Time(int type, const std::string& text) {
    std::unique_ptr<ASN1_TIME, Asn1TimeFree> time(ASN1_TIME_new());
    ASN1_STRING_set(time.get(), text.data(), static_cast<int>(text.size()));
    time->type = type;
    return time;
}

struct TimeCase {
    const char* tz;
    int type;
    const char* text;
    const char* expected;
};

TEST(CertTimeText, ConvertsToLocalTimeWithTheYearRules) {
    // Two-digit years always map to 20xx. Fractions are dropped, offsets are ignored, and daylight
    // saving applies (12:00 UTC in July becomes 08:00). Years up to 1900, a wrong type, short text
    // or a non-digit all give an empty string.
    const TimeCase cases[] = {
        {"CST-8", V_ASN1_UTCTIME, "250301000000Z", "20250301080000"},
        {"UTC0", V_ASN1_UTCTIME, "250301000000Z", "20250301000000"},
        {"UTC0", V_ASN1_UTCTIME, "991231235959Z", "20991231235959"},  // no 1950-1999 window
        {"CST-8", V_ASN1_GENERALIZEDTIME, "20500101000000Z", "20500101080000"},
        {"UTC0", V_ASN1_GENERALIZEDTIME, "20240101000000.123Z", "20240101000000"},
        {"UTC0", V_ASN1_UTCTIME, "240101000000+0800", "20240101000000"},  // offset ignored
        {"EST5EDT,M3.2.0,M11.1.0", V_ASN1_UTCTIME, "240701120000Z", "20240701080000"},  // daylight saving
        {"UTC0", V_ASN1_GENERALIZEDTIME, "19000101000000Z", ""},
        {"UTC0", V_ASN1_GENERALIZEDTIME, "18991231000000Z", ""},
        {"UTC0", V_ASN1_PRINTABLESTRING, "250301000000Z", ""},
        {"UTC0", V_ASN1_UTCTIME, "2503", ""},
        {"UTC0", V_ASN1_UTCTIME, "25030100000xZ", ""},
    };
    for (const TimeCase& c : cases) {
        const ScopedTimeZone tz(c.tz);
        EXPECT_EQ(CertTimeText(Time(c.type, c.text).get()), c.expected) << c.tz << " " << c.text;
    }
}

TEST(NameLineText, TurnsOneLineFormIntoCommaForm) {
    CertOptions options;
    options.subject = {{"C", "TW"}, {"O", "A/B"}, {"CN", "X"}};
    const auto cert = MakeCert(options, nullptr);
    // OpenSSL 3 writes a "/" inside a value as "\/" in the one-line text;
    // that "/" becomes "," like every other.
    EXPECT_EQ(NameLineText(X509_get_subject_name(cert.X())), "C=TW,O=A\\,B,CN=X");

    X509_NAME* empty = X509_NAME_new();
    // An empty name gives an empty string.
    EXPECT_EQ(NameLineText(empty), "");
    X509_NAME_free(empty);
}

TEST(NameLineText, EscapesNonAsciiAndDropsEntriesBeyondTheBuffer) {
    CertOptions options;
    options.subject = {{"C", "TW"}, {"CN", "王"}};
    const auto cert = MakeCert(options, nullptr);
    // Each non-ASCII byte is written as \x with two upper-case hex digits. With an 8-byte limit
    // only "C=TW" fits, so the entry that would overflow is dropped whole.
    EXPECT_EQ(NameLineText(X509_get_subject_name(cert.X())), "C=TW,CN=\\xE7\\x8E\\x8B");
    EXPECT_EQ(NameLineText(X509_get_subject_name(cert.X()), 8), "C=TW");
}

TEST(CertRecord, FieldsOfACertificate) {
    const ScopedTimeZone tz("CST-8");
    CertOptions options;
    // With two CN entries, the cn field takes the first.
    options.subject = {{"C", "TW"}, {"CN", "First"}, {"CN", "Second"}};
    options.serialHex = "0ABC";
    options.notBeforeText = "250301000000Z";
    options.notAfterText = "20500101000000Z";
    const auto cert = MakeCert(options, nullptr);
    CertRecord record;
    EXPECT_EQ(BuildCertRecord(cert.X(), record), 0);
    // Exactly seven fields are filled, and a zero return means success.
    EXPECT_EQ(record.size(), 7u);
    EXPECT_EQ(record["cn"], "First");
    EXPECT_EQ(record["subject"], "C=TW,CN=First,CN=Second");
    // With no issuer certificate, the issuer name equals the subject.
    EXPECT_EQ(record["issuer"], "C=TW,CN=First,CN=Second");
    EXPECT_EQ(record["serial"], "0ABC");
    EXPECT_EQ(record["notBefore"], "20250301080000");
    EXPECT_EQ(record["notAfter"], "20500101080000");
    // certHash is the SHA-1 of the certificate as 40 hex digits.
    EXPECT_EQ(record["certHash"], cert.Sha1Hex());
    EXPECT_EQ(record["certHash"].size(), 40u);
    // A key the record lacks reads as empty.
    EXPECT_EQ(RecordField(record, "classLevel"), "");
}

TEST(CertRecord, CommonNameAbsentIsEmpty) {
    CertOptions options;
    options.subject = {{"C", "TW"}, {"O", "Org"}};
    const auto cert = MakeCert(options, nullptr);
    CertRecord record;
    BuildCertRecord(cert.X(), record);
    EXPECT_EQ(record["cn"], "");
}

TEST(SerialHexText, WholeBytesUpperCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"0", "0"}, {"FF", "FF"}, {"ABC", "0ABC"}, {"ABCDEF1234", "ABCDEF1234"}, {"-1A", "-1A"}};
    for (const auto& [hex, expected] : cases) {
        CertOptions options;
        options.serialHex = hex;
        const auto cert = MakeCert(options, nullptr);
        EXPECT_EQ(SerialHexText(X509_get0_serialNumber(cert.X())), expected) << hex;
    }
}

TEST(CertSummaryText, ExactShapeWithJsonEscapes) {
    const CertSummary summary{"20250301080000", "20260301080000", "0ABC", "王 \"q\" \\ \n\x01\x1f"};
    EXPECT_EQ(CertSummaryText(summary),
              u"{\"notBefore\": \"20250301080000\", \"notAfter\": \"20260301080000\", \"serial\": \"0ABC\", "
              u"\"cn\": \"王 \\\"q\\\" \\\\ \\n\\u0001\\u001f\"}");
    EXPECT_EQ(CertSummaryText(CertSummary{}), u"{\"notBefore\": \"\", \"notAfter\": \"\", \"serial\": \"\", \"cn\": \"\"}");
}

TEST(SummaryFromRecord, TakesTheFourFields) {
    const CertRecord record{{"notBefore", "1"}, {"notAfter", "2"}, {"serial", "3"}, {"cn", "4"}, {"subject", "x"}};
    // Only the four summary fields are taken, and subject is ignored.
    const auto summary = SummaryFromRecord(record);
    EXPECT_EQ(summary->notBefore, "1");
    EXPECT_EQ(summary->notAfter, "2");
    EXPECT_EQ(summary->serial, "3");
    EXPECT_EQ(summary->cn, "4");
}

TEST(ComputeDigest, KnownVectorsAndUnknownAlgorithm) {
    const std::string abc = "abc";
    const auto* data = reinterpret_cast<const unsigned char*>(abc.data());
    // These are known test vectors for "abc". An unknown algorithm name gives an empty digest.
    EXPECT_EQ(LowerHex(ComputeDigest(data, 3, "SHA1")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(LowerHex(ComputeDigest(data, 3, "SHA256")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(ComputeDigest(data, 3, "NOPE").empty());
}

}  // namespace
