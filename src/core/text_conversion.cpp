/*
 * Converts text among Big5, UTF-8 and UTF-16. The UTF-8 to and from UTF-16 directions are coded by
 * hand; every Big5 direction goes through iconv, using one cached descriptor per thread and
 * direction that is reset before each use. ASCII-only input skips iconv entirely. iconv output
 * comes back as raw bytes, and wide results are rebuilt from them as little-endian pairs. Most
 * functions throw on bad input, while WideToAnsi and WidenLeniently fall back instead.
 */
#include "core/text_conversion.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace {

// The wide form on this platform is UTF-16 in little-endian order.
constexpr const char* kWide = "UTF-16LE";

// One conversion descriptor per thread and direction, opened at its first use
// and kept: an iconv_t is not reentrant, and opening one for every call made
// glibc load and unload its Big5 module each time.
class CachedConverter {
public:
    // Only the pointers are kept; here they are string literals, which outlive the object.
    CachedConverter(const char* to, const char* from) : to_(to), from_(from) {}
    // A descriptor that was never opened is not closed; the thread_local owners are destroyed when
    // their thread ends.
    ~CachedConverter() {
        if (cd_ != kNone) iconv_close(cd_);
    }
    CachedConverter(const CachedConverter&) = delete;
    CachedConverter& operator=(const CachedConverter&) = delete;

    // The descriptor in its initial state.
    iconv_t Get() {
        if (cd_ == kNone) {
            cd_ = iconv_open(to_, from_);
            if (cd_ == kNone) throw std::runtime_error("iconv_open failed");
        }
        // A call with null buffers returns the descriptor to its initial shift state, so a
        // conversion that failed earlier leaves nothing behind.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        return cd_;
    }

private:
    // iconv_open returns (iconv_t)-1 on failure, so that value also marks "not opened yet".
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    const char* to_;
    const char* from_;
    iconv_t cd_ = kNone;
};

enum class Direction { Big5ToWide, Big5ToUtf8, Utf8ToBig5, WideToBig5 };

// Each thread gets its own four objects on its first call, and each descriptor is opened only when
// its direction is first used.
iconv_t Converter(Direction direction) {
    thread_local CachedConverter big5ToWide(kWide, "BIG5");
    thread_local CachedConverter big5ToUtf8("UTF-8", "BIG5");
    thread_local CachedConverter utf8ToBig5("BIG5", "UTF-8");
    thread_local CachedConverter wideToBig5("BIG5", kWide);
    switch (direction) {
        case Direction::Big5ToWide: return big5ToWide.Get();
        case Direction::Big5ToUtf8: return big5ToUtf8.Get();
        case Direction::Utf8ToBig5: return utf8ToBig5.Get();
        // Breaking out to the return after the switch gives every path a value; any other enum
        // value also lands on wideToBig5.
        case Direction::WideToBig5: break;
    }
    return wideToBig5.Get();
}

// Converts the whole input in one call; returns false on any conversion error.
bool IconvConvert(Direction direction, const char* input, std::size_t inputBytes, std::size_t room,
                  std::string& output, bool skipUnmappable = false) {
    // The output is cleared before Converter runs, so it is empty even when opening the descriptor
    // throws; an empty input still needs that descriptor.
    output.clear();
    const iconv_t cd = Converter(direction);
    if (inputBytes == 0) return true;
    // room is the caller's bound on output bytes; if it is too small, iconv fails with E2BIG and
    // the whole conversion fails.
    output.assign(room, '\0');
    char* in = const_cast<char*>(input);
    std::size_t inLeft = inputBytes;
    char* out = output.data();
    std::size_t outLeft = room;
    bool ok = true;
    while (inLeft > 0) {
        // Any return other than -1 means all of the input was consumed.
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1)) {
            break;
        }
        // Only EILSEQ with space left is skipped; a truncated sequence (EINVAL), a full buffer or
        // any error when skipUnmappable is false fails the call.
        if (skipUnmappable && errno == EILSEQ && outLeft > 0) {
            // A character the target lacks: write "?" and step over one source unit.
            *out++ = '?';
            --outLeft;
            std::size_t step = 2;  // the wide source is UTF-16LE
            if (inLeft >= 4) {
                const unsigned char hi = static_cast<unsigned char>(in[1]);
                // In UTF-16LE the high byte is in[1]; 0xD8–0xDB marks a lead surrogate, so the
                // pair is stepped over whole. Example: U+1F600 is 3D D8 00 DE, so hi is 0xD8 and
                // step is 4.
                if (hi >= 0xD8 && hi <= 0xDB) step = 4;
            }
            // The step never exceeds the bytes that remain.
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
    // Keeps only the bytes written. Example: room 10 with outLeft 4 leaves 6 bytes.
    output.resize(room - outLeft);
    return true;
}

std::u16string BytesToWide(const std::string& bytes) {
    // An odd trailing byte is dropped by the halving; each pair is read low byte first.
    std::u16string wide(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return wide;
}

std::string Convert(Direction direction, const std::string& input, std::size_t room) {
    std::string output;
    if (!IconvConvert(direction, input.data(), input.size(), room, output)) {
        throw std::runtime_error("iconv conversion failed");
    }
    return output;
}

// Text of bytes below 0x80 only reads the same in Big5, UTF-8 and UTF-16.
bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
bool IsAscii(const std::u16string& text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF) as UTF-16, the way glibc's converters take it; false for
// anything else, a sequence cut short included.
bool DecodeUtf8(const std::string& utf8, std::u16string& wide) {
    wide.clear();
    wide.reserve(utf8.size());
    const std::size_t size = utf8.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            wide += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        std::size_t count = 0;
        char32_t point = 0;
        char32_t lowest = 0;
        // 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 would
        // exceed U+10FFFF; a stray continuation byte (0x80–0xBF) is rejected here too.
        if (lead >= 0xC2 && lead <= 0xDF) {
            count = 2, point = lead & 0x1F, lowest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            count = 3, point = lead & 0x0F, lowest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 4, point = lead & 0x07, lowest = 0x10000;
        } else {
            return false;
        }
        // A sequence cut short at the end of the input fails.
        if (size - i < count) return false;
        for (std::size_t k = 1; k < count; ++k) {
            const unsigned char trail = static_cast<unsigned char>(utf8[i + k]);
            if ((trail & 0xC0) != 0x80) return false;
            point = (point << 6) | (trail & 0x3F);
        }
        // lowest rejects overlong forms. Example: E0 80 80 decodes to 0, which is below 0x800.
        if (point < lowest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        // Example: U+1F600 less 0x10000 is 0xF600, which gives the units 0xD800+0x3D = 0xD83D and
        // 0xDC00+0x200 = 0xDE00.
        if (point >= 0x10000) {
            point -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (point >> 10));
            wide += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
        } else {
            wide += static_cast<char16_t>(point);
        }
        i += count;
    }
    return true;
}

// UTF-16 as UTF-8; false for a surrogate that is not half of a pair.
bool EncodeUtf8(const std::u16string& wide, std::string& utf8) {
    utf8.clear();
    utf8.reserve(wide.size() + wide.size() / 2);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t point = wide[i];
        if (point >= 0xD800 && point <= 0xDFFF) {
            // Rejects a lone trail surrogate, a lead surrogate at the end, and a lead surrogate
            // not followed by a trail.
            if (point > 0xDBFF || i + 1 == wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) {
                return false;
            }
            // ++i consumes the trail unit, so the loop moves on past the pair.
            point = 0x10000 + ((point - 0xD800) << 10) + (wide[++i] - 0xDC00);
        }
        if (point < 0x80) {
            utf8 += static_cast<char>(point);
        } else if (point < 0x800) {
            utf8 += static_cast<char>(0xC0 | (point >> 6));
            utf8 += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (point >> 12));
            utf8 += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (point >> 18));
            utf8 += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return true;
}

// Each byte becomes one unit; this is only right for ASCII, which every caller checks first.
std::u16string WidenAscii(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

std::u16string Big5ToWide(const std::string& big5) {
    if (IsAscii(big5)) return WidenAscii(big5);
    // Two output bytes per input byte is enough: an ASCII byte gives 2 bytes and a two-byte Big5
    // character gives 2.
    return BytesToWide(Convert(Direction::Big5ToWide, big5, big5.size() * 2));
}

std::u16string Utf8ToWide(const std::string& utf8) {
    std::u16string wide;
    if (!DecodeUtf8(utf8, wide)) throw std::runtime_error("iconv conversion failed");
    return wide;
}

std::string WideToUtf8(const std::u16string& wide) {
    std::string utf8;
    if (!EncodeUtf8(wide, utf8)) throw std::runtime_error("iconv conversion failed");
    return utf8;
}

std::string Big5ToUtf8(const std::string& big5) {
    if (IsAscii(big5)) return big5;
    // A two-byte Big5 character becomes at most 3 UTF-8 bytes, well within 4 per input byte.
    return Convert(Direction::Big5ToUtf8, big5, big5.size() * 4);
}

std::string Utf8ToBig5(const std::string& utf8) {
    if (IsAscii(utf8)) return utf8;
    // Each UTF-8 character of two or more bytes becomes at most 2 Big5 bytes, and ASCII stays at
    // 1.
    return Convert(Direction::Utf8ToBig5, utf8, utf8.size() * 2);
}

std::u16string Utf8ToUtf16Le(const std::string& utf8) {
    std::u16string wide;
    if (!DecodeUtf8(utf8, wide)) throw std::runtime_error("iconv failed");
    return wide;
}

std::string WideToAnsi(const std::u16string& wide) {
    // Like the system conversion: the input ends at its first NUL.
    const std::u16string text = wide.substr(0, wide.find(u'\0'));
    if (text.empty()) return {};
    if (IsAscii(text)) return std::string(text.begin(), text.end());
    const std::string bytes = Utf16LeBytes(text);
    std::string output;
    try {
        // Each unit yields at most two Big5 bytes, and a surrogate pair yields a single "?". The
        // catch covers Converter's throw when the descriptor cannot be opened, which then gives
        // empty text.
        if (!IconvConvert(Direction::WideToBig5, bytes.data(), bytes.size(), text.size() * 2, output, true)) {
            return {};
        }
    } catch (const std::exception&) {
        return {};
    }
    return output;
}

std::string Big5Text(const char* utf8Literal) { return Utf8ToBig5(utf8Literal); }

std::string Utf16LeBytes(const std::u16string& wide) {
    // Low byte first: u"A" gives "A" followed by a zero byte.
    std::string bytes(wide.size() * 2, '\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
        bytes[2 * i] = static_cast<char>(wide[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
    }
    return bytes;
}

std::u16string WidenLeniently(const std::string& big5, std::optional<char16_t> substitute) {
    try {
        return Big5ToWide(big5);
    } catch (const std::exception&) {
        std::u16string wide;
        wide.reserve(big5.size());
        for (const char c : big5) {
            const auto byte = static_cast<unsigned char>(c);
            wide += byte < 0x80 || !substitute ? static_cast<char16_t>(byte) : *substitute;
        }
        return wide;
    }
}
