// The conversions give what glibc's iconv gives for the same input, byte for
// byte, and fail where it fails: a table of edge cases and many random texts,
// each converted by the program and by a descriptor opened here.
#include "core/text_conversion.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// iconv's own answer: the converted bytes, or nothing when it refuses.
std::optional<std::string> Reference(const char* to, const char* from, const std::string& input) {
    // EXPECT_NE records a failure when the pair of encodings cannot be opened, but it does not
    // stop the conversion that follows.
    const iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Four output bytes per input byte, plus four, leave enough room that iconv never stops
    // because the buffer is full. A 3-byte input, for example, gets a 16-byte buffer.
    std::string output(input.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    // A single call with no flush. A refusal here covers both an invalid sequence and one cut
    // short at the end, so "\xA6" and "\xE6\x88" both count as refusals.
    const bool ok = iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!ok) return std::nullopt;
    // outLeft is the unused tail, so the string keeps only the bytes that were written.
    output.resize(output.size() - outLeft);
    return output;
}

// Byte 2i is the low half and byte 2i+1 the high half, so the bytes 0x10 0x62 give 0x6210. An odd
// last byte is dropped.
std::u16string FromLeBytes(const std::string& bytes) {
    std::u16string wide(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return wide;
}

// A conversion that throws std::runtime_error becomes nullopt, so it compares equal to iconv's
// refusal. Any other exception escapes and fails the test.
template <typename Convert>
auto Attempt(Convert convert) -> std::optional<decltype(convert())> {
    try {
        return convert();
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// Every conversion of the narrow input against iconv.
void CheckNarrow(const std::string& input) {
    SCOPED_TRACE(testing::PrintToString(input));
    // The same reference serves both Utf8ToWide and Utf8ToUtf16Le, so the two must also agree with
    // each other.
    const auto utf8ToWide = Reference("UTF-16LE", "UTF-8", input);
    EXPECT_EQ(Attempt([&] { return Utf8ToWide(input); }),
              utf8ToWide ? std::optional(FromLeBytes(*utf8ToWide)) : std::nullopt);
    EXPECT_EQ(Attempt([&] { return Utf8ToUtf16Le(input); }),
              utf8ToWide ? std::optional(FromLeBytes(*utf8ToWide)) : std::nullopt);
    const auto big5ToWide = Reference("UTF-16LE", "BIG5", input);
    EXPECT_EQ(Attempt([&] { return Big5ToWide(input); }),
              big5ToWide ? std::optional(FromLeBytes(*big5ToWide)) : std::nullopt);
    // Both sides are byte strings, so the reference is compared as it is, with no widening.
    EXPECT_EQ(Attempt([&] { return Big5ToUtf8(input); }), Reference("UTF-8", "BIG5", input));
    EXPECT_EQ(Attempt([&] { return Utf8ToBig5(input); }), Reference("BIG5", "UTF-8", input));
}

// WideToUtf8 must match iconv exactly, refusals included. WideToAnsi is not wrapped in Attempt, so
// it must not throw for any input. Its output is checked only when iconv can put the text up to
// the first NUL into Big5.
void CheckWide(const std::u16string& input) {
    SCOPED_TRACE(testing::PrintToString(Utf16LeBytes(input)));
    EXPECT_EQ(Attempt([&] { return WideToUtf8(input); }), Reference("UTF-8", "UTF-16LE", Utf16LeBytes(input)));
    // With no NUL, find returns npos and substr keeps the whole text. For u"ab\0cd", WideToAnsi is
    // expected to give the Big5 bytes of "ab".
    const std::u16string untilNul = input.substr(0, input.find(u'\0'));
    const auto big5 = Reference("BIG5", "UTF-16LE", Utf16LeBytes(untilNul));
    if (big5) {
        EXPECT_EQ(WideToAnsi(input), *big5);
    }
}

TEST(TextConversion, EdgeCasesConvertAsIconvDoes) {
    const std::string narrow[] = {
        "",
        std::string("a\0b", 3),
        "plain ASCII /home/user/a.pfx",
        "\x7F",
        "\x80",
        "\xA6\xA8\xA5\x5C",            // 成功 in Big5
        "\xA5\x5C\x5C",                // Big5 whose second byte is a backslash
        "\xA6",                        // Big5 cut short
        "\xEF\xBB\xBF" "bom",          // a UTF-8 byte-order mark is a character
        "\xC0\xAF",                    // overlong "/"
        "\xC1\xBF",
        "\xC2\x80",                    // lowest two-byte form
        "\xDF\xBF",
        "\xE0\x9F\xBF",                // overlong three-byte form
        "\xE0\xA0\x80",
        "\xED\x9F\xBF",                // below the surrogates
        "\xED\xA0\x80",                // a surrogate
        "\xED\xBF\xBF",
        "\xEE\x80\x80",
        "\xEF\xBF\xBF",
        "\xF0\x8F\xBF\xBF",            // overlong four-byte form
        "\xF0\x90\x80\x80",
        "\xF4\x8F\xBF\xBF",            // U+10FFFF
        "\xF4\x90\x80\x80",            // above U+10FFFF
        "\xF5\x80\x80\x80",
        "\xF8\x88\x80\x80\x80",        // five-byte form
        "\xFE",
        "\xFF",
        "\xE6\x88",                    // cut short
        "\xE6\x88" "a",                // a trail byte missing
        "\x80\x80",                    // trail bytes alone
        "成功 😀 許功蓋 这",
    };
    for (const std::string& text : narrow) CheckNarrow(text);
    const std::u16string wide[] = {
        u"",
        std::u16string(u"ab\0cd", 5),
        u"成功 😀 許功蓋 这",
        std::u16string(1, char16_t(0xD800)),
        std::u16string(1, char16_t(0xDC00)),
        std::u16string{char16_t(0xD83D), char16_t(0xDE00)},
        std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
        std::u16string{char16_t(0xD83D), u'a'},
        std::u16string{u'a', char16_t(0xDBFF), char16_t(0xDFFF)},
        std::u16string{char16_t(0xFEFF), u'x'},
        std::u16string{char16_t(0xFFFF)},
    };
    for (const std::u16string& text : wide) CheckWide(text);
}

TEST(TextConversion, RandomTextsConvertAsIconvDoes) {
    // A fixed seed gives the same texts on every run, so a failing input can be repeated.
    std::mt19937 random(20240613);
    // Bytes drawn mostly from the ranges where the forms differ.
    const std::vector<unsigned char> interesting = {0x00, 0x2F, 0x41, 0x5C, 0x7F, 0x80, 0x8F, 0x9F, 0xA1,
                                                    0xA4, 0xA6, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE6, 0xED,
                                                    0xEF, 0xF0, 0xF4, 0xF5, 0xF9, 0xFE, 0xFF};
    for (int round = 0; round < 3000; ++round) {
        // The text is 0 to 11 bytes long. Each byte comes half the time from the list above and
        // otherwise from the full range 0–255.
        std::string text(random() % 12, '\0');
        for (char& c : text) {
            c = static_cast<char>(random() % 2 ? interesting[random() % interesting.size()] : random() % 256);
        }
        CheckNarrow(text);
        std::u16string wide(random() % 8, u'\0');
        for (char16_t& c : wide) {
            // A pick of 0 gives a surrogate in 0xD800–0xDFFF, a pick of 1 gives ASCII, and 2 or 3
            // give any 16-bit unit. So about a quarter of the units are surrogates, which are
            // often unpaired.
            const unsigned pick = random() % 4;
            c = static_cast<char16_t>(pick == 0   ? 0xD800 + random() % 0x800
                                      : pick == 1 ? random() % 0x80
                                                  : random() % 0x10000);
        }
        CheckWide(wide);
    }
}

TEST(TextConversion, ThreadsConvertAtTheSameTimeWithoutMixingTheirTexts) {
    const std::string big5 = Utf8ToBig5("憑證儲存區 成功 許功蓋");
    std::vector<std::thread> threads;
    // Each thread counts only into its own slot, so the counters need no lock.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (Big5ToUtf8(big5) != "憑證儲存區 成功 許功蓋" || Big5ToWide(big5) != u"憑證儲存區 成功 許功蓋" ||
                    WideToAnsi(u"憑證 这") != Utf8ToBig5("憑證 ") + "?") {
                    ++wrong[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// Input that reads as Big5 comes back as the same text whether or not a substitute is given.
// Otherwise each byte becomes the code unit of the same value, so "\xFF\x80" becomes U+00FF
// U+0080, or the substitute is used for each byte at or above 0x80.
TEST(WidenLeniently, Big5AsItIsAnythingElseByteByByte) {
    const struct {
        std::string narrow;
        std::optional<char16_t> substitute;
        std::u16string wide;
    } cases[] = {
        {Big5Text("王a"), std::nullopt, u"王a"},
        {Big5Text("王a"), u'?', u"王a"},
        {"a\xFF\x80" "b", std::nullopt, u"a\u00FF\u0080b"},
        {"a\xFF\x80" "b", u'?', u"a??b"},
        {"", u'?', u""},
    };
    for (const auto& c : cases) EXPECT_EQ(WidenLeniently(c.narrow, c.substitute), c.wide);
}

}  // namespace
