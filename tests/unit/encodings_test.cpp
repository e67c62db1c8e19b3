/*
 * Unit tests that pin the conversions among Big5 bytes, UTF-8 strings and UTF-16 text, and the
 * Base64, hex and path helpers declared beside them. Each test feeds fixed inputs and compares
 * exact outputs. The case tables therefore also record which converters throw and with what text,
 * which ones substitute question marks, and which ones report failure through a Result instead of
 * an exception.
 */
#include "infra/encodings.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "core/operation_result.h"

namespace {

const std::string kBig5Success = "\xA6\xA8\xA5\x5C";  // 成功 in Big5

TEST(Encodings, RoundTripsBetweenTheThreeForms) {
    EXPECT_EQ(Big5ToWide(kBig5Success), u"成功");
    EXPECT_EQ(Big5ToUtf8(kBig5Success), "成功");
    EXPECT_EQ(Utf8ToBig5("成功"), kBig5Success);
    // The emoji lies outside the Basic Multilingual Plane, so the UTF-16 side must hold it as a
    // surrogate pair and the UTF-8 side as four bytes.
    EXPECT_EQ(Utf8ToWide("a😀b"), u"a😀b");
    EXPECT_EQ(WideToUtf8(u"a😀b"), "a😀b");
    EXPECT_EQ(Utf8ToUtf16Le("許功蓋"), u"許功蓋");
    EXPECT_EQ(Big5Text("使用者取消"), Utf8ToBig5("使用者取消"));
}

TEST(Encodings, EmptyInputGivesEmptyOutput) {
    EXPECT_EQ(Big5ToWide(""), u"");
    EXPECT_EQ(Utf8ToWide(""), u"");
    EXPECT_EQ(WideToUtf8(u""), "");
    EXPECT_EQ(Big5ToUtf8(""), "");
    EXPECT_EQ(Utf8ToBig5(""), "");
    EXPECT_EQ(Utf8ToUtf16Le(""), u"");
    EXPECT_EQ(WideToAnsi(u""), "");
}

// Every case must throw std::runtime_error with an exact message. Only Utf8ToUtf16Le uses the
// shorter text "iconv failed", so changing either converter's message breaks a case here.
TEST(Encodings, BadInputThrowsWithTheConversionText) {
    struct Case {
        const char* name;
        std::function<void()> convert;
        const char* text;
    };
    const Case cases[] = {
        {"simplified-only character to Big5", [] { Utf8ToBig5("这"); }, "iconv conversion failed"},
        {"emoji to Big5", [] { Utf8ToBig5("😀"); }, "iconv conversion failed"},
        {"truncated UTF-8", [] { Utf8ToWide("ab\xE6\x88"); }, "iconv conversion failed"},
        {"UTF-8 that is not Big5", [] { Big5ToWide("成功"); }, "iconv conversion failed"},
        {"lone surrogate", [] { WideToUtf8(std::u16string(1, char16_t(0xD800))); }, "iconv conversion failed"},
        {"bad UTF-8 to UTF-16LE", [] { Utf8ToUtf16Le("\xFF"); }, "iconv failed"},
    };
    // A converter that returns normally is reported by name. One that throws a type other than
    // std::runtime_error escapes the catch and fails the whole test.
    for (const Case& c : cases) {
        try {
            c.convert();
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text) << c.name;
        }
    }
}

// WideToAnsi never throws. Each character Big5 lacks becomes one question mark, even the emoji
// that takes two UTF-16 units, and an embedded NUL ends the output.
TEST(Encodings, WideToAnsiWritesQuestionMarksForWhatBig5Lacks) {
    EXPECT_EQ(WideToAnsi(u"成功"), kBig5Success);
    EXPECT_EQ(WideToAnsi(u"a这b😀c"), "a?b?c");
    EXPECT_EQ(WideToAnsi(std::u16string(u"ab\0cd", 5)), "ab");
}

TEST(Encodings, BoolToText) {
    EXPECT_EQ(BoolToText(true), "true");
    EXPECT_EQ(BoolToText(false), "false");
}

// With padding, 1 input byte gives 2 characters plus "==", 2 bytes give 3 plus "=", and 3 bytes
// give 4 with no padding; the last case reaches the '+' and '/' entries.
TEST(Base64, EncodesWithPadding) {
    const struct {
        std::string input;
        std::string encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
                 {std::string("\xFB\xFF", 2), "+/8="}};
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(c.input.data()), c.input.size()), c.encoded);
    }
}

TEST(Hex, TwoDigitsAByteInTheBytesOrder) {
    const struct {
        std::vector<unsigned char> bytes;
        std::string lower, upper;
    } cases[] = {
        {{}, "", ""},
        {{0x00}, "00", "00"},
        {{0x0f, 0xa0, 0xff, 0x5c}, "0fa0ff5c", "0FA0FF5C"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LowerHex(c.bytes), c.lower);
        EXPECT_EQ(UpperHex(c.bytes), c.upper);
        EXPECT_EQ(UpperHex(c.bytes.data(), c.bytes.size()), c.upper);
    }
}

// Base64Decode returns its bytes together with an outcome instead of throwing.
TEST(Base64, DecodesLenientlyAndReportsEmptyResults) {
    const struct {
        std::string text;
        std::string decoded;  // empty: decoding fails with 1214010
    } cases[] = {
        {"Zm9vYmFy", "foobar"},
        {"Zm9v\r\nYmFy", "foobar"},
        {"Zm8=", "fo"},
        {"Z m = 8", "fo"},
        {"Zm9vY", "foo"},  // a single trailing character is ignored
        {"+/8=", std::string("\xFB\xFF", 2)},
        {std::string("Zm9v\0Ym", 7), "foo"},  // a NUL where a group begins ends the text
        {"", ""},
        {"====", ""},
        {"Z", ""},
    };
    for (const auto& c : cases) {
        const Result<std::vector<unsigned char>> decoded = Base64Decode(c.text);
        const std::vector<unsigned char>& bytes = decoded.value;
        const OperationResult& result = decoded.outcome;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.decoded) << c.text;
        if (c.decoded.empty()) {
            // Empty input, padding alone and a single leftover character all fail with this same
            // code and message, because an empty decoding counts as failure.
            EXPECT_EQ(result.code, 1214010);
            EXPECT_EQ(result.message, Utf8ToBig5("Base64解碼失敗"));
        } else {
            EXPECT_EQ(result.code, 0);
        }
    }
}

// Narrow paths are Big5 inside the program but UTF-8 on the file system. The inward conversion
// throws on bytes that are not Big5, while the outward one writes '?' for what Big5 lacks.
TEST(SystemPaths, NarrowBig5PathsMapToUtf8FileNamesAndBack) {
    EXPECT_EQ(SystemPathFromNarrow(Utf8ToBig5("/home/王/憑證.pfx")), "/home/王/憑證.pfx");
    EXPECT_EQ(NarrowPathFromSystem("/home/王/憑證.pfx"), Utf8ToBig5("/home/王/憑證.pfx"));
    EXPECT_EQ(NarrowPathFromSystem("/tmp/这.pfx"), "/tmp/?.pfx");
    EXPECT_THROW(SystemPathFromNarrow("\xFF\xFF"), std::runtime_error);
}

}  // namespace
