/*
 * Computes and compares SHA-256 fingerprints of a certificate taken from a PFX file or from the
 * user's personal ("MY") store. PfxFingerprint opens the file and maps each opening outcome onto a
 * result code. StoreFingerprint chooses a record by filter, then ChosenStoreFingerprint asks the
 * store for the certificate's bytes, which fails when the key cannot be exported. The Compare and
 * Same functions pair the match with a success or mismatch code.
 */
#include "certificates/cert_compare.h"

#include "certificates/cert_record.h"
#include "certificates/pfx_files.h"
#include "certificates/store_access.h"
#include "certificates/store_lookup.h"
#include "infra/encodings.h"
#include "infra/file_helpers.h"
#include "infra/openssl_support.h"

namespace {

// Byte for byte; a failed lookup (empty fingerprint) never equals anything,
// not even an empty certHash.
bool SameFingerprint(const std::string& fingerprint, const std::string& certHash) {
    return !fingerprint.empty() && fingerprint == certHash;
}

}  // namespace

std::string CertFingerprint(X509* cert) {
    const std::vector<unsigned char> der = CertificateDer(cert);
    return UpperHex(ComputeDigest(der.data(), der.size(), "SHA256"));
}

Result<std::string> PfxFingerprint(const std::string& path, const std::string& password) {
    using Fingerprint = Result<std::string>;
    try {
        PfxFile file;
        // A wrong password reads as a parse failure here.
        const int32_t opened = PfxOpeningCode(OpenPfxFile(path, password, file), {.noFile = ResultCode::NoFile,
                                                                      .refused = ResultCode::NoReadPermission,
                                                                      .unreadable = ResultCode::NoReadPermission,
                                                                      .notPkcs12 = ResultCode::PfxParseFailed,
                                                                      .tooCostly = ResultCode::PfxParseFailed,
                                                                      .wrongPassword = ResultCode::PfxParseFailed,
                                                                      .noCertificate = ResultCode::PfxParseFailed});
        // No file gives NoFile, a refused or unreadable file gives NoReadPermission, and the other
        // four outcomes give PfxParseFailed.
        if (opened != ResultCode::Success) return Fingerprint::Failure(opened);
        return Fingerprint::Success(CertFingerprint(file.parsed.cert.get()));
    } catch (const std::exception&) {
        // Any exception while opening or fingerprinting, such as a certificate that cannot be
        // DER-encoded, is reported as NoReadPermission.
        return Fingerprint::Failure(ResultCode::NoReadPermission);
    }
}

Result<bool> ComparePfxFingerprint(const std::string& path, const std::string& password, const std::string& certHash) {
    // Only the fingerprint is used: a failed PfxFingerprint leaves it empty, which never matches,
    // so the result is PfxCompareFailed rather than the lookup's own code.
    const bool same = SameFingerprint(PfxFingerprint(path, password).value, certHash);
    return {OperationResult::Of(same ? ResultCode::Success : ResultCode::PfxCompareFailed), same};
}

Result<std::string> StoreFingerprint(UserStores& stores, const std::string& filter) {
    const Result<CertRecord> chosen = ChooseStoreCertificate(stores, filter);
    // The choice's failure code is passed on with an empty fingerprint.
    if (!chosen.Ok()) return {chosen.outcome, {}};
    return ChosenStoreFingerprint(stores, chosen.value);
}

Result<std::string> ChosenStoreFingerprint(UserStores& stores, const CertRecord& chosen) {
    using Fingerprint = Result<std::string>;
    std::unique_ptr<CertStore> my = stores.Open(u"MY");
    // Failing to open the personal store reports the generic Exception code.
    if (!my) return Fingerprint::Failure(ResultCode::Exception);
    // A key that could not be exported fails here, as the export would; the
    // fingerprint is that of the certificate's stored bytes.
    std::vector<unsigned char> der;
    // The store is searched by the record's "certHash" field, the lower-case SHA-1 hex
    // BuildCertRecord writes, while the value returned is SHA-256 of the bytes CheckExport fills
    // into der.
    switch (my->CheckExport(RecordField(chosen, "certHash"), der)) {
        case ExportOutcome::Ok: break;
        case ExportOutcome::KeyUnavailable: return Fingerprint::Failure(ResultCode::KeyNotExportable);
        case ExportOutcome::Failed: return Fingerprint::Failure(ResultCode::Exception);
    }
    return Fingerprint::Success(UpperHex(ComputeDigest(der.data(), der.size(), "SHA256")));
}

Result<bool> CompareStoreFingerprint(UserStores& stores, const std::string& filter, const std::string& certHash) {
    // As with the PFX path, a lookup failure surfaces as CertNotInStore, not as its own code.
    return SameStoreFingerprint(StoreFingerprint(stores, filter).value, certHash);
}

Result<bool> SameStoreFingerprint(const std::string& fingerprint, const std::string& certHash) {
    const bool same = SameFingerprint(fingerprint, certHash);
    return {OperationResult::Of(same ? ResultCode::Success : ResultCode::CertNotInStore), same};
}
