/*
 * Chooses one certificate from the personal store "MY" by a filter, then hands back its summary or
 * exports it with its key as PKCS #12 DER, either base64-encoded or written to a file.
 * ChooseStoreCertificate opens "MY", lists its records and passes them to SelectCertificate; the
 * store closes when that function returns. Both exports go through ExportChosen, which exports by
 * the chosen record's "certHash" field. Each function returns the first failing outcome unchanged,
 * with an empty value.
 */
#include "certificates/store_lookup.h"

#include "certificates/cert_filter.h"
#include "certificates/store_access.h"
#include "infra/encodings.h"
#include "infra/file_helpers.h"
#include "infra/wiped_bytes.h"

namespace {

// The chosen certificate exported with its key, as PKCS #12 DER.
Result<WipedBytes> ExportChosen(UserStores& stores, const std::string& filter, const std::string& password) {
    const Result<CertRecord> chosen = ChooseStoreCertificate(stores, filter);
    // A failed choice passes its own code and message on, with no bytes.
    if (!chosen.Ok()) return {chosen.outcome, {}};
    // The store's own encoding: nothing is parsed and encoded again.
    return ExportCertDerByHash(stores, RecordField(chosen.value, "certHash"), password);
}

}  // namespace

Result<CertRecord> ChooseStoreCertificate(UserStores& stores, const std::string& filter) {
    std::unique_ptr<CertStore> my = stores.Open(u"MY");
    // Open returns null on failure, reported as 1214100 (OpenMyStoreFailed).
    if (!my) return Result<CertRecord>::Failure(ResultCode::OpenMyStoreFailed);
    std::vector<CertRecord> records = EnumerateUserRecords(*my);
    // An empty store is reported as no match (1214104) before the filter is asked.
    if (records.empty()) return Result<CertRecord>::Failure(ResultCode::FilterNoMatch);
    // The records are moved, so SelectCertificate owns the list it picks from.
    return SelectCertificate(std::move(records), filter);
}

Result<std::string> ExportStoreCertBase64(UserStores& stores, const std::string& filter, const std::string& password) {
    const Result<WipedBytes> der = ExportChosen(stores, filter, password);
    // The outcome of the choice or of the export is passed on with empty text.
    if (!der.Ok()) return {der.outcome, {}};
    return Result<std::string>::Success(Base64Encode(der.value.Data(), der.value.Size()));
}

Result<std::unique_ptr<CertSummary>> GetStoreCertSummary(UserStores& stores, const std::string& filter, CertRecord* chosenOut) {
    Result<CertRecord> chosen = ChooseStoreCertificate(stores, filter);
    // On failure chosenOut is left untouched.
    if (!chosen.Ok()) return {chosen.outcome, nullptr};
    // No export: a certificate whose key cannot leave the store has a summary.
    std::unique_ptr<CertSummary> summary = SummaryFromRecord(chosen.value);
    // The record is moved out only after SummaryFromRecord has read it; reversing these two lines
    // would build the summary from a moved-from record.
    if (chosenOut != nullptr) *chosenOut = std::move(chosen.value);
    return Result<std::unique_ptr<CertSummary>>::Success(std::move(summary));
}

OperationResult ExportStoreCertToFile(UserStores& stores, const std::string& filter, const std::string& path, const std::string& password) {
    const Result<WipedBytes> der = ExportChosen(stores, filter, password);
    if (!der.Ok()) return der.outcome;
    // The write's own outcome, 1214001 or 1214003 included, is the result.
    return WriteFileCreatingDirs(path, der.value.Data(), der.value.Size());
}
