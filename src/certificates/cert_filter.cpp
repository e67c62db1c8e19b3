#include "certificates/cert_filter.h"

#include <algorithm>
#include <cctype>

#include "infra/local_time.h"

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading white space then leading zeros, and trailing white space, removed;
// then upper case. The form both sides of an "S_SN=" item are compared in.
std::string SerialForm(const std::string& text) {
    std::size_t begin = 0;
    while (begin < text.size() && IsSpace(text[begin])) ++begin;
    while (begin < text.size() && text[begin] == '0') ++begin;
    std::size_t end = text.size();
    while (end > begin && IsSpace(text[end - 1])) --end;
    return UpperAscii(text.substr(begin, end - begin));
}

// The value after a prefix, with one leading "|$" removed.
std::string ValueWithoutBarDollar(const std::string& rest) {
    return rest.rfind("|$", 0) == 0 ? rest.substr(2) : rest;
}

bool Contains(const std::string& field, const std::string& value) { return field.find(value) != std::string::npos; }

bool ItemSatisfied(const std::string& item, const CertRecord& record) {
    auto startsWith = [&item](const char* prefix) { return item.rfind(prefix, 0) == 0; };
    if (startsWith("S_SN=")) return SerialForm(item.substr(5)) == SerialForm(RecordField(record, "serial"));
    if (startsWith("S_CL=")) return ValueWithoutBarDollar(item.substr(5)) == RecordField(record, "classLevel");
    if (startsWith("S_CN=")) return Contains(RecordField(record, "cn"), ValueWithoutBarDollar(item.substr(5)));
    // "S_" and "I_" drop four characters: the prefix and the two after it
    // (S_O=Org searches "Org"). A shorter item gives the empty value.
    const std::string value = item.size() >= 4 ? item.substr(4) : std::string();
    if (startsWith("S_")) return Contains(RecordField(record, "subject"), value);
    if (startsWith("I_")) return Contains(RecordField(record, "issuer"), value);
    return true;  // unknown items do not restrict
}

// One leading and one trailing "//" removed, as replacing every match of
// "^//|//$" does (the two never overlap).
std::string WithoutOuterSlashes(const std::string& filter) {
    const std::size_t begin = filter.rfind("//", 0) == 0 ? 2 : 0;
    std::size_t end = filter.size();
    if (end >= begin + 2 && filter.compare(end - 2, 2, "//") == 0) end -= 2;
    return filter.substr(begin, end - begin);
}

}  // namespace

std::vector<std::string> SplitFilterText(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t at = text.find(separator, from);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(from));
            break;
        }
        pieces.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    return pieces;
}

namespace {

// The filter's terms, each split into its items: done once for all records.
using FilterTerms = std::vector<std::vector<std::string>>;

FilterTerms SplitFilter(const std::string& filter) {
    FilterTerms terms;
    for (const std::string& term : SplitFilterText(WithoutOuterSlashes(filter), "//")) {
        terms.push_back(SplitFilterText(term, ","));
    }
    return terms;
}

bool MatchesItems(const std::vector<std::string>& items, const CertRecord& record) {
    return std::all_of(items.begin(), items.end(),
                       [&record](const std::string& item) { return ItemSatisfied(item, record); });
}

bool MatchesTerms(const FilterTerms& terms, const CertRecord& record) {
    return std::any_of(terms.begin(), terms.end(),
                       [&record](const std::vector<std::string>& items) { return MatchesItems(items, record); });
}

}  // namespace

bool MatchesTerm(const std::string& term, const CertRecord& record) {
    return MatchesItems(SplitFilterText(term, ","), record);
}

bool MatchesFilter(const std::string& filter, const CertRecord& record) {
    return MatchesTerms(SplitFilter(filter), record);
}

std::string CurrentLocalTimeText() { return LocalTimeText("%Y%m%d%H%M%S"); }

Result<CertRecord> SelectCertificate(std::vector<CertRecord> records, const std::string& filter,
                                     const std::string& nowText) {
    // The 14-digit texts order like the instants they name.
    std::erase_if(records, [&nowText](const CertRecord& record) {
        const std::string& notAfter = RecordField(record, "notAfter");
        return RecordField(record, "notBefore") > nowText || notAfter.empty() || notAfter < nowText;
    });
    const FilterTerms terms = SplitFilter(filter);
    std::erase_if(records, [&terms](const CertRecord& record) { return !MatchesTerms(terms, record); });
    if (records.empty()) return Result<CertRecord>::Failure(ResultCode::FilterNoMatch);
    // Newest first; equal dates keep their store order: the first of the newest.
    const CertRecord* newest = &records.front();
    const std::string* newestNotBefore = &RecordField(*newest, "notBefore");
    for (const CertRecord& record : records) {
        const std::string& notBefore = RecordField(record, "notBefore");
        if (notBefore > *newestNotBefore) {
            newest = &record;
            newestNotBefore = &notBefore;
        }
    }
    return Result<CertRecord>::Success(*newest);
}
