/*
 * Checks the stored form and round trip of SecretCipher, the exceptions it raises for changed or
 * malformed text, and how SessionSecret holds an encrypted password beside a clear PFX path. Each
 * test uses fresh instances.
 */
#include "bridge/session_secret.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

namespace {

TEST(SecretCipher, StoredFormIsLowerCaseHexOfCipherTextAndTag) {
    SecretCipher cipher;
    // An empty plaintext yields 32 hex digits, the tag alone; "abc" adds 3 bytes, or 6 digits, for
    // 38.
    EXPECT_EQ(cipher.Encrypt("").size(), 32u);
    const std::string text = cipher.Encrypt("abc");
    EXPECT_EQ(text.size(), 38u);
    EXPECT_TRUE(std::regex_match(text, std::regex("[0-9a-f]{38}")));
    EXPECT_EQ(cipher.Encrypt("abc"), text) << "same key and nonce for the whole run";
    SecretCipher other;
    EXPECT_NE(other.Encrypt("abc"), text) << "another run draws another key";
}

TEST(SecretCipher, RoundTripsAnyBytes) {
    SecretCipher cipher;
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (const std::string& plain : {std::string(), std::string("p@ss"), std::string("密碼"), all}) {
        EXPECT_EQ(cipher.Decrypt(cipher.Encrypt(plain)), plain);
    }
}

TEST(SecretCipher, TamperingFailsTheTagCheck) {
    SecretCipher cipher;
    const std::string text = cipher.Encrypt("secret");
    for (const std::size_t position : {std::size_t{0}, text.size() - 1}) {
        std::string changed = text;
        // Changes one hex digit at the first and at the last position, so both the cipher text and
        // the tag get altered.
        changed[position] = changed[position] == '0' ? '1' : '0';
        try {
            cipher.Decrypt(changed);
            ADD_FAILURE() << "tampered text decrypted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to finalize decryption");
        }
    }
    try {
        // Thirty non-hex characters in front make hex parsing fail before decryption starts, so a
        // different exception type is thrown.
        cipher.Decrypt(std::string(30, 'z') + text);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid stoi argument");
    }
}

TEST(SessionSecret, HoldsPasswordEncryptedAndPathInClear) {
    SessionSecret secret;
    EXPECT_FALSE(secret.HasPasswordAndPath());
    secret.SetPassword("pw");
    EXPECT_FALSE(secret.HasPasswordAndPath()) << "password alone";
    EXPECT_EQ(secret.EncryptedPassword().find("pw"), std::string::npos);
    EXPECT_EQ(secret.GetPassword(), "pw");
    secret.SetPfxPath("/tmp/a.pfx");
    EXPECT_TRUE(secret.HasPasswordAndPath());
    secret.Clear();
    EXPECT_FALSE(secret.HasPasswordAndPath());
    EXPECT_EQ(secret.GetPfxPath(), "");
    secret.SetPfxPath("/tmp/a.pfx");
    EXPECT_FALSE(secret.HasPasswordAndPath()) << "path alone";
    // Even an empty password is stored, as its 32-digit tag, which is enough for
    // HasPasswordAndPath together with the path set before.
    secret.SetPassword("");
    EXPECT_EQ(secret.EncryptedPassword().size(), 32u) << "an empty password is the tag alone";
    EXPECT_TRUE(secret.HasPasswordAndPath()) << "an empty password is still held";
}

}  // namespace
