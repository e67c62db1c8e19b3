#pragma once
// Text helpers above the character set conversions: base64, paths between
// Big5 and the system's UTF-8 file names, flags as text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/text_conversion.h"

std::string BoolToText(bool flag);

// True when Utf8ToWide takes the bytes: well-formed UTF-8.
bool IsUtf8(const std::string& bytes);

std::string Base64Encode(const unsigned char* data, std::size_t length);
std::string Base64Encode(const std::vector<unsigned char>& data);
// Lenient: skips every byte outside the alphabet. Codes: 0, 1214010 when no
// byte comes out.
Result<std::vector<unsigned char>> Base64Decode(const std::string& text);
// Strict: the whole text is base64 in groups of four, "=" only as the padding
// of the last group. Writes the bytes to out, which holds text.size() / 4 * 3;
// returns how many, or -1 for text that is not strict base64.
long Base64DecodeStrict(std::string_view text, unsigned char* out);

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

// The text without any ASCII space (U+0020) or ideographic space (U+3000).
std::u16string RemoveSpaces(const std::u16string& address);

// Hex of a byte block, two digits a byte in the bytes' order.
std::string LowerHex(const std::vector<unsigned char>& bytes);
std::string UpperHex(const unsigned char* data, std::size_t length);
std::string UpperHex(const std::vector<unsigned char>& bytes);
