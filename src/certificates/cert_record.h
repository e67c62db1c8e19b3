#pragma once
// The two descriptions of a certificate: the internal record that the filter,
// the selection and the export by hash work on, and the four-field summary the
// portal receives as "certInfo".
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Field name -> value, narrow text. Records built here hold exactly "cn",
// "subject", "issuer", "serial", "notBefore", "notAfter" and "certHash".
using CertRecord = std::map<std::string, std::string>;

// The value of a field, or the empty text when the record does not hold it.
const std::string& RecordField(const CertRecord& record, const std::string& name);

// notBefore, notAfter, serial, cn; the dates are 14-digit local times when the
// summary comes from a store record, OpenSSL's printed form when from a PFX.
struct CertSummary {
    std::string notBefore;
    std::string notAfter;
    std::string serial;
    std::string cn;
};

// Fills the record from the certificate and returns 0. Throws
// std::runtime_error("Failed to encode certificate to DER format") when the
// certificate cannot be DER-encoded.
int BuildCertRecord(X509* cert, CertRecord& record);

// A certificate time as the same instant in local time, "%Y%m%d%H%M%S".
// UTCTime years are always 20YY. Empty for any other time type, for a
// GeneralizedTime year of 1900 or earlier, or for a time not starting with
// the required digits.
std::string CertTimeText(const ASN1_TIME* time);

// X509_NAME_oneline into a buffer of bufferSize bytes, the leading "/" removed
// and every other "/" turned into ",". Empty for a name without entries.
std::string NameLineText(const X509_NAME* name, std::size_t bufferSize = 4096);

// The first common-name entry of the name up to its first zero byte; "" if none.
std::string CommonNameText(const X509_NAME* name);

// BN_bn2hex of an ASN.1 integer: upper case, whole bytes, "0" for zero, a
// leading "-" when negative. Empty if OpenSSL cannot convert it.
std::string SerialHexText(const ASN1_INTEGER* serial);

// The text with a to z upper-cased; other bytes (Big5 included) kept.
std::string UpperAscii(std::string text);

// The record's notBefore, notAfter, serial and cn as a new summary.
std::unique_ptr<CertSummary> SummaryFromRecord(const CertRecord& record);

// {"notBefore": "NB", "notAfter": "NA", "serial": "SN", "cn": "CN"} with the
// fields read as UTF-8 and written as JSON string contents. Throws
// std::runtime_error when a field is not valid UTF-8.
std::u16string CertSummaryText(const CertSummary& summary);
