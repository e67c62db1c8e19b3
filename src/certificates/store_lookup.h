#pragma once
// The three lookups of the personal store by filter: the chosen certificate
// as a PFX in base64, its summary, and as a PFX written to a file.
#include <memory>
#include <string>

#include "certificates/cert_record.h"
#include "core/result.h"

class UserStores;

// Opens "MY", lists it and chooses the certificate by the filter (valid now,
// matching, newest). Codes: 0, 1214100, 1214104, 9999.
Result<CertRecord> ChooseStoreCertificate(UserStores& stores, const std::string& filter);

// Codes: 0, 1214100, 1214104, 1214108, 9999, 1214107. Empty text on failure.
Result<std::string> ExportStoreCertBase64(UserStores& stores, const std::string& filter, const std::string& password);

// The chosen certificate's summary (14-digit local dates), and its record
// into chosen when given, so that a caller works on the same certificate
// without choosing again; no key is needed. Codes: 0, 1214100, 1214104. Null
// on failure.
Result<std::unique_ptr<CertSummary>> GetStoreCertSummary(UserStores& stores, const std::string& filter, CertRecord* chosen = nullptr);

// Exports the chosen certificate to the narrow (Big5) path, creating its
// folders. Codes: those of ExportStoreCertBase64, then 1214001, 1214003.
OperationResult ExportStoreCertToFile(UserStores& stores, const std::string& filter, const std::string& path, const std::string& password);
