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

#include "infra/certificate_fields.h"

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

// The text with a to z upper-cased; other bytes (Big5 included) kept.
std::string UpperAscii(std::string text);

// The record's notBefore, notAfter, serial and cn as a new summary.
std::unique_ptr<CertSummary> SummaryFromRecord(const CertRecord& record);

// {"notBefore": "NB", "notAfter": "NA", "serial": "SN", "cn": "CN"} with the
// fields read as UTF-8 and written as JSON string contents. Throws
// std::runtime_error when a field is not valid UTF-8.
std::u16string CertSummaryText(const CertSummary& summary);
