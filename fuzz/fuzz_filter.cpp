// The portal's certificate filter and the choice of one certificate by it.
// The input is the filter text; the records are those of a fixed set of
// certificates made with OpenSSL (valid, expired, not yet valid, CA).
// Oracle: splitting loses no text; the chosen record is valid now, matches,
// and is the first of the newest among those that do; "no match" only when
// none does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cert_fixtures.h"
#include "certificates/cert_filter.h"

namespace {

std::vector<CertRecord>* records = nullptr;
std::string now;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_filter: %s\n", what);
    std::abort();
}

void CheckSplit(const std::string& text, const std::string& separator) {
    std::string joined;
    const std::vector<std::string> pieces = SplitFilterText(text, separator);
    for (std::size_t i = 0; i < pieces.size(); ++i) joined += (i ? separator : "") + pieces[i];
    const bool restOk = text.size() >= joined.size() &&
                        (text.size() == joined.size() || text.substr(joined.size()) == separator);
    if (text.compare(0, joined.size(), joined) != 0 || !restOk) Fail("splitting lost or changed text");
}

bool ValidNow(const CertRecord& record) {
    return RecordField(record, "notBefore") <= now && !RecordField(record, "notAfter").empty() &&
           RecordField(record, "notAfter") >= now;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "CST-8", 1);
    const fixtures::CertSet& set = fixtures::StandardCerts();
    records = new std::vector<CertRecord>;
    for (const fixtures::TestCert* cert : {&set.expired, &set.user, &set.root, &set.other, &set.future,
                                           &set.intermediate}) {
        CertRecord record;
        BuildCertRecord(cert->X(), record);
        records->push_back(record);
    }
    now = CurrentLocalTimeText();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string filter(reinterpret_cast<const char*>(data), size);
    CheckSplit(filter, "//");
    CheckSplit(filter, ",");

    const Result<CertRecord> selected = SelectCertificate(*records, filter, now);
    const int32_t code = selected.outcome.code;
    const CertRecord& chosen = selected.value;

    const CertRecord* newest = nullptr;
    for (const CertRecord& record : *records) {
        if (!ValidNow(record) || !MatchesFilter(filter, record)) continue;
        if (!newest || RecordField(record, "notBefore") > RecordField(*newest, "notBefore")) newest = &record;
    }
    if (code == ResultCode::FilterNoMatch) {
        if (newest) Fail("no match reported although a valid record matches");
    } else if (code == ResultCode::Success) {
        if (!newest || chosen != *newest) Fail("the chosen record is not the first of the newest matching");
    } else {
        Fail("unexpected result code");
    }
    return 0;
}
