#pragma once
// Where a store's master key lives and how it gets there. The key file
// ("store.key" in the store folder, mode 0600, the 32 key bytes) is looked at
// first; without one the login keyring is asked. A key is made only when the
// store has none, and goes into the keyring whenever the keyring takes it.
// Callers that make or move a key hold the store's lock.
#include <string>

#include "infra/wiped_bytes.h"

enum class KeyHome { None, Keyring, KeyFile };

struct MasterKey {
    WipedBytes bytes;              // kMasterKeyLength bytes when found
    KeyHome home = KeyHome::None;  // where it was found (None: not found)
    std::string problem;           // why the keyring could not be asked, if it could not
    bool keyringAnswered = false;  // the keyring answered (found or missing)
};

std::string MasterKeyFilePath(const std::string& storeFolder);

MasterKey FindMasterKey(const std::string& storeFolder);

// A new key for a store that has none: saved in the keyring and read back
// from it, or (no keyring) written to the key file. home None on failure.
MasterKey CreateMasterKey(const std::string& storeFolder, const std::string& storeName);

enum class MoveOutcome { Moved, AlreadyInKeyring, NoKey, KeyringUnavailable, Failed };

// Saves the key file's key in the keyring, reads it back, then removes the
// file. NoKey: neither the file nor the keyring holds one (problem says why
// the keyring did not); for the other outcomes problem says what failed.
MoveOutcome MoveMasterKeyIntoKeyring(const std::string& storeFolder, const std::string& storeName,
                                     std::string& problem);

// One log line per store and process saying where its keys are protected.
void LogKeyProtectionOnce(const std::string& storeName, const std::string& storeFolder, const MasterKey& key);
