#pragma once
// The fingerprint the portal compares ("certHash"): SHA-256 of the
// certificate's DER encoding, 64 upper-case hex digits.
#include <openssl/x509.h>

#include <string>

#include "certificates/cert_record.h"
#include "core/result.h"

class UserStores;

// Throws std::runtime_error("Failed to encode certificate to DER format")
// when the certificate cannot be encoded.
std::string CertFingerprint(X509* cert);

// Fingerprint of the PFX's certificate. Codes: 0, 1212010, 1212011, 1212014.
Result<std::string> PfxFingerprint(const std::string& path, const std::string& password);

// Byte-for-byte comparison with certHash. Codes: 0 or 1214110 only.
Result<bool> ComparePfxFingerprint(const std::string& path, const std::string& password, const std::string& certHash);

// Fingerprint of the store certificate chosen by the filter: SHA-256 of its
// stored bytes, given only when its key could be exported. Codes: 0, 1214100,
// 1214104, 1214108, 9999.
Result<std::string> StoreFingerprint(UserStores& stores, const std::string& filter);
// The same for a certificate chosen already. Codes: 0, 1214108, 9999.
Result<std::string> ChosenStoreFingerprint(UserStores& stores, const CertRecord& chosen);

// Byte-for-byte comparison with certHash. Codes: 0 or 1214109 only.
Result<bool> CompareStoreFingerprint(UserStores& stores, const std::string& filter, const std::string& certHash);
Result<bool> SameStoreFingerprint(const std::string& fingerprint, const std::string& certHash);
