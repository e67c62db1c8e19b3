#pragma once
// One certificate of the store on disk: a small text file holding the
// certificate's DER bytes, its private key when there is one and whether that
// key may be exported. Version 2 files hold the key sealed under the store's
// master key (store/key_sealing.h); version 1 files, written before keys were
// sealed, hold it as plain PKCS #8 and are rewritten as version 2 at the
// store's next change.
#include <optional>
#include <string>
#include <vector>

#include "infra/wiped_bytes.h"
#include "store/cert_store.h"

struct StoreEntry {
    std::vector<unsigned char> certDer;
    std::vector<unsigned char> sealedKey;  // version 2: nonce || ciphertext || tag
    WipedBytes plainKey;                   // version 1: unencrypted PKCS #8
    KeyState key = KeyState::None;
};

// The key state as entry files write it: "exportable", "non-exportable",
// "none".
const char* KeyStateText(KeyState state);

// The file's text (version 2). Empty when the entry has a key state but no
// sealed key: a key is never written in the clear.
std::string EncodeStoreEntry(const StoreEntry& entry);
// Null for anything that is not a complete entry of either version. The
// text of a version 1 entry holds a plain key: the caller wipes it.
std::optional<StoreEntry> DecodeStoreEntry(const std::string& text);

// The key as PKCS #8 DER and back; empty / null on failure.
WipedBytes PrivateKeyDer(EVP_PKEY* key);
EvpPkeyPtr PrivateKeyFromDer(const WipedBytes& der);
