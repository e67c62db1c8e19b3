/*
 * Makes the two numbers the identity methods reply with: verifyNo as 32 hex digits of 16 random
 * bytes, and identifyNo as the upper-case hex SHA-256 of a concatenation that includes verifyNo
 * and the member number. That text is first decoded from UTF-8 by Utf8ToUtf16ForHash and then
 * hashed as UTF-16LE bytes, so the digest depends on the UTF-16 form of the text, not on its UTF-8
 * bytes.
 */
#include "bridge/identity_numbers.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "core/operation_result.h"
#include "core/text_conversion.h"
#include "infra/encodings.h"

std::string MakeVerifyNo() {
    unsigned char bytes[16];
    // A failing random source throws instead of returning a number, and the dispatcher ends such a
    // message as an unexpected error.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("Failed to generate verifyNo");
    }
    // A GUID's fields (one 32-bit, two 16-bit, eight bytes) printed most
    // significant first: the random bytes in order.
    return UpperHex(bytes, sizeof bytes);
}

std::u16string Utf8ToUtf16ForHash(const std::string& utf8) {
    std::u16string out;
    std::size_t i = 0;
    const std::size_t n = utf8.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
    // The mark EF BB BF is dropped only when more bytes follow it, so a text of exactly those
    // three bytes decodes to U+FEFF.
    if (n > 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) i = 3;
    while (i < n) {
        const unsigned char lead = byte(i);
        int extra;
        char32_t cp;
        if (lead < 0x80) {
            extra = 0;
            cp = lead;
        } else if (lead < 0xC0) {
            ++i;  // a continuation byte cannot begin a sequence
            continue;
        } else if (lead < 0xE0) {
            extra = 1;
            cp = lead & 0x1F;
        } else if (lead < 0xF0) {
            extra = 2;
            cp = lead & 0x0F;
        } else {
            extra = 3;
            cp = lead & 0x07;
        }
        ++i;
        for (int k = 0; k < extra && i < n; ++k, ++i) {
            cp = (cp << 6) | (byte(i) & 0x3F);
        }
        // A code point above the BMP becomes a surrogate pair. For U+1F600, subtracting 0x10000
        // leaves 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + ((cp >> 10) & 0x3FF));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

Result<std::u16string> MakeIdentifyNo(const std::string& businessNo, const std::string& verifyNo,
                                      const std::string& apiVersion, const std::string& hashKeyNo,
                                      const std::string& hashKey, const std::string& memberNo) {
    // The concatenation order differs from the parameter order.
    const std::string input = businessNo + apiVersion + hashKeyNo + verifyNo + memberNo + kRaFunc + hashKey;
    const std::string bytes = Utf16LeBytes(Utf8ToUtf16ForHash(input));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // A digest of any length other than SHA-256's 32 bytes counts as failure, so identifyNo is
    // either 64 digits or carries IdentifyNoFailed.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1 ||
        digestLength != 32) {
        return Result<std::u16string>::Failure(ResultCode::IdentifyNoFailed);
    }
    const std::string hex = UpperHex(digest, digestLength);
    return Result<std::u16string>::Success(std::u16string(hex.begin(), hex.end()));
}
