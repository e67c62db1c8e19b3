/*
 * Implements StoreKeyring over libsecret and stores each master key as a base64 text item in the
 * default collection, keyed by the store folder. Find and Save each create a CallDeadline first
 * and pass its cancellable to every bus and libsecret call they make, so all calls of one
 * operation share a single five-second limit. Both go through RunningService, which uses the
 * Secret Service only when the session bus reports that its name already has an owner; otherwise
 * the problem string says why. A locked item or collection is reported as a problem and is never
 * unlocked.
 */
#include "store/secret_service_keyring.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "infra/c_object.h"

namespace {

constexpr char kSecretsName[] = "org.freedesktop.secrets";
// The D-Bus timeout for the NameHasOwner call alone; kCallLimit bounds the whole operation.
constexpr gint kBusCallTimeoutMs = 2000;
constexpr std::chrono::seconds kCallLimit{5};

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using ErrorPtr = CObjectPtr<GError, g_error_free>;
using HashTablePtr = CObjectPtr<GHashTable, g_hash_table_unref>;
struct ValueUnref {
    void operator()(SecretValue* p) const { secret_value_unref(p); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
struct ItemListFree {
    void operator()(GList* p) const { g_list_free_full(p, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;
using VariantPtr = CObjectPtr<GVariant, g_variant_unref>;

// Built once on first use. Zero-initialising the struct leaves every attribute after "store" with
// a null name, which ends libsecret's attribute list.
const SecretSchema* StoreKeySchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.kovixpc.StoreKey";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "store";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

std::string Message(const ErrorPtr& error, const char* fallback) {
    return error && error->message != nullptr ? std::string(fallback) + ": " + error->message : fallback;
}

// Cancels the calls made with its cancellable once the time is up, so a
// service that does not answer (or waits on a prompt) cannot hold the store.
class CallDeadline {
public:
    CallDeadline() : cancellable_(g_cancellable_new()), timer_([this] { Wait(); }) {}
    // done_ is set under the lock before notify_all, so the timer either sees it when it checks or
    // is woken from its wait. join then waits for the thread, so the cancellable outlives any late
    // cancel.
    ~CallDeadline() {
        {
            const std::lock_guard<std::mutex> guard(lock_);
            done_ = true;
        }
        wake_.notify_all();
        timer_.join();
    }
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;
    GCancellable* Get() const { return cancellable_.get(); }

private:
    void Wait() {
        std::unique_lock<std::mutex> guard(lock_);
        // wait_for with a predicate returns false only when five seconds pass with done_ still
        // false. The cancel then makes the pending GDBus or libsecret call fail with an error.
        if (!wake_.wait_for(guard, kCallLimit, [this] { return done_; })) g_cancellable_cancel(cancellable_.get());
    }

    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    ObjectPtr<GCancellable> cancellable_;
    std::thread timer_;  // last: started once everything it uses exists
};

// GLib would launch a session bus through X11 autolaunch when it knows of
// none; only a bus that is there is used.
bool SessionBusKnown() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return false;
    struct stat info {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The Secret Service when one already runs on the session bus. Asking the
// service itself would have the bus start one (D-Bus activation), which may
// wait on a keyring that nobody unlocks.
ObjectPtr<SecretService> RunningService(GCancellable* cancellable, std::string& problem) {
    if (!SessionBusKnown()) {
        problem = "no D-Bus session bus";
        return nullptr;
    }
    GError* raw = nullptr;
    ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &raw));
    ErrorPtr error(raw);
    if (!bus) {
        problem = Message(error, "the D-Bus session bus cannot be reached");
        return nullptr;
    }
    raw = nullptr;
    // NO_AUTO_START only asks the bus daemon whether the secrets name has an owner, so this query
    // cannot activate a service.
    VariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "NameHasOwner",
                                                 g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"),
                                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusCallTimeoutMs, cancellable, &raw));
    error.reset(raw);
    gboolean running = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &running);
    if (!running) {
        // A reply of false means the bus answered and nothing owns the name. No reply means the
        // call failed or was cancelled, and its error text is used.
        problem = reply ? "no Secret Service is running" : Message(error, "the D-Bus session bus does not answer");
        return nullptr;
    }
    raw = nullptr;
    ObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &raw));
    error.reset(raw);
    if (!service) problem = Message(error, "the Secret Service cannot be opened");
    return service;
}

HashTablePtr StoreAttributes(const std::string& storeFolder) {
    // The only attribute is the folder the caller passes, already resolved, so one store's search
    // never matches another store's item.
    return HashTablePtr(secret_attributes_build(StoreKeySchema(), "store", storeFolder.c_str(), nullptr));
}

}  // namespace

StoreKeyring::Lookup SecretServiceKeyring::Find(const std::string& storeFolder, WipedBytes& key,
                                                std::string& problem) {
    key.Wipe();
    problem.clear();
    const CallDeadline deadline;
    const ObjectPtr<SecretService> service = RunningService(deadline.Get(), problem);
    if (!service) return Lookup::Unavailable;
    const HashTablePtr attributes = StoreAttributes(storeFolder);
    GError* raw = nullptr;
    // No SECRET_SEARCH_UNLOCK: a locked keyring is reported, never prompted for.
    const ItemListPtr items(secret_service_search_sync(
        service.get(), StoreKeySchema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), deadline.Get(), &raw));
    const ErrorPtr error(raw);
    // A failed or cancelled search is Unavailable, not Missing, so callers do not conclude that
    // the keyring lacks the key.
    if (error) {
        problem = Message(error, "the Secret Service search failed");
        return Lookup::Unavailable;
    }
    bool locked = false;
    // Takes the first unlocked item whose value decodes. Locked items are only noted, and items
    // with no value or a malformed value are skipped.
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        SecretItem* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        const ValuePtr value(secret_item_get_secret(item));
        if (!value) continue;
        gsize length = 0;
        const gchar* text = secret_value_get(value.get(), &length);
        // The value is the key in base64.
        if (text == nullptr || length == 0 || length % 4 != 0 || length > 1024) continue;
        // EVP_DecodeBlock writes padding as zero bytes, so the size is trimmed afterwards. A
        // 32-byte key is 44 characters ending in one '=': room for 33 bytes, 33 written, and one
        // dropped for the '=' leaves 32.
        key.Resize(length / 4 * 3);
        const int written = EVP_DecodeBlock(key.Data(), reinterpret_cast<const unsigned char*>(text),
                                            static_cast<int>(length));
        if (written < 0) {
            key.Wipe();
            continue;
        }
        std::size_t size = static_cast<std::size_t>(written);
        if (text[length - 1] == '=') --size;
        // Safe to index: length is at least four here.
        if (text[length - 2] == '=') --size;
        key.Resize(size);
        return Lookup::Found;
    }
    // A locked match with no unlocked one means the key may exist but cannot be read, so it is
    // Unavailable rather than Missing.
    if (locked) {
        problem = "the login keyring is locked";
        return Lookup::Unavailable;
    }
    return Lookup::Missing;
}

bool SecretServiceKeyring::Save(const std::string& storeFolder, const std::string& label, const WipedBytes& key,
                                std::string& problem) {
    problem.clear();
    const CallDeadline deadline;
    const ObjectPtr<SecretService> service = RunningService(deadline.Get(), problem);
    if (!service) return false;
    GError* raw = nullptr;
    const ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.Get(), &raw));
    ErrorPtr error(raw);
    if (!collection) {
        // A null collection without an error means the service has no default alias.
        problem = error ? Message(error, "the login keyring cannot be opened") : "the Secret Service has no default keyring";
        return false;
    }
    // Unlocking would raise a prompt that may never be answered.
    if (secret_collection_get_locked(collection.get())) {
        problem = "the login keyring is locked";
        return false;
    }
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // appends: 32 bytes need 4 * 11 + 1 = 45.
    WipedBytes text(4 * ((key.Size() + 2) / 3) + 1);
    const int written = EVP_EncodeBlock(text.Data(), key.Data(), static_cast<int>(key.Size()));
    const ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(text.Data()), written, "text/plain"));
    text.Wipe();
    const HashTablePtr attributes = StoreAttributes(storeFolder);
    raw = nullptr;
    // REPLACE overwrites an item with the same attributes instead of adding a second one, so
    // repeated saves leave one item per store.
    const ObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), StoreKeySchema(), attributes.get(),
                                                             label.c_str(), value.get(), SECRET_ITEM_CREATE_REPLACE,
                                                             deadline.Get(), &raw));
    error.reset(raw);
    if (!item) {
        problem = Message(error, "the login keyring did not take the key");
        return false;
    }
    return true;
}
