#pragma once
// Every contact of the certificate services with the user's certificate
// stores "MY", "CA" and "ROOT": open, list "MY" as records, import a PFX with
// each certificate placed by kind, export one "MY" certificate with its key.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "certificates/cert_record.h"
#include "core/result.h"
#include "infra/openssl_support.h"
#include "infra/wiped_bytes.h"
#include "store/cert_store.h"

// The current user's certificate stores by name (u"MY", u"CA", u"ROOT"). The
// bridge reaches them through its context, so a test can hand it others.
class UserStores {
public:
    virtual ~UserStores() = default;
    // Null on failure; the store is closed when the holder goes.
    virtual std::unique_ptr<CertStore> Open(const std::u16string& name) = 0;
};

// The stores of the user the process runs as, under the home folder.
class HomeUserStores final : public UserStores {
public:
    std::unique_ptr<CertStore> Open(const std::u16string& name) override;
};

// The records of every decodable certificate of the store, in store order,
// from the store's index: no certificate is decoded.
std::vector<CertRecord> EnumerateUserRecords(CertStore& store);

// The record BuildCertRecord makes of the certificate the facts describe.
CertRecord RecordFromFacts(const CertificateFacts& facts);

// Fills the record from one store certificate; returns 0 when usable, 9999
// when the bytes do not decode. Lets BuildCertRecord's error pass.
int32_t RecordFromStoreCertificate(const StoreCertificate& certificate, CertRecord& record);

// "EE", "CA" or "ROOT" from the certificate's basic constraints (either the
// old 2.5.29.10 form or 2.5.29.19); a self-issued "CA" is "ROOT"; undecided
// is "EE".
std::string ClassifyCertificate(X509* cert);

// Imports every certificate of the PFX into the store of its kind ("add
// newer"); the key goes with its certificate, marked exportable. Codes: 0,
// 1212012 (a PFX asking for too many iterations), 1212013, 1214100, 1214101,
// 1214102; 9999 when the store could not take a
// certificate or its key (the others are still added).
OperationResult ImportPfxToStore(UserStores& stores, const unsigned char* data, std::size_t length, const std::u16string& password);
// The same with the key's exportable flag chosen (kovixpc-store uses false).
OperationResult ImportPfxToStoreWithKeyFlag(UserStores& stores, const unsigned char* data, std::size_t length,
                                            const std::u16string& password, bool exportable);

// Reads the file (UTF-16 path) and imports it. Codes: those of
// ImportPfxToStore, 1212012 when the file cannot be read, 9999 on an error.
OperationResult ImportPfxFileToStore(UserStores& stores, const std::u16string& path, const std::u16string& password);

// The "MY" certificate whose SHA-1 (hex, either case) is sha1Hex exported
// with its private key as PKCS #12 DER, protected by password. Codes: 0;
// 1214108 when the key is missing or not exportable; 9999 for everything else
// (no such certificate included).
Result<WipedBytes> ExportCertDerByHash(UserStores& stores, const std::string& sha1Hex, const std::string& password);

// Exports the "MY" certificate whose SHA-1 (hex, either case) is sha1Hex with
// its private key, protected by password, and hands out the decoded PKCS #12.
// Codes: 0; 1214108 when the key is missing or not exportable; 9999 for
// everything else (no such certificate included).
Result<Pkcs12Ptr> ExportCertByHash(UserStores& stores, const std::string& sha1Hex, const std::string& password);
