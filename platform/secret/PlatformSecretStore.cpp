/*
 * Keeps secrets as libsecret items that are found by a small attribute table. Each public
 * operation opens its own service connection, searches by attributes or takes the default
 * collection, unlocks what it needs, and then reads, writes or deletes. GLib failures arrive as
 * GError and pass through failure() or unlockFailure(), which turn them into a
 * PlatformSecretError. Service references, item lists and errors sit in small owning wrappers that
 * release them when an exception passes. Between calls only the service name and the prompt
 * deadline are kept.
 */
#include "platform/secret/PlatformSecretStore.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tesk {
namespace {

using Reason = PlatformSecretError::Reason;

// unique_ptr skips its deleter for null, so a handle may be built from a GError that was never
// set.
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHandle = std::unique_ptr<GError, ErrorFree>;

// Drops one reference, so an Object must be given a reference the caller owns, not one borrowed
// from a list.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Object = std::unique_ptr<T, ObjectUnref>;

// Owns the list nodes and one reference to each element. Copying is deleted because two owners
// would release the same nodes twice; search() can still return one by value, since the result is
// built directly in the caller. A null list is GLib's empty list and needs no special case.
struct ItemList {
    GList* list = nullptr;
    ItemList() = default;
    explicit ItemList(GList* l) : list(l) {}
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(list, g_object_unref); }
};

// The table frees its keys and values with g_free, so each string put in must be a g_strdup copy.
// A null `account` leaves that attribute out, and a search then matches every account of the
// service.
struct Attributes {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    Attributes(const std::string& service, const std::string* account) {
        g_hash_table_insert(table, g_strdup("service"), g_strdup(service.c_str()));
        if (account != nullptr) {
            g_hash_table_insert(table, g_strdup("account"), g_strdup(account->c_str()));
        }
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    ~Attributes() { g_hash_table_unref(table); }
};

// Matches a D-Bus error by its name, for errors without a GLib code to compare. The name comes
// back as a new string, which has to be freed here.
bool isRemoteError(const GError* error, const char* name) {
    if (!g_dbus_error_is_remote_error(error)) {
        return false;
    }
    gchar* remote = g_dbus_error_get_remote_error(error);
    const bool same = remote != nullptr && g_strcmp0(remote, name) == 0;
    g_free(remote);
    return same;
}

// Only unlockFailure() asks this; in failure() a missing service ends as unavailable without a
// test of its own.
bool serviceIsMissing(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
}

bool accessIsDenied(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED);
}

// Tests for the locked state first, then for refusal, and leaves the rest as unavailable with the
// library's code. A null error, from a call that returned nothing and gave no cause, becomes
// unavailable with code 0.
PlatformSecretError failure(const GError* error) {
    if (error == nullptr) {
        return {Reason::unavailable, 0};
    }
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
        isRemoteError(error, "org.freedesktop.Secret.Error.IsLocked")) {
        return {Reason::locked, 0};
    }
    if (accessIsDenied(error)) {
        return {Reason::denied, 0};
    }
    return {Reason::unavailable, static_cast<std::int32_t>(error->code)};
}

// What a failed unlock means: the user's refusal stays `denied`, a missing service stays
// `unavailable`; a prompt that failed or was never answered leaves the collection `locked`.
PlatformSecretError unlockFailure(const GError* error) {
    if (error != nullptr && (accessIsDenied(error) || serviceIsMissing(error))) {
        return failure(error);
    }
    return {Reason::locked, 0};
}

// Cancels the prompt once the deadline passes (no prompter, or nobody answers).
class PromptDeadline {
public:
    // The watchdog waits on a predicate that is never true, so the wait ends by deadline or by
    // stop request and returns false in both cases. stop_requested() tells them apart: the prompt
    // is cancelled only when the time ran out.
    explicit PromptDeadline(std::chrono::milliseconds deadline)
        : cancellable_(g_cancellable_new()),
          watchdog_([this, deadline](std::stop_token stop) {
              std::unique_lock lock(mutex_);
              if (!wake_.wait_for(lock, stop, deadline, [] { return false; })) {
                  if (!stop.stop_requested()) {
                      g_cancellable_cancel(cancellable_.get());
                  }
              }
          }) {}
    // The stop request wakes the watchdog at once, so a prompt answered after 3 seconds of a 2
    // minute deadline does not hold the caller for the rest. The join ends the thread before the
    // members it uses are destroyed.
    ~PromptDeadline() {
        watchdog_.request_stop();
        watchdog_.join();
    }
    GCancellable* get() const noexcept { return cancellable_.get(); }

private:
    Object<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    // Declared last because the thread starts during construction and uses the members above,
    // which must exist by then.
    std::jthread watchdog_;
};

// The caller owns the returned reference and has to release it, here by putting it in an Object.
// Failure is thrown, so the result is not null.
SecretService* connect() {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    ErrorHandle error(raw);
    if (service == nullptr) {
        throw failure(error.get());
    }
    return service;
}

// Every item that has the attributes, without unlocking or reading a secret.
ItemList search(SecretService* service, const Attributes& attributes) {
    GError* raw = nullptr;
    // With no schema given, the attributes alone decide the match. Without SECRET_SEARCH_ALL only
    // the first match would come back, and further items of an account would be missed.
    GList* items = secret_service_search_sync(service, nullptr, attributes.table, SECRET_SEARCH_ALL, nullptr, &raw);
    ErrorHandle error(raw);
    if (error) {
        g_list_free_full(items, g_object_unref);
        throw failure(error.get());
    }
    return ItemList(items);
}

// Unlocks the locked ones of `objects` (items or collections), prompting the user.
void unlock(SecretService* service, GList* objects, std::chrono::milliseconds deadline) {
    // This list borrows its elements from `objects`, so g_list_free releases the nodes alone,
    // while `unlocked` carries references of its own and needs g_list_free_full.
    GList* locked = nullptr;
    for (GList* node = objects; node != nullptr; node = node->next) {
        const bool isLocked = SECRET_IS_ITEM(node->data) ? secret_item_get_locked(SECRET_ITEM(node->data))
                                                          : secret_collection_get_locked(SECRET_COLLECTION(node->data));
        if (isLocked) {
            locked = g_list_append(locked, node->data);
        }
    }
    // With an empty list or nothing locked, this returns before a watchdog thread is started or
    // the user is asked.
    if (locked == nullptr) {
        return;
    }
    const PromptDeadline prompt(deadline);
    GError* raw = nullptr;
    GList* unlocked = nullptr;
    const gint count = secret_service_unlock_sync(service, locked, prompt.get(), &unlocked, &raw);
    ErrorHandle error(raw);
    // Counted before the list is freed. With 2 objects locked and 1 of them unlocked, count 1 is
    // below wanted 2 and the call ends as denied.
    const guint wanted = g_list_length(locked);
    g_list_free(locked);
    g_list_free_full(unlocked, g_object_unref);
    if (error) {
        throw unlockFailure(error.get());
    }
    // No error and not everything unlocked: the user dismissed the prompt.
    if (count < 0 || static_cast<guint>(count) < wanted) {
        throw PlatformSecretError(Reason::denied, 0);
    }
}

// Takes the first unlocked item and falls back to the first one, so a locked result means that
// every match is locked. The pointer is borrowed and valid only while `items` holds it; null means
// no match.
SecretItem* firstItem(const ItemList& items) {
    for (GList* node = items.list; node != nullptr; node = node->next) {
        if (!secret_item_get_locked(SECRET_ITEM(node->data))) {
            return SECRET_ITEM(node->data);
        }
    }
    return items.list != nullptr ? SECRET_ITEM(items.list->data) : nullptr;
}

void deleteItem(SecretItem* item) {
    GError* raw = nullptr;
    secret_item_delete_sync(item, nullptr, &raw);
    ErrorHandle error(raw);
    // Gone meanwhile is what was asked.
    if (error && !g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) &&
        !isRemoteError(error.get(), "org.freedesktop.Secret.Error.NoSuchObject") &&
        !g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) {
        throw failure(error.get());
    }
}

void removeMatching(SecretService* service, const Attributes& attributes, std::chrono::milliseconds deadline) {
    const ItemList items = search(service, attributes);
    // Everything is unlocked before the first deletion, so a refused or unanswered prompt throws
    // with nothing removed.
    unlock(service, items.list, deadline);
    for (GList* node = items.list; node != nullptr; node = node->next) {
        deleteItem(SECRET_ITEM(node->data));
    }
}

} // namespace

const char* PlatformSecretError::what() const noexcept {
    switch (reason) {
    case Reason::locked:
        return "secret-service.locked";
    case Reason::denied:
        return "secret-service.denied";
    case Reason::unavailable:
        break;
    }
    return "secret-service.unavailable";
}

PlatformSecretStore::PlatformSecretStore(std::string service, std::chrono::milliseconds promptDeadline)
    : service_(std::move(service)), promptDeadline_(promptDeadline) {}

bool PlatformSecretStore::contains(const std::string& account) const {
    const Object<SecretService> service(connect());
    const ItemList items = search(service.get(), Attributes(service_, &account));
    SecretItem* item = firstItem(items);
    if (item == nullptr) {
        return false;
    }
    if (secret_item_get_locked(item)) {
        throw PlatformSecretError(Reason::locked, 0);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> PlatformSecretStore::lookup(const std::string& account) const {
    const Object<SecretService> service(connect());
    const ItemList items = search(service.get(), Attributes(service_, &account));
    SecretItem* item = firstItem(items);
    if (item == nullptr) {
        return std::nullopt;
    }
    // A single node on the stack is enough, as unlock() only walks the list; it must not be given
    // to g_list_free.
    GList one{item, nullptr, nullptr};
    unlock(service.get(), &one, promptDeadline_);
    GError* raw = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
        ErrorHandle error(raw);
        throw failure(error.get());
    }
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copied by length, not up to a terminator, so zero bytes stay in the secret. The copy has to
    // come before the unref, which may free `bytes`.
    std::vector<std::uint8_t> secret(reinterpret_cast<const std::uint8_t*>(bytes),
                                     reinterpret_cast<const std::uint8_t*>(bytes) + length);
    secret_value_unref(value);
    return secret;
}

void PlatformSecretStore::store(const std::string& account, std::span<const std::uint8_t> secret,
                                const std::string& label) const {
    const Object<SecretService> service(connect());
    GError* raw = nullptr;
    SecretCollection* found =
        secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
    ErrorHandle error(raw);
    if (error) {
        throw failure(error.get());
    }
    // No error and no collection means that the default alias points to nothing, so there is
    // nowhere to write.
    if (found == nullptr) {
        throw PlatformSecretError(Reason::unavailable, 0);
    }
    const Object<SecretCollection> collection(found);
    GList one{collection.get(), nullptr, nullptr};
    // Unlocking comes before the write, so a refusal ends the call with the old item untouched.
    unlock(service.get(), &one, promptDeadline_);

    const Attributes attributes(service_, &account);
    // The value keeps its own copy; the caller's buffer is theirs to wipe.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "text/plain");
    // `raw` can be used again because it is still null here: an error from the alias call has
    // already thrown.
    SecretItem* created = secret_item_create_sync(collection.get(), nullptr, attributes.table, label.c_str(), value,
                                                  SECRET_ITEM_CREATE_REPLACE, nullptr, &raw);
    secret_value_unref(value);
    error.reset(raw);
    if (created == nullptr) {
        throw failure(error.get());
    }
    const Object<SecretItem> item(created);

    // Only now, with the new item in place, the account's other items (another collection, or
    // more attributes than ours) go; locked ones are left, as reads prefer an unlocked item.
    const char* keep = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get()));
    const ItemList items = search(service.get(), attributes);
    for (GList* node = items.list; node != nullptr; node = node->next) {
        SecretItem* other = SECRET_ITEM(node->data);
        // The search finds the new item too, possibly through another proxy object, so it is
        // recognised by its D-Bus path and not by its pointer.
        if (g_strcmp0(g_dbus_proxy_get_object_path(G_DBUS_PROXY(other)), keep) != 0 && !secret_item_get_locked(other)) {
            deleteItem(other);
        }
    }
}

void PlatformSecretStore::remove(const std::string& account) const {
    const Object<SecretService> service(connect());
    removeMatching(service.get(), Attributes(service_, &account), promptDeadline_);
}

void PlatformSecretStore::removeAll() const {
    const Object<SecretService> service(connect());
    removeMatching(service.get(), Attributes(service_, nullptr), promptDeadline_);
}

} // namespace tesk
