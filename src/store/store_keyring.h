#pragma once
// The login keyring as a home for a store's master key. The core knows only
// this interface, so it stays free of GLib: the programs install the Secret
// Service implementation (store/secret_service_keyring.h) at start-up, and
// without one every master key lives in its store's key file.
#include <string>

#include "infra/wiped_bytes.h"

class StoreKeyring {
public:
    enum class Lookup { Found, Missing, Unavailable };

    virtual ~StoreKeyring() = default;

    // The master key saved for the store folder (an absolute, resolved path).
    // Unavailable, with the reason in problem, when the keyring cannot be
    // asked now (no session bus, no Secret Service, locked, no answer in time).
    virtual Lookup Find(const std::string& storeFolder, WipedBytes& key, std::string& problem) = 0;

    // Saves (or replaces) the store's master key; false with the reason in
    // problem. label is what the user sees in the keyring manager.
    virtual bool Save(const std::string& storeFolder, const std::string& label, const WipedBytes& key,
                      std::string& problem) = 0;
};

// The keyring the stores use from now on; null (the default) for none. The
// object must outlive every store.
void InstallStoreKeyring(StoreKeyring* keyring);
StoreKeyring* InstalledStoreKeyring();
