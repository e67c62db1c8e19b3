// Store entries and the reading of a store. The input is the text of one
// entry file, decoded on its own and then read as the only entry of the
// personal store. Oracle: a decoded entry survives encoding and decoding (one
// with a plain key, from before keys were sealed, is never encoded); the
// store lists the file exactly when it decodes, finds it by its SHA-1, and an
// export of an exportable plain key opens with its password. A sealed key
// never opens here: the store has no master key.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cert_fixtures.h"
#include "certificates/cert_record.h"
#include "certificates/store_access.h"
#include "certificates/store_lookup.h"
#include "store/store_entry.h"

namespace {

TempHome* home = nullptr;
std::string entryPath;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_store: %s\n", what);
    std::abort();
}

bool SameEntry(const StoreEntry& a, const StoreEntry& b) {
    return a.certDer == b.certDer && a.sealedKey == b.sealedKey && a.plainKey.Bytes() == b.plainKey.Bytes() &&
           a.key == b.key;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    home = new TempHome;
    setenv("TZ", "CST-8", 1);
    if (!HomeStores().Open(u"MY")) Fail("cannot make the store");
    entryPath = home->StoreDir() + "/MY/00000001.cert";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<StoreEntry> entry = DecodeStoreEntry(text);
    if (entry && entry->plainKey.Empty()) {
        const std::optional<StoreEntry> again = DecodeStoreEntry(EncodeStoreEntry(*entry));
        if (!again || !SameEntry(*entry, *again)) Fail("an entry does not survive encoding and decoding");
    } else if (entry && !EncodeStoreEntry(*entry).empty()) {
        Fail("a plain key would be written");
    }

    fixtures::WriteBytes(entryPath, std::vector<unsigned char>(text.begin(), text.end()));
    std::unique_ptr<CertStore> store = HomeStores().Open(u"MY");
    if (!store) Fail("cannot open the store");
    const std::vector<StoreCertificate> listed = store->Enumerate();
    if (listed.size() != (entry ? 1U : 0U)) Fail("the store lists an entry that does not decode, or misses one");
    EnumerateUserRecords(*store);
    GetStoreCertSummary(HomeStores(), "");
    if (!entry) return 0;

    const StoreCertificate& held = listed.front();
    if (held.der != entry->certDer || held.key != entry->key) Fail("the store lists other bytes than the file's");
    const std::optional<StoreCertificate> found = store->FindBySha1(held.sha1Hex);
    if (!found || found->der != held.der) Fail("the store does not find its entry by SHA-1");

    std::vector<unsigned char> der;
    const ExportOutcome exported = store->ExportPkcs12(held.sha1Hex, u"pw", der);
    if (exported == ExportOutcome::KeyUnavailable && entry->key == KeyState::Exportable && !entry->plainKey.Empty())
        Fail("an exportable key was not exported");
    if (exported == ExportOutcome::Ok && entry->plainKey.Empty()) Fail("a sealed key opened without its master key");
    if (exported == ExportOutcome::Ok) {
        std::vector<ImportedCertificate> opened;
        if (!OpenPkcs12ForImport(der.data(), der.size(), u"pw", opened)) Fail("an export does not open");
    }
    return 0;
}
