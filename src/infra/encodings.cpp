/*
 * Implements the text helpers: a base64 encoder with "=" padding, a lenient decoder and a strict
 * decoder, hex in either case through one shared routine, conversion between Big5 paths and system
 * names, and space removal. The path and UTF-8 checks rely on the character set functions in
 * text_conversion. IsUtf8 and NarrowPathFromSystem turn the exceptions those functions throw into
 * false or an empty string. Both decoders use Base64Value as their single alphabet lookup.
 */
#include "infra/encodings.h"

#include <stdexcept>

#include "core/operation_result.h"

namespace {

// The value of a base64 character; -1 outside the alphabet.
int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Each byte gives its high nibble first, so 0xA7 becomes "a7" or "A7".
std::string Hex(const unsigned char* data, std::size_t length, const char (&digits)[17]) {
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0xF];
    }
    return text;
}

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

}  // namespace

std::string BoolToText(bool flag) { return flag ? "true" : "false"; }

bool IsUtf8(const std::string& bytes) {
    try {
        Utf8ToWide(bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string Base64Encode(const unsigned char* data, std::size_t length) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Three bytes make 24 bits that are split into four 6-bit indices. For example, "Man"
        // (0x4D 0x61 0x6E) gives 19, 22, 5 and 46, which encode as "TWFu".
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += kAlphabet[v & 63];
    }
    // One leftover byte gives two characters and "==", and two leftover bytes give three
    // characters and "="; for example, "M" becomes "TQ==".
    if (const std::size_t rest = length - i; rest > 0) {
        const unsigned v = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::string Base64Encode(const std::vector<unsigned char>& data) { return Base64Encode(data.data(), data.size()); }

Result<std::vector<unsigned char>> Base64Decode(const std::string& text) {
    const std::size_t capacity = text.size();
    std::vector<unsigned char> out;
    // Decoding never produces more bytes than there are input characters, so this reserve is also
    // the limit that flush checks.
    out.reserve(capacity);
    unsigned group = 0;
    int counted = 0;
    auto flush = [&] {
        // 4, 3 or 2 characters give 3, 2 or 1 bytes; a lone character gives nothing.
        const int bytes = counted - 1;
        // The partial group is shifted up to fill 24 bits. For "TQ", the group is 19<<6|16 =
        // 0x4D0, which shifted by 12 becomes 0x4D0000 and yields the single byte 0x4D.
        const unsigned bits = group << (6 * (4 - counted));
        for (int b = 0; b < bytes && out.size() < capacity; ++b) {
            out.push_back(static_cast<unsigned char>(bits >> (16 - 8 * b)));
        }
        group = 0;
        counted = 0;
    };
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\0' && counted == 0) break;  // a NUL where a group would begin ends the text
        const int v = Base64Value(c);
        // Spaces, line breaks, "=" and any other foreign byte are skipped without closing a group,
        // so "TW Fu" decodes the same as "TWFu".
        if (v < 0) continue;
        group = (group << 6) | static_cast<unsigned>(v);
        if (++counted == 4) flush();
    }
    if (counted > 0) flush();
    // If nothing comes out, as with empty input or input that is only padding, the result is a
    // failure rather than an empty success.
    if (out.empty()) return Result<std::vector<unsigned char>>::Failure(ResultCode::Base64DecodeFailed);
    return Result<std::vector<unsigned char>>::Success(std::move(out));
}

long Base64DecodeStrict(std::string_view text, unsigned char* out) {
    if (text.empty() || text.size() % 4 != 0) return -1;
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
    long written = 0;
    unsigned bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int v = Base64Value(static_cast<unsigned char>(text[i]));
        if (v < 0) return -1;
        bits = (bits << 6) | static_cast<unsigned>(v);
        if (++count == 4) {
            out[written++] = static_cast<unsigned char>(bits >> 16);
            out[written++] = static_cast<unsigned char>(bits >> 8);
            out[written++] = static_cast<unsigned char>(bits);
            bits = 0;
            count = 0;
        }
    }
    // Three characters hold 18 bits, and their low 2 bits are dropped. For "TWE=", bits is
    // 0x13584, so bits>>10 gives 0x4D and bits>>2 gives 0x61, which is "Ma".
    if (count == 3) {
        out[written++] = static_cast<unsigned char>(bits >> 10);
        out[written++] = static_cast<unsigned char>(bits >> 2);
    } else if (count == 2) {
        out[written++] = static_cast<unsigned char>(bits >> 4);
    }
    return written;
}

std::string SystemPathFromNarrow(const std::string& big5Path) {
    if (ContainsNul(big5Path)) throw std::invalid_argument("a path holds a NUL character");
    return Big5ToUtf8(big5Path);
}

std::string NarrowPathFromSystem(const std::string& systemPath) {
    std::u16string wide;
    try {
        // If Utf8ToWide rejects the name, the result is an empty string rather than an exception.
        wide = Utf8ToWide(systemPath);
    } catch (const std::exception&) {
        return {};
    }
    return WideToAnsi(wide);
}

std::string ForwardSlashes(const std::string& big5Path) {
    std::string result = big5Path;
    for (std::size_t i = 0; i < result.size(); ++i) {
        const auto byte = static_cast<unsigned char>(result[i]);
        // A byte of 0x81 or above that has a byte after it is taken as a pair with that byte. For
        // example, B3 5C stays unchanged while "a\b" becomes "a/b"; a lead byte at the very end is
        // checked on its own.
        if (byte >= 0x81 && i + 1 < result.size()) {
            ++i;  // a double-byte character: its second byte is not a separator
        } else if (result[i] == '\\') {
            result[i] = '/';
        }
    }
    return result;
}

std::u16string RemoveSpaces(const std::u16string& address) {
    std::u16string cleaned;
    cleaned.reserve(address.size());
    for (const char16_t c : address) {
        // U+3000 is the ideographic space that full-width input produces.
        if (c != u' ' && c != u'\u3000') cleaned += c;
    }
    return cleaned;
}

std::string LowerHex(const std::vector<unsigned char>& bytes) { return Hex(bytes.data(), bytes.size(), kLowerDigits); }

std::string UpperHex(const unsigned char* data, std::size_t length) { return Hex(data, length, kUpperDigits); }

std::string UpperHex(const std::vector<unsigned char>& bytes) { return UpperHex(bytes.data(), bytes.size()); }
