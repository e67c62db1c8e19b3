#include "core/text_conversion.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace {

// One conversion descriptor, closed when it goes out of scope.
class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
    }
    ~IconvHandle() { iconv_close(cd_); }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    iconv_t Get() const { return cd_; }

private:
    iconv_t cd_;
};

// Converts the whole input in one call; returns false on any conversion error.
bool IconvConvert(const char* to, const char* from, const char* input, std::size_t inputBytes,
                  std::size_t room, std::string& output, bool skipUnmappable = false) {
    output.clear();
    const IconvHandle cd(to, from);
    if (inputBytes == 0) return true;
    output.assign(room, '\0');
    char* in = const_cast<char*>(input);
    std::size_t inLeft = inputBytes;
    char* out = output.data();
    std::size_t outLeft = room;
    bool ok = true;
    while (inLeft > 0) {
        if (iconv(cd.Get(), &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1)) {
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
    return Convert("UTF-8", kWide, Utf16LeBytes(wide), wide.size() * 4);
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
    const std::string bytes = Utf16LeBytes(text);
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

std::string Big5Text(const char* utf8Literal) { return Utf8ToBig5(utf8Literal); }

std::string Utf16LeBytes(const std::u16string& wide) {
    std::string bytes(wide.size() * 2, '\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
        bytes[2 * i] = static_cast<char>(wide[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
    }
    return bytes;
}
