#include "certificates/store_lookup.h"

#include "certificates/cert_filter.h"
#include "certificates/store_access.h"
#include "infra/encodings.h"
#include "infra/file_helpers.h"
#include "infra/wiped_bytes.h"

namespace {

// The chosen certificate exported with its key, as PKCS #12 DER.
bool ExportChosen(OperationResult& result, const std::string& filter, const std::string& password,
                  WipedBytes& der) {
    CertRecord chosen;
    if (!ChooseStoreCertificate(result, filter, chosen)) return false;
    // The store's own encoding: nothing is parsed and encoded again.
    return ExportCertDerByHash(result, RecordField(chosen, "certHash"), password, der) == ResultCode::Success;
}

}  // namespace

bool ChooseStoreCertificate(OperationResult& result, const std::string& filter, CertRecord& chosen) {
    result.Set(ResultCode::Exception);
    std::unique_ptr<CertStore> my = OpenUserStore(u"MY");
    if (!my) {
        result.Set(ResultCode::OpenMyStoreFailed);
        return false;
    }
    std::vector<CertRecord> records = EnumerateUserRecords(*my);
    if (records.empty()) {
        result.Set(ResultCode::FilterNoMatch);
        return false;
    }
    return SelectCertificate(result, std::move(records), filter, chosen) == ResultCode::Success;
}

std::string ExportStoreCertBase64(OperationResult& result, const std::string& filter, const std::string& password) {
    WipedBytes der;
    if (!ExportChosen(result, filter, password, der)) return {};
    return Base64Encode(der.Data(), der.Size());
}

void GetStoreCertSummary(OperationResult& result, std::unique_ptr<CertSummary>& holder, const std::string& filter,
                         CertRecord* chosenOut) {
    holder.reset();
    CertRecord chosen;
    if (!ChooseStoreCertificate(result, filter, chosen)) return;
    // No export: a certificate whose key cannot leave the store has a summary.
    holder = SummaryFromRecord(chosen);
    if (chosenOut != nullptr) *chosenOut = std::move(chosen);
    result.Set(ResultCode::Success);
}

void ExportStoreCertToFile(OperationResult& result, const std::string& filter, const std::string& path,
                           const std::string& password) {
    WipedBytes der;
    if (!ExportChosen(result, filter, password, der)) return;
    WriteFileCreatingDirs(result, path, der.Data(), der.Size());
}
