/*
 * Seals a private key's DER bytes under a store master key with AES-256-GCM, and opens them again.
 * A sealed blob is a random 12-byte nonce, then the ciphertext (as long as the key), then a
 * 16-byte tag. The certificate's SHA-1 is fed in as associated data, so a blob opens only beside
 * the certificate it was sealed with. Both directions report failure with an empty result or
 * false, and clear OpenSSL's error queue.
 */
#include "store/key_sealing.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "infra/openssl_support.h"

namespace {

constexpr std::size_t kNonceLength = 12;
constexpr std::size_t kTagLength = 16;

using CipherContext = OpensslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// The associated data: the raw SHA-1 of the certificate's DER bytes.
bool CertificateSha1(const std::vector<unsigned char>& certDer, unsigned char (&sha1)[20]) {
    unsigned int length = 0;
    return EVP_Digest(certDer.data(), certDer.size(), sha1, &length, EVP_sha1(), nullptr) == 1 && length == 20;
}

}  // namespace

// Drawn from RAND_priv_bytes, OpenSSL's generator for secret values; if it fails, an empty key is
// returned.
WipedBytes NewMasterKey() {
    WipedBytes key(kMasterKeyLength);
    if (RAND_priv_bytes(key.Data(), static_cast<int>(key.Size())) != 1) {
        ERR_clear_error();
        return {};
    }
    return key;
}

std::vector<unsigned char> SealPrivateKey(const WipedBytes& masterKey, const WipedBytes& keyDer,
                                          const std::vector<unsigned char>& certDer) {
    unsigned char aad[20];
    // The INT_MAX / 2 bound keeps the key length and the whole sealed size within the int that the
    // OpenSSL calls take.
    if (masterKey.Size() != kMasterKeyLength || keyDer.Empty() || keyDer.Size() > INT_MAX / 2 ||
        !CertificateSha1(certDer, aad)) {
        return {};
    }
    // A 1,200-byte key gives 12 + 1,200 + 16 = 1,228 bytes; the nonce is drawn straight into the
    // first 12 bytes and serves as the GCM IV.
    std::vector<unsigned char> sealed(kNonceLength + keyDer.Size() + kTagLength);
    CipherContext context(EVP_CIPHER_CTX_new());
    int produced = 0, finalBytes = 0;
    // An update with a null output feeds only the associated data. GCM emits exactly as many bytes
    // as it takes in, so finalBytes must be 0 and the tag is stored right after the ciphertext.
    const bool ok =
        context && RAND_bytes(sealed.data(), kNonceLength) == 1 &&
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, masterKey.Data(), sealed.data()) == 1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &produced, aad, sizeof aad) == 1 &&
        EVP_EncryptUpdate(context.get(), sealed.data() + kNonceLength, &produced, keyDer.Data(),
                          static_cast<int>(keyDer.Size())) == 1 &&
        static_cast<std::size_t>(produced) == keyDer.Size() &&
        EVP_EncryptFinal_ex(context.get(), sealed.data() + kNonceLength + produced, &finalBytes) == 1 &&
        finalBytes == 0 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagLength,
                            sealed.data() + kNonceLength + keyDer.Size()) == 1;
    if (!ok) {
        ERR_clear_error();
        return {};
    }
    return sealed;
}

bool OpenSealedKey(const WipedBytes& masterKey, const std::vector<unsigned char>& sealed,
                   const std::vector<unsigned char>& certDer, WipedBytes& keyDer) {
    keyDer.Wipe();
    unsigned char aad[20];
    // At 28 bytes or fewer there is no room for a nonce, a tag and at least one ciphertext byte.
    if (masterKey.Size() != kMasterKeyLength || sealed.size() <= kNonceLength + kTagLength ||
        sealed.size() > INT_MAX / 2 || !CertificateSha1(certDer, aad)) {
        return false;
    }
    const std::size_t cipherLength = sealed.size() - kNonceLength - kTagLength;
    WipedBytes plain(cipherLength);
    // The tag is set before the final call, which checks it; nothing is handed
    // out unless it matches.
    std::vector<unsigned char> tag(sealed.end() - kTagLength, sealed.end());
    CipherContext context(EVP_CIPHER_CTX_new());
    int produced = 0, finalBytes = 0;
    const bool ok =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, masterKey.Data(), sealed.data()) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &produced, aad, sizeof aad) == 1 &&
        EVP_DecryptUpdate(context.get(), plain.Data(), &produced, sealed.data() + kNonceLength,
                          static_cast<int>(cipherLength)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), plain.Data() + produced, &finalBytes) == 1;
    if (!ok) {
        ERR_clear_error();
        return false;
    }
    // Reached only after the tag matched; on any failure keyDer stays as wiped at the start.
    keyDer = std::move(plain);
    return true;
}
