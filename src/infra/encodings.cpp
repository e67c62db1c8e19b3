#include "infra/encodings.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

#include "bridge/operation_result.h"

namespace {

// Converts the whole input in one call; returns false on any conversion error.
bool IconvConvert(const char* to, const char* from, const char* input, std::size_t inputBytes,
                  std::size_t room, std::string& output, bool skipUnmappable = false) {
    output.clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv_open failed");
    }
    if (inputBytes == 0) {
        iconv_close(cd);
        return true;
    }
    output.assign(room, '\0');
    char* in = const_cast<char*>(input);
    std::size_t inLeft = inputBytes;
    char* out = output.data();
    std::size_t outLeft = room;
    bool ok = true;
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1)) {
            break;
        }
        if (skipUnmappable && errno == EILSEQ && outLeft > 0) {
            // A character the target lacks: write "?" and step over one source unit.
            *out++ = '?';
            --outLeft;
            std::size_t step = 2;  // the wide source is UTF-16LE
            if (inLeft >= 4) {
                const unsigned char hi = static_cast<unsigned char>(in[1]);
                if (hi >= 0xD8 && hi <= 0xDB) step = 4;
            }
            step = std::min(step, inLeft);
            in += step;
            inLeft -= step;
            continue;
        }
        ok = false;
        break;
    }
    iconv_close(cd);
    if (!ok) {
        output.clear();
        return false;
    }
    output.resize(room - outLeft);
    return true;
}

std::u16string BytesToWide(const std::string& bytes) {
    std::u16string wide(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return wide;
}

std::string WideToBytes(const std::u16string& wide) {
    std::string bytes(wide.size() * 2, '\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
        bytes[2 * i] = static_cast<char>(wide[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
    }
    return bytes;
}

std::string Convert(const char* to, const char* from, const std::string& input, std::size_t room,
                    const char* failure = "iconv conversion failed") {
    std::string output;
    if (!IconvConvert(to, from, input.data(), input.size(), room, output)) {
        throw std::runtime_error(failure);
    }
    return output;
}

// The wide form on this platform is UTF-16 in little-endian order.
constexpr const char* kWide = "UTF-16LE";

}  // namespace

std::u16string Big5ToWide(const std::string& big5) {
    return BytesToWide(Convert(kWide, "BIG5", big5, big5.size() * 2));
}

std::u16string Utf8ToWide(const std::string& utf8) {
    return BytesToWide(Convert(kWide, "UTF-8", utf8, utf8.size() * 2));
}

std::string WideToUtf8(const std::u16string& wide) {
    return Convert("UTF-8", kWide, WideToBytes(wide), wide.size() * 4);
}

std::string Big5ToUtf8(const std::string& big5) {
    return Convert("UTF-8", "BIG5", big5, big5.size() * 4);
}

std::string Utf8ToBig5(const std::string& utf8) {
    return Convert("BIG5", "UTF-8", utf8, utf8.size() * 2);
}

std::u16string Utf8ToUtf16Le(const std::string& utf8) {
    return BytesToWide(Convert("UTF-16LE", "UTF-8", utf8, utf8.size() * 2 + 2, "iconv failed"));
}

std::string WideToAnsi(const std::u16string& wide) {
    // Like the system conversion: the input ends at its first NUL.
    const std::u16string text = wide.substr(0, wide.find(u'\0'));
    if (text.empty()) return {};
    const std::string bytes = WideToBytes(text);
    std::string output;
    try {
        if (!IconvConvert("BIG5", kWide, bytes.data(), bytes.size(), text.size() * 2, output, true)) {
            return {};
        }
    } catch (const std::exception&) {
        return {};
    }
    return output;
}

std::string BoolToText(bool flag) { return flag ? "true" : "false"; }

std::string Base64Encode(const unsigned char* data, std::size_t length) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += kAlphabet[v & 63];
    }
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

std::vector<unsigned char> Base64Decode(OperationResult& result, const std::string& text) {
    auto value = [](unsigned char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    const std::size_t capacity = text.size();
    std::vector<unsigned char> out;
    out.reserve(capacity);
    unsigned group = 0;
    int counted = 0;
    auto flush = [&] {
        // 4, 3 or 2 characters give 3, 2 or 1 bytes; a lone character gives nothing.
        const int bytes = counted - 1;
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
        const int v = value(c);
        if (v < 0) continue;
        group = (group << 6) | static_cast<unsigned>(v);
        if (++counted == 4) flush();
    }
    if (counted > 0) flush();
    if (out.empty()) {
        result.Set(ResultCode::Base64DecodeFailed);
    }
    return out;
}

std::string SystemPathFromNarrow(const std::string& big5Path) {
    if (ContainsNul(big5Path)) throw std::invalid_argument("a path holds a NUL character");
    return Big5ToUtf8(big5Path);
}

std::string NarrowPathFromSystem(const std::string& systemPath) {
    std::u16string wide;
    try {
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
        if (byte >= 0x81 && i + 1 < result.size()) {
            ++i;  // a double-byte character: its second byte is not a separator
        } else if (result[i] == '\\') {
            result[i] = '/';
        }
    }
    return result;
}

std::string Big5Text(const char* utf8Literal) { return Utf8ToBig5(utf8Literal); }

std::u16string RemoveSpaces(const std::u16string& address) {
    std::u16string cleaned;
    cleaned.reserve(address.size());
    for (const char16_t c : address) {
        if (c != u' ' && c != u'\u3000') cleaned += c;
    }
    return cleaned;
}
