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

std::string PfxFingerprint(OperationResult& result, const std::string& path, const std::string& password) {
    result.Set(ResultCode::Exception);
    try {
        PfxFile file;
        // A wrong password reads as a parse failure here.
        result.Set(PfxOpeningCode(OpenPfxFile(path, password, file), {.noFile = ResultCode::NoFile,
                                                                      .refused = ResultCode::NoReadPermission,
                                                                      .unreadable = ResultCode::NoReadPermission,
                                                                      .notPkcs12 = ResultCode::PfxParseFailed,
                                                                      .tooCostly = ResultCode::PfxParseFailed,
                                                                      .wrongPassword = ResultCode::PfxParseFailed,
                                                                      .noCertificate = ResultCode::PfxParseFailed}));
        return result.Ok() ? CertFingerprint(file.parsed.cert.get()) : std::string();
    } catch (const std::exception&) {
        result.Set(ResultCode::NoReadPermission);
        return {};
    }
}

bool ComparePfxFingerprint(OperationResult& result, const std::string& path, const std::string& password,
                           const std::string& certHash) {
    const bool same = SameFingerprint(PfxFingerprint(result, path, password), certHash);
    result.Set(same ? ResultCode::Success : ResultCode::PfxCompareFailed);
    return same;
}

std::string StoreFingerprint(OperationResult& result, const std::string& filter) {
    CertRecord chosen;
    if (!ChooseStoreCertificate(result, filter, chosen)) return {};
    return ChosenStoreFingerprint(result, chosen);
}

std::string ChosenStoreFingerprint(OperationResult& result, const CertRecord& chosen) {
    result.Set(ResultCode::Exception);
    std::unique_ptr<CertStore> my = OpenUserStore(u"MY");
    if (!my) return {};
    // A key that could not be exported fails here, as the export would; the
    // fingerprint is that of the certificate's stored bytes.
    std::vector<unsigned char> der;
    switch (my->CheckExport(RecordField(chosen, "certHash"), der)) {
        case ExportOutcome::Ok: break;
        case ExportOutcome::KeyUnavailable: result.Set(ResultCode::KeyNotExportable); return {};
        case ExportOutcome::Failed: return {};
    }
    result.Set(ResultCode::Success);
    return UpperHex(ComputeDigest(der.data(), der.size(), "SHA256"));
}

bool CompareStoreFingerprint(OperationResult& result, const std::string& filter, const std::string& certHash) {
    return SameStoreFingerprint(result, StoreFingerprint(result, filter), certHash);
}

bool SameStoreFingerprint(OperationResult& result, const std::string& fingerprint, const std::string& certHash) {
    const bool same = SameFingerprint(fingerprint, certHash);
    result.Set(same ? ResultCode::Success : ResultCode::CertNotInStore);
    return same;
}
