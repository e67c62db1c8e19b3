#pragma once
// A private key sealed for its store entry: AES-256-GCM under the store's
// master key, a fresh 12-byte nonce per sealing, and the SHA-1 of the entry's
// certificate as associated data, so a sealed key opens only in the entry it
// was made for. Sealed form: nonce || ciphertext || 16-byte tag.
#include <cstddef>
#include <vector>

#include "infra/wiped_bytes.h"

constexpr std::size_t kMasterKeyLength = 32;

// A fresh master key (256 random bits); empty when the generator fails.
WipedBytes NewMasterKey();

// Empty on failure (a master key of the wrong length, a generator or cipher
// failure).
std::vector<unsigned char> SealPrivateKey(const WipedBytes& masterKey, const WipedBytes& keyDer,
                                          const std::vector<unsigned char>& certDer);

// The PKCS #8 bytes; false when the sealed key was not made by this master key
// for this certificate, or was changed since.
bool OpenSealedKey(const WipedBytes& masterKey, const std::vector<unsigned char>& sealed,
                   const std::vector<unsigned char>& certDer, WipedBytes& keyDer);
