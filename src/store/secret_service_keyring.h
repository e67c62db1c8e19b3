#pragma once
// The login keyring through libsecret (GNOME Keyring, KWallet), the one part
// of the store that needs GLib: built into its own library and installed by
// the programs' main(). Each store's master key is an item of the schema
// "org.kovixpc.StoreKey" with the attribute "store" (the store folder),
// labelled "kovixpc certificate store key (MY)", in the default collection.
//
// Only a Secret Service that already runs is used: nothing is started on the
// bus, no unlock prompt is raised, and every call gives up after a few
// seconds, so a machine without one falls back to the key file at once.
#include "store/store_keyring.h"

class SecretServiceKeyring final : public StoreKeyring {
public:
    Lookup Find(const std::string& storeFolder, WipedBytes& key, std::string& problem) override;
    bool Save(const std::string& storeFolder, const std::string& label, const WipedBytes& key,
              std::string& problem) override;
};
