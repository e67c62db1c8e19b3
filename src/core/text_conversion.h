#pragma once
// Conversions between the program's text forms: Big5 narrow text (paths,
// messages), UTF-8 (JSON values) and UTF-16 wide text (log, UI).
#include <optional>
#include <string>

// All of these throw std::runtime_error("iconv conversion failed") on bad input
// (Utf8ToUtf16Le: "iconv failed"); an empty input gives an empty output.
std::u16string Big5ToWide(const std::string& big5);
std::u16string Utf8ToWide(const std::string& utf8);
std::string WideToUtf8(const std::u16string& wide);
std::string Big5ToUtf8(const std::string& big5);
std::string Utf8ToBig5(const std::string& utf8);
std::u16string Utf8ToUtf16Le(const std::string& utf8);

// The UTF-16 code units as little-endian bytes, two a unit.
std::string Utf16LeBytes(const std::u16string& wide);

// Big5 widened for a report (an error description, a server reply), never
// failing: text that is not Big5 is widened byte by byte, ASCII as it is and
// every other byte as `substitute`, or as the character of its code when no
// substitute is given.
std::u16string WidenLeniently(const std::string& big5, std::optional<char16_t> substitute = std::nullopt);

// Big5 with "?" for every character Big5 lacks; never throws.
std::string WideToAnsi(const std::u16string& wide);

// A UTF-8 source literal as Big5 narrow text (the program's own messages).
std::string Big5Text(const char* utf8Literal);
