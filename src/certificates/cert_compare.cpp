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

std::string StoreFingerprint(OperationResult& result, const std::string& filter, const std::string& password) {
    CertRecord chosen;
    if (!ChooseStoreCertificate(result, filter, chosen)) return {};
    // Taken from the exported PFX, so a key that cannot be exported fails here.
    Pkcs12Ptr exported;
    if (ExportCertByHash(result, RecordField(chosen, "certHash"), password, exported) != ResultCode::Success) {
        return {};
    }
    ParsedPkcs12 parsed;
    if (!ParsePkcs12(exported.get(), password, parsed) || !parsed.cert) {
        result.Set(ResultCode::PfxParseFailed);
        return {};
    }
    return CertFingerprint(parsed.cert.get());
}

bool CompareStoreFingerprint(OperationResult& result, const std::string& filter, const std::string& certHash,
                             const std::string& password) {
    const bool same = SameFingerprint(StoreFingerprint(result, filter, password), certHash);
    result.Set(same ? ResultCode::Success : ResultCode::CertNotInStore);
    return same;
}
