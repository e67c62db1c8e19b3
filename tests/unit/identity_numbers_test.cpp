/*
 * Tests for the identity numbers. MakeVerifyNo gives a new 32-digit upper-case hex value on each
 * call. MakeIdentifyNo hashes its six inputs with SHA-256 over their UTF-16LE form and returns
 * upper-case hex as UTF-16 text, together with an outcome.
 */
#include "bridge/identity_numbers.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/operation_result.h"

namespace {

const std::string kVerifyNo = "0123456789ABCDEF0123456789ABCDEF";

TEST(MakeVerifyNo, IsThirtyTwoUpperCaseHexDigitsAndNewEachTime) {
    const std::string first = MakeVerifyNo();
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{32}"))) << first;
    EXPECT_NE(MakeVerifyNo(), first);
}

// Expected digests computed independently (Python hashlib over UTF-16LE).
TEST(MakeIdentifyNo, IsSha256OverUtf16LeInTheConcatenationOrder) {
    // The fixed verify number keeps these digests repeatable, unlike one from MakeVerifyNo.
    const Result<std::u16string> empty =
        MakeIdentifyNo(kBusinessNo, kVerifyNo, kApiVersion, kHashKeyNo2, kHashKey2, "");
    EXPECT_EQ(empty.value, u"DD7AE7827656FE90AE425497806D08618E522504E968FDCDB1C447DC3B9B7643");
    EXPECT_EQ(empty.outcome.code, 0);
    const Result<std::u16string> named =
        MakeIdentifyNo(kBusinessNo, kVerifyNo, kApiVersion, kHashKeyNo1, kHashKey1, "王小明😀");
    EXPECT_EQ(named.value, u"CAF239F60597FFE05B9F3368A00FA0A7C9BE773139A2A7598980B3288A0B8FA6");
    EXPECT_EQ(named.outcome.code, 0);
    // The digest of the UTF-8 bytes would be D95F5369...: not what the portal expects.
    EXPECT_NE(empty.value,
              u"D95F53699487D7B28FEE83F2A8C3EA2132B35C09AB1932ED4E409A0B74FCCE23");
}

// A leading byte order mark is dropped only when text follows it, and on its own it becomes
// U+FEFF. Stray continuation bytes are skipped instead of causing a failure.
TEST(Utf8ToUtf16ForHash, DropsALeadingBomAndSkipsStrayContinuationBytes) {
    EXPECT_EQ(Utf8ToUtf16ForHash("\xEF\xBB\xBF" "a"), u"a");
    EXPECT_EQ(Utf8ToUtf16ForHash("\xEF\xBB\xBF"), u"\xFEFF") << "the mark alone is kept";
    EXPECT_EQ(Utf8ToUtf16ForHash("a\x80\xBF" "b"), u"ab");
    EXPECT_EQ(Utf8ToUtf16ForHash("王😀"), u"王😀");
}

}  // namespace
