/*
 * Tests the helpers that form the portal address. RemoveSpaces strips only ASCII and ideographic
 * spaces, and the KOVIXPC_PORTAL_BASE variable takes precedence over the compiled-in base.
 * MakePortalVerifyNo yields nine evenly drawn digits. BuildPortalAddress joins the space-free base
 * with fixed query fields, a fresh verify number and an identify number, which is recomputed here
 * independently. ScopedEnv limits each variable change to its scope.
 */
#include "host/portal_address.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <regex>
#include <set>
#include <string>

#include "infra/encodings.h"
#include "temp_home.h"

namespace {

TEST(RemoveSpacesTest, RemovesOnlyAsciiAndIdeographicSpaces) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"", u""},
        {u"https://portal.example/Kovix", u"https://portal.example/Kovix"},
        {u" https://por tal.example /Kovix ", u"https://portal.example/Kovix"},
        {u"\u3000https://portal\u3000.example/Kovix\u3000\u3000", u"https://portal.example/Kovix"},
        {u"   \u3000 ", u""},
        // Tabs, no-break spaces, line breaks and other wide spaces stay.
        {u"a\tb\u00A0c\nd\u2003e", u"a\tb\u00A0c\nd\u2003e"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(RemoveSpaces(input), expected);
}

TEST(PortalBaseAddressTest, TheEnvironmentOverridesTheCompiledInAddress) {
    {
        // An empty value counts as unset, so the compiled-in default is used.
        ScopedEnv unset("KOVIXPC_PORTAL_BASE", "");
        EXPECT_EQ(PortalBaseAddress(), Utf8ToWide(KOVIXPC_DEFAULT_PORTAL_BASE));
    }
    ScopedEnv set("KOVIXPC_PORTAL_BASE", "http://127.0.0.1:8443/Kovix");
    EXPECT_EQ(PortalBaseAddress(), u"http://127.0.0.1:8443/Kovix");
}

// With 2000 numbers, uniform digits make a run without any leading zero about 0.9^2000 likely, so
// leadingZero guards against numbers drawn from a range that skips them.
TEST(PortalVerifyNoTest, NineDigitsUniformlyDrawn) {
    std::array<int, 10> counts{};
    std::set<std::string> seen;
    bool leadingZero = false;
    constexpr int kNumbers = 2000;
    for (int i = 0; i < kNumbers; ++i) {
        const std::string number = MakePortalVerifyNo();
        ASSERT_TRUE(std::regex_match(number, std::regex("[0-9]{9}"))) << number;
        leadingZero = leadingZero || number[0] == '0';
        for (const char c : number) ++counts[c - '0'];
        seen.insert(number);
    }
    EXPECT_TRUE(leadingZero);
    // Among 10^9 possible numbers, 2000 draws are expected to repeat about 0.002 times, so more
    // than four repeats points to a weak source.
    EXPECT_GT(seen.size(), kNumbers - 5u);
    // 18000 digits, 1800 expected for each; far outside these bounds only when biased.
    for (int digit = 0; digit < 10; ++digit) {
        // Each digit count has a standard deviation near sqrt(18000 × 0.1 × 0.9) ≈ 40, so 1500 and
        // 2100 lie more than seven deviations from 1800.
        EXPECT_GT(counts[digit], 1500) << digit;
        EXPECT_LT(counts[digit], 2100) << digit;
    }
}

// The identification number the portal expects, computed here independently:
// upper-case SHA-256 over the UTF-16LE text of the fields in their fixed order.
std::string ExpectedIdentifyNo(const std::string& verifyNo) {
    const std::string input = std::string("40318256") + "1.0" + "2" + verifyNo + "" + "KovixPFX" + "brenoza_2";
    std::string utf16le;
    // Appending a zero byte after each char is UTF-16LE only because every field here is ASCII;
    // verifyNo is nine digits.
    for (const char c : input) {
        utf16le += c;
        utf16le += '\0';
    }
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(utf16le.data(), utf16le.size(), digest, &length, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    // Two upper-case hex characters per digest byte, giving the 64 characters the address pattern
    // expects.
    for (unsigned i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

TEST(BuildPortalAddressTest, ExactAddressWithFreshNumbers) {
    // Spaces anywhere in the configured base address do not reach the address.
    ScopedEnv base("KOVIXPC_PORTAL_BASE", " https://portal.exa mple.com.tw\u3000/Kovix ");
    // The dots are escaped so they match only literally. Group 1 captures the verify number and
    // group 2 the identify number.
    const std::regex shape(
        "https://portal\\.example\\.com\\.tw/Kovix/Kovix\\?openerOrigin=&BusinessNo=40318256&ApiVersion=1\\.0"
        "&HashKeyNo=2&VerifyNo=([0-9]{9})&ReturnParams=&MemberNo=&RAFunc=KovixPFX&IdentifyNo=([0-9A-F]{64})");
    std::set<std::string> verifyNumbers;
    for (int i = 0; i < 3; ++i) {
        const std::string address = WideToUtf8(BuildPortalAddress());
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(address, parts, shape)) << address;
        // The identify number must be the hash over this very address's verify number, tying the
        // two fields together.
        EXPECT_EQ(parts[2].str(), ExpectedIdentifyNo(parts[1].str()));
        verifyNumbers.insert(parts[1].str());
    }
    // Three calls must give three different verify numbers, so each address draws a new one.
    EXPECT_EQ(verifyNumbers.size(), 3u);
}

}  // namespace
