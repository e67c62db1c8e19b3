#pragma once
// The certificate password of the run, held encrypted with ChaCha20-Poly1305
// under a key and nonce drawn at start-up, and the PFX path it belongs to.
#include <string>
#include <utility>

class SecretCipher {
public:
    SecretCipher();  // throws "Failed to generate key and IV"
    ~SecretCipher();
    SecretCipher(const SecretCipher&) = delete;
    SecretCipher& operator=(const SecretCipher&) = delete;

    // Lower-case hexadecimal ciphertext followed by the 16-byte tag.
    std::string Encrypt(const std::string& plain) const;
    std::string Decrypt(const std::string& text) const;

private:
    unsigned char key_[32];
    unsigned char nonce_[12];
};

class SessionSecret {
public:
    void SetPassword(const std::string& plain);
    std::string GetPassword() const;
    void SetPfxPath(const std::string& path);
    std::string GetPfxPath() const;
    bool HasPasswordAndPath() const;
    void Clear();

    // What is held, as stored (for tests and diagnostics; never logged).
    const std::string& EncryptedPassword() const { return encryptedPassword_; }

private:
    std::string encryptedPassword_;
    std::string pfxPath_;
    SecretCipher cipher_;
};

// Overwrites a plain-text password before it is released.
void CleansePassword(std::string& plain);
