#include "certificates/store_access.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "infra/encodings.h"
#include "infra/file_helpers.h"
#include "infra/wiped_bytes.h"

namespace {

enum class Kind { Undecided, EndEntity, Ca };

// The old basic-constraints extension (2.5.29.10): SEQUENCE { subjectType
// BIT STRING, ... }. Decided only when the bit string has exactly one byte.
Kind KindFromOldConstraints(X509_EXTENSION* extension) {
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(extension);
    const unsigned char* cursor = ASN1_STRING_get0_data(value);
    long contentLength = 0;
    int tag = 0, tagClass = 0;
    const int flags = ASN1_get_object(&cursor, &contentLength, &tag, &tagClass, ASN1_STRING_length(value));
    if ((flags & 0x80) != 0 || tag != V_ASN1_SEQUENCE || tagClass != V_ASN1_UNIVERSAL) {
        ERR_clear_error();
        return Kind::Undecided;
    }
    OpensslPtr<ASN1_BIT_STRING, ASN1_BIT_STRING_free> subjectType(d2i_ASN1_BIT_STRING(nullptr, &cursor, contentLength));
    ERR_clear_error();
    if (!subjectType || ASN1_STRING_length(subjectType.get()) != 1) return Kind::Undecided;
    const unsigned char bits = ASN1_STRING_get0_data(subjectType.get())[0];
    if (bits & 0x80) return Kind::Ca;         // CERT_CA_SUBJECT_FLAG
    if (bits & 0x40) return Kind::EndEntity;  // CERT_END_ENTITY_SUBJECT_FLAG
    return Kind::Undecided;
}

bool SameEncodedName(const X509_NAME* a, const X509_NAME* b) {
    const unsigned char* derA = nullptr;
    const unsigned char* derB = nullptr;
    std::size_t lengthA = 0, lengthB = 0;
    if (X509_NAME_get0_der(a, &derA, &lengthA) != 1 || X509_NAME_get0_der(b, &derB, &lengthB) != 1) return false;
    return lengthA == lengthB && std::equal(derA, derA + lengthA, derB);
}

// Stores opened for an import, in the order "MY", "CA", "ROOT".
struct ImportStores {
    std::unique_ptr<CertStore> my, ca, root;
};

}  // namespace

std::unique_ptr<CertStore> HomeUserStores::Open(const std::u16string& name) {
    try {
        return OpenCertStore(WideToUtf8(name));
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::vector<CertRecord> EnumerateUserRecords(CertStore& store) {
    std::vector<CertRecord> records;
    for (const CertificateFacts& facts : store.List()) records.push_back(RecordFromFacts(facts));
    return records;
}

CertRecord RecordFromFacts(const CertificateFacts& facts) {
    // The fields BuildCertRecord reads from the decoded certificate.
    return {
        {"cn", facts.cn},
        {"subject", facts.subject},
        {"serial", facts.serialHex},
        {"notBefore", CertTimeText(facts.notBefore)},
        {"notAfter", CertTimeText(facts.notAfter)},
        {"issuer", facts.issuer},
        {"certHash", facts.reencodedSha1Hex},
    };
}

int32_t RecordFromStoreCertificate(const StoreCertificate& certificate, CertRecord& record) {
    // This store keeps single X.509 certificates only, never PKCS #7 bundles.
    X509Ptr cert = DecodeCertificate(certificate.der.data(), certificate.der.size());
    if (!cert) return ResultCode::Exception;
    return BuildCertRecord(cert.get(), record) == 0 ? ResultCode::Success : ResultCode::Exception;
}

std::string ClassifyCertificate(X509* cert) {
    Kind kind = Kind::Undecided;
    static const ASN1_OBJECT* const oldConstraints = OBJ_txt2obj("2.5.29.10", 1);
    const int oldIndex = oldConstraints != nullptr ? X509_get_ext_by_OBJ(cert, oldConstraints, -1) : -1;
    if (oldIndex >= 0) {
        kind = KindFromOldConstraints(X509_get_ext(cert, oldIndex));
    } else if (X509_get_ext_by_NID(cert, NID_basic_constraints, -1) >= 0) {
        const OpensslPtr<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free> constraints(
            static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_basic_constraints, nullptr, nullptr)));
        if (constraints) kind = constraints->ca ? Kind::Ca : Kind::EndEntity;
        ERR_clear_error();
    }
    if (kind == Kind::Ca) {
        return SameEncodedName(X509_get_issuer_name(cert), X509_get_subject_name(cert)) ? "ROOT" : "CA";
    }
    return "EE";
}

OperationResult ImportPfxToStoreWithKeyFlag(UserStores& stores, const unsigned char* data, std::size_t length,
                                            const std::u16string& password, bool exportable) {
    // Two tries, as on Windows: first allowing the imported key to replace a
    // key already held for the same certificate, then without. On this store
    // opening the PFX does not depend on that choice, so the second try only
    // matters for what the first leaves behind, which is nothing.
    Pkcs12Decoding decoding = Pkcs12Decoding::NotPkcs12;
    if (!DecodePkcs12(data, length, &decoding) && decoding == Pkcs12Decoding::TooCostly) {
        return OperationResult::Of(ResultCode::PfxReadFailed);  // refused before any key is derived
    }
    std::vector<ImportedCertificate> imported;
    bool overwriteKey = true;
    if (!OpenPkcs12ForImport(data, length, password, imported)) {
        overwriteKey = false;
        if (!OpenPkcs12ForImport(data, length, password, imported)) {
            return OperationResult::Of(ResultCode::PfxWrongPassword);
        }
    }
    ImportStores opened;
    if (!(opened.my = stores.Open(u"MY"))) return OperationResult::Of(ResultCode::OpenMyStoreFailed);
    if (!(opened.ca = stores.Open(u"CA"))) return OperationResult::Of(ResultCode::OpenCaStoreFailed);
    if (!(opened.root = stores.Open(u"ROOT"))) return OperationResult::Of(ResultCode::OpenRootStoreFailed);
    bool failed = false;
    for (const ImportedCertificate& certificate : imported) {
        const std::string kind = ClassifyCertificate(certificate.cert.get());
        CertStore& target = kind == "ROOT" ? *opened.root : kind == "CA" ? *opened.ca : *opened.my;
        // "Add newer" may rightly keep an existing copy; only a certificate or
        // key the store could not take (not written, or a key that cannot be
        // sealed because the store's master key cannot be had) fails the import.
        if (target.AddNewer(certificate.cert.get(), certificate.key.get(), exportable, overwriteKey) ==
            AddOutcome::Failed) {
            failed = true;
        }
    }
    return OperationResult::Of(failed ? ResultCode::Exception : ResultCode::Success);
}

OperationResult ImportPfxToStore(UserStores& stores, const unsigned char* data, std::size_t length, const std::u16string& password) {
    return ImportPfxToStoreWithKeyFlag(stores, data, length, password, true);
}

OperationResult ImportPfxFileToStore(UserStores& stores, const std::u16string& path, const std::u16string& password) {
    try {
        const FileHandle handle = OpenSecureFileForRead(path);
        if (!handle.Valid()) return OperationResult::Of(ResultCode::PfxReadFailed);
        std::vector<unsigned char> read;
        if (!ReadAllFromHandle(handle, read)) return OperationResult::Of(ResultCode::PfxReadFailed);
        const WipedBytes bytes(std::move(read));
        return ImportPfxToStore(stores, bytes.Data(), bytes.Size(), password);
    } catch (const std::exception&) {
        return OperationResult::Of(ResultCode::Exception);
    }
}

Result<WipedBytes> ExportCertDerByHash(UserStores& stores, const std::string& sha1Hex, const std::string& password) {
    using Export = Result<WipedBytes>;
    std::unique_ptr<CertStore> my = stores.Open(u"MY");
    if (!my) return Export::Failure(ResultCode::Exception);
    std::vector<unsigned char> exportedDer;
    ExportOutcome outcome = ExportOutcome::Failed;
    try {
        // Passwords reach the store as UTF-16, widened from the page's UTF-8.
        outcome = my->ExportPkcs12(sha1Hex, Utf8ToWide(password), exportedDer);
    } catch (const std::exception&) {
        return Export::Failure(ResultCode::Exception);
    }
    WipedBytes der(std::move(exportedDer));
    if (outcome == ExportOutcome::KeyUnavailable) return Export::Failure(ResultCode::KeyNotExportable);
    if (outcome != ExportOutcome::Ok) return Export::Failure(ResultCode::Exception);
    return Export::Success(std::move(der));
}

Result<Pkcs12Ptr> ExportCertByHash(UserStores& stores, const std::string& sha1Hex, const std::string& password) {
    using Export = Result<Pkcs12Ptr>;
    const Result<WipedBytes> der = ExportCertDerByHash(stores, sha1Hex, password);
    if (!der.Ok()) return {der.outcome, nullptr};
    Pkcs12Ptr p12 = DecodePkcs12(der.value.Data(), der.value.Size());
    if (!p12) return Export::Failure(ResultCode::Exception);
    ParsedPkcs12 parsed;
    const bool opened = ParsePkcs12(p12.get(), password, parsed) && parsed.cert;
    // The PKCS #12 is handed out also when it does not open with the password.
    return {OperationResult::Of(opened ? ResultCode::Success : ResultCode::Exception), std::move(p12)};
}
