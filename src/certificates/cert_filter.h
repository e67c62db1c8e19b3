#pragma once
// The portal's certificate filter ("certFilter") and the choice of one
// personal certificate by it: valid now, matching, newest notBefore first.
#include <cstdint>
#include <string>
#include <vector>

#include "certificates/cert_record.h"
#include "core/result.h"

// Splits at every occurrence of separator, keeping empty pieces between
// adjacent separators, nothing after a trailing separator, and no pieces at
// all for an empty text.
std::vector<std::string> SplitFilterText(const std::string& text, const std::string& separator);

// True when at least one "//"-separated term of the filter matches. A filter
// without terms matches nothing.
bool MatchesFilter(const std::string& filter, const CertRecord& record);

// True when every ","-separated item of the term is satisfied; an empty term
// is satisfied by every record.
bool MatchesTerm(const std::string& term, const CertRecord& record);

// The current local time as "%Y%m%d%H%M%S".
std::string CurrentLocalTimeText();

// Keeps the records valid at nowText that match the filter, orders them
// newest notBefore first (ties keep their order) and chooses the first.
// Codes: 0, 1214104.
Result<CertRecord> SelectCertificate(std::vector<CertRecord> records, const std::string& filter,
                                     const std::string& nowText = CurrentLocalTimeText());
