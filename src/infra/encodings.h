#pragma once
// Conversions between the program's text forms: Big5 narrow text (paths,
// messages), UTF-8 (JSON values) and UTF-16 wide text (log, UI).
#include <cstddef>
#include <string>
#include <vector>

struct OperationResult;

// All of these throw std::runtime_error("iconv conversion failed") on bad input
// (Utf8ToUtf16Le: "iconv failed"); an empty input gives an empty output.
std::u16string Big5ToWide(const std::string& big5);
std::u16string Utf8ToWide(const std::string& utf8);
std::string WideToUtf8(const std::u16string& wide);
std::string Big5ToUtf8(const std::string& big5);
std::string Utf8ToBig5(const std::string& utf8);
std::u16string Utf8ToUtf16Le(const std::string& utf8);

// Big5 with "?" for every character Big5 lacks; never throws.
std::string WideToAnsi(const std::u16string& wide);

std::string BoolToText(bool flag);

std::string Base64Encode(const unsigned char* data, std::size_t length);
std::string Base64Encode(const std::vector<unsigned char>& data);
// Lenient: skips every byte outside the alphabet. An empty result sets
// 1214010 on the result record.
std::vector<unsigned char> Base64Decode(OperationResult& result, const std::string& text);

// The one place where narrow (Big5) paths meet the system's UTF-8 file names.
// The system reads a name only up to a NUL, so a path holding one would name
// another file: it throws std::invalid_argument instead.
std::string SystemPathFromNarrow(const std::string& big5Path);
std::string NarrowPathFromSystem(const std::string& systemPath);

// True when the text holds a NUL character; no path or file name may.
inline bool ContainsNul(const std::string& text) { return text.find('\0') != std::string::npos; }
inline bool ContainsNul(const std::u16string& text) { return text.find(u'\0') != std::u16string::npos; }

// The path with every backslash character turned into "/". Big5 is read
// character by character: the second byte of a double-byte character (0x5C in
// "許", "功", ...) is not a backslash and stays.
std::string ForwardSlashes(const std::string& big5Path);

// A UTF-8 source literal as Big5 narrow text (the program's own messages).
std::string Big5Text(const char* utf8Literal);

// The text without any ASCII space (U+0020) or ideographic space (U+3000).
std::u16string RemoveSpaces(const std::u16string& address);
