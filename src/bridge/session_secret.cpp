/*
 * Keeps a certificate password in memory only in encrypted form. SecretCipher draws a random
 * 32-byte key and 12-byte nonce when it is built, encrypts with ChaCha20-Poly1305 into lower-case
 * hex, and decrypts by splitting off the trailing tag and checking it at finalization.
 * SessionSecret pairs the encrypted text with a PFX path, encrypting on each set and decrypting on
 * each get with its own cipher. The key, the nonce and temporary plaintext buffers are overwritten
 * with OPENSSL_cleanse when released.
 */
#include "bridge/session_secret.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "infra/encodings.h"

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Tag length in bytes: Encrypt appends exactly this many and Decrypt splits exactly this many off
// the end.
constexpr int kTagLength = 16;

// The unique_ptr frees the context on every exit, including the throws in its callers; failure is
// the message thrown when allocation fails.
CipherContext NewContext(const char* failure) {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) throw std::runtime_error(failure);
    return context;
}

// Holds plain bytes and wipes them when it goes.
struct CleansedBuffer {
    std::vector<unsigned char> bytes;
    explicit CleansedBuffer(std::size_t size) : bytes(size) {}
    ~CleansedBuffer() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

// Two characters at a time, each group read as std::stoi reads base 16.
std::vector<unsigned char> HexToBytes(const std::string& text) {
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() / 2 + 1);
    // An odd-length text ends with a one-character group, so "abc" gives 0xab then 0x0c.
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int value = 0;
        try {
            value = std::stoi(text.substr(i, 2), nullptr, 16);
        } catch (const std::invalid_argument&) {
            throw std::invalid_argument("invalid stoi argument");
        } catch (const std::out_of_range&) {
            throw std::out_of_range("stoi argument out of range");
        }
        bytes.push_back(static_cast<unsigned char>(value & 0xFF));
    }
    return bytes;
}

}  // namespace

// Each instance has its own key and nonce, so text encrypted by one SecretCipher decrypts only
// with that same instance; copying is deleted, so the key lives in one object.
SecretCipher::SecretCipher() {
    if (RAND_bytes(key_, sizeof key_) != 1 || RAND_bytes(nonce_, sizeof nonce_) != 1) {
        throw std::runtime_error("Failed to generate key and IV");
    }
}

SecretCipher::~SecretCipher() {
    OPENSSL_cleanse(key_, sizeof key_);
    OPENSSL_cleanse(nonce_, sizeof nonce_);
}

std::string SecretCipher::Encrypt(const std::string& plain) const {
    CipherContext context = NewContext("Failed to create context for encryption");
    if (EVP_EncryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, key_, nonce_) != 1) {
        throw std::runtime_error("Failed to initialize encryption");
    }
    // The cipher is a stream cipher, so the output is as long as the input; the block-size room
    // only covers what Final may write.
    std::vector<unsigned char> cipherText(plain.size() + EVP_CIPHER_CTX_block_size(context.get()));
    int produced = 0;
    if (EVP_EncryptUpdate(context.get(), cipherText.data(), &produced,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1) {
        throw std::runtime_error("Failed to encrypt data");
    }
    int finalBytes = 0;
    if (EVP_EncryptFinal_ex(context.get(), cipherText.data() + produced, &finalBytes) != 1) {
        throw std::runtime_error("Failed to finalize encryption");
    }
    cipherText.resize(static_cast<std::size_t>(produced + finalBytes));
    unsigned char tag[kTagLength];
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kTagLength, tag) != 1) {
        throw std::runtime_error("Failed to get tag");
    }
    // Example: a 5-byte password gives 5 cipher bytes plus 16 tag bytes, 21 bytes or 42 hex
    // characters; an empty password still gives 32.
    cipherText.insert(cipherText.end(), tag, tag + kTagLength);
    return LowerHex(cipherText);
}

std::string SecretCipher::Decrypt(const std::string& text) const {
    std::vector<unsigned char> bytes = HexToBytes(text);
    if (bytes.size() < kTagLength) {
        // Nothing the callers store is this short; it cannot hold a tag.
        throw std::runtime_error("Failed to finalize decryption");
    }
    const std::size_t cipherLength = bytes.size() - kTagLength;
    CipherContext context = NewContext("Failed to create context for decryption");
    if (EVP_DecryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, key_, nonce_) != 1) {
        throw std::runtime_error("Failed to initialize decryption");
    }
    // The spare byte keeps the buffer non-empty when the ciphertext is empty; the buffer is wiped
    // whether Decrypt returns or throws.
    CleansedBuffer plain(cipherLength + 1);
    int produced = 0;
    if (EVP_DecryptUpdate(context.get(), plain.bytes.data(), &produced, bytes.data(),
                          static_cast<int>(cipherLength)) != 1) {
        throw std::runtime_error("Failed to decrypt data");
    }
    // The expected tag must be set before Final, where it is checked; a wrong key or altered text
    // fails there and throws.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kTagLength, bytes.data() + cipherLength) != 1) {
        throw std::runtime_error("Failed to set tag");
    }
    int finalBytes = 0;
    if (EVP_DecryptFinal_ex(context.get(), plain.bytes.data() + produced, &finalBytes) != 1) {
        throw std::runtime_error("Failed to finalize decryption");
    }
    // The returned string is an unwiped copy; callers can pass it to CleansePassword.
    return std::string(reinterpret_cast<const char*>(plain.bytes.data()), static_cast<std::size_t>(produced + finalBytes));
}

// Even an empty password is stored as 32 hex characters, so HasPasswordAndPath then counts it as
// set.
void SessionSecret::SetPassword(const std::string& plain) { encryptedPassword_ = cipher_.Encrypt(plain); }

// Before any SetPassword, or after Clear, the stored text is empty and Decrypt throws.
std::string SessionSecret::GetPassword() const { return cipher_.Decrypt(encryptedPassword_); }

void SessionSecret::SetPfxPath(const std::string& path) { pfxPath_ = path; }

std::string SessionSecret::GetPfxPath() const { return pfxPath_; }

bool SessionSecret::HasPasswordAndPath() const { return !pfxPath_.empty() && !encryptedPassword_.empty(); }

void SessionSecret::Clear() {
    encryptedPassword_.clear();
    pfxPath_.clear();
}

void CleansePassword(std::string& plain) {
    // Bytes are overwritten first, since clear alone would leave them in the string's buffer.
    if (!plain.empty()) OPENSSL_cleanse(plain.data(), plain.size());
    plain.clear();
}
