#pragma once
// One certificate of the store on disk: a small text file holding the
// certificate's DER bytes, the private key (PKCS #8) when there is one and
// whether that key may be exported.
#include <optional>
#include <string>
#include <vector>

#include "store/cert_store.h"

struct StoreEntry {
    std::vector<unsigned char> certDer;
    std::vector<unsigned char> keyDer;  // unencrypted PKCS #8, empty when no key
    KeyState key = KeyState::None;
};

// The file's text; key bytes in it should be cleansed by the caller.
std::string EncodeStoreEntry(const StoreEntry& entry);
// Null for anything that is not a complete entry of this format.
std::optional<StoreEntry> DecodeStoreEntry(const std::string& text);

// The key as PKCS #8 DER and back; empty / null on failure.
std::vector<unsigned char> PrivateKeyDer(EVP_PKEY* key);
EvpPkeyPtr PrivateKeyFromDer(const std::vector<unsigned char>& der);
