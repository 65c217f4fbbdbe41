#include "platform/native_keyring.hpp"

// The path search below is in the part of libsecret's API that it calls unstable; it has not
// changed since it appeared, and a library without it only makes the set-up fail.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <string>

#include "base/environment.hpp"
#include "base/shared_library.hpp"
#include "platform/kernel_copies.hpp"

namespace quillbox::platform {
namespace {

using core::SessionError;

// The functions called through the library opened at run time; only libsecret's headers are
// used, for these types. Every call goes through the one service object of the process, so a
// process opens one connection and one encrypted session, whatever it reads and writes.
struct SecretApi {
  decltype(&secret_service_get_sync) service_get_sync = nullptr;
  decltype(&secret_service_ensure_session_sync) ensure_session = nullptr;
  decltype(&secret_service_search_for_dbus_paths_sync) search_paths = nullptr;
  decltype(&secret_service_get_secrets_for_dbus_paths_sync) get_secrets = nullptr;
  decltype(&secret_service_store_sync) store = nullptr;
  decltype(&secret_service_clear_sync) clear = nullptr;
  decltype(&secret_attributes_build) attributes_build = nullptr;
  decltype(&secret_value_new) value_new = nullptr;
  decltype(&secret_value_get) value_get = nullptr;
  decltype(&secret_value_unref) value_unref = nullptr;
  decltype(&g_error_free) error_free = nullptr;
  decltype(&g_hash_table_lookup) hash_table_lookup = nullptr;
  decltype(&g_hash_table_unref) hash_table_unref = nullptr;
  decltype(&g_strfreev) strfreev = nullptr;
};

// Generic password items with the conventional "service" and "username" attributes, matched
// by those alone so that items other programs stored under the same names are found too.
const SecretSchema kSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

struct NativeStore {
  SecretApi api;
  SecretService* service = nullptr;  // null when the set-up failed
};

bool bind_all(const SharedLibrary& lib, SecretApi& api) {
  return lib.bind(api.service_get_sync, "secret_service_get_sync") &&
         lib.bind(api.ensure_session, "secret_service_ensure_session_sync") &&
         lib.bind(api.search_paths, "secret_service_search_for_dbus_paths_sync") &&
         lib.bind(api.get_secrets, "secret_service_get_secrets_for_dbus_paths_sync") &&
         lib.bind(api.store, "secret_service_store_sync") &&
         lib.bind(api.clear, "secret_service_clear_sync") &&
         lib.bind(api.attributes_build, "secret_attributes_build") &&
         lib.bind(api.value_new, "secret_value_new") &&
         lib.bind(api.value_get, "secret_value_get") &&
         lib.bind(api.value_unref, "secret_value_unref") &&
         lib.bind(api.error_free, "g_error_free") &&
         lib.bind(api.hash_table_lookup, "g_hash_table_lookup") &&
         lib.bind(api.hash_table_unref, "g_hash_table_unref") &&
         lib.bind(api.strfreev, "g_strfreev");
}

NativeStore connect() {
  NativeStore store;
  auto lib = SharedLibrary::open({"libsecret-1.so.0"});
  if (!lib || !bind_all(*lib, store.api)) return store;
  // The service object is kept for the process; its encrypted session is opened apart.
  GError* error = nullptr;
  store.service = store.api.service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (error != nullptr) store.api.error_free(error);
  return store;
}

// Connected on the first native operation of the process; the outcome stays. A search needs
// no more than this, so it does not wait for the session's key exchange.
const NativeStore& connected_store() {
  static const NativeStore store = connect();
  return store;
}

// The store with its encrypted session open, or null when either failed, for the rest of the
// process. An open session proves the Secret Service answers, and it encrypts secrets on the
// bus: nothing is read or written without it.
const NativeStore* native_store() {
  static const NativeStore* const store = []() -> const NativeStore* {
    const NativeStore& connected = connected_store();
    if (connected.service == nullptr) return nullptr;
    GError* error = nullptr;
    gboolean opened = connected.api.ensure_session(connected.service, nullptr, &error);
    if (error != nullptr) connected.api.error_free(error);
    return opened ? &connected : nullptr;
  }();
  return store;
}

struct Entry {
  const SecretApi* api;
  SecretService* service_object;
  std::string service;
  std::string account;
};

SessionError operation_failed() {
  return SessionError::keyring_unavailable("native OS keyring operation failed");
}

SessionError keyring_unavailable() {
  return SessionError::keyring_unavailable("native OS keyring unavailable");
}

// How an entry is reached: searches and deletes move no secret and need only the connection;
// reads and writes need the encrypted session.
enum class Reach { kConnection, kSession };

Result<Entry, SessionError> open_native_keyring_entry(std::string_view name, Reach reach) {
  auto bar = name.rfind('|');
  if (bar == std::string_view::npos) {
    return unexpected(SessionError::keyring_unavailable("invalid keyring key"));
  }
  const NativeStore* store = reach == Reach::kSession ? native_store() : &connected_store();
  if (store == nullptr || store->service == nullptr) return unexpected(keyring_unavailable());
  return Entry{&store->api, store->service, std::string(name.substr(0, bar)),
               std::string(name.substr(bar + 1))};
}

// A failed exchange over a connection whose session could not be opened either is the keyring
// being unavailable, as when the session is opened first.
SessionError exchange_failed() {
  return native_store() == nullptr ? keyring_unavailable() : operation_failed();
}

// The item's attributes, owned by the caller (g_hash_table_unref).
GHashTable* attributes_of(const Entry& entry) {
  return entry.api->attributes_build(&kSchema, "service", entry.service.c_str(), "username",
                                     entry.account.c_str(), nullptr);
}

// Where an item stands: the first unlocked item of the entry, or whether a locked one exists.
// Reads and deletes reach only unlocked items; one in a locked collection is there but out of
// reach, which is a failure, not a missing item.
struct Found {
  std::string unlocked_path;  // empty when no unlocked item matches
  bool locked = false;
};

Result<Found, SessionError> find_item(const Entry& entry) {
  const SecretApi& api = *entry.api;
  GHashTable* attributes = attributes_of(entry);
  if (attributes == nullptr) return unexpected(operation_failed());
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  GError* error = nullptr;
  gboolean searched = api.search_paths(entry.service_object, &kSchema, attributes, nullptr,
                                       &unlocked, &locked, &error);
  Found found;
  if (unlocked != nullptr && unlocked[0] != nullptr) found.unlocked_path = unlocked[0];
  found.locked = locked != nullptr && locked[0] != nullptr;
  api.strfreev(unlocked);
  api.strfreev(locked);
  api.hash_table_unref(attributes);
  if (error != nullptr) api.error_free(error);
  if (!searched) return unexpected(exchange_failed());
  return found;
}

// The kernel copies of this process's session bus, decided once.
const std::optional<KernelCopies>& kernel_copies() {
  static const std::optional<KernelCopies> copies =
      KernelCopies::for_session_bus(process_environment());
  return copies;
}

bool item_exists(const Found& found) { return !found.unlocked_path.empty() || found.locked; }

// The secrets of the unlocked items found, in one exchange with the service over its session.
std::vector<Result<SecretBytes, SessionError>> read_secrets(
    std::vector<Result<Found, SessionError>>& found) {
  std::vector<const gchar*> paths;
  for (const auto& f : found) {
    if (f && !f->unlocked_path.empty()) paths.push_back(f->unlocked_path.c_str());
  }
  const NativeStore* store = paths.empty() ? nullptr : native_store();
  GHashTable* secrets = nullptr;
  bool fetched = true;
  if (!paths.empty()) {
    fetched = false;
    if (store != nullptr) {
      paths.push_back(nullptr);
      GError* error = nullptr;
      secrets = store->api.get_secrets(store->service, paths.data(), nullptr, &error);
      if (error != nullptr) store->api.error_free(error);
      fetched = secrets != nullptr;
    }
  }
  SessionError missed = store == nullptr ? keyring_unavailable() : operation_failed();
  std::vector<Result<SecretBytes, SessionError>> values;
  values.reserve(found.size());
  for (auto& f : found) {
    if (!f) {
      values.push_back(unexpected(std::move(f).error()));
    } else if (f->unlocked_path.empty()) {
      values.push_back(unexpected(f->locked ? operation_failed() : SessionError::not_found()));
    } else {
      auto* value = fetched ? static_cast<SecretValue*>(
                                  store->api.hash_table_lookup(secrets, f->unlocked_path.c_str()))
                            : nullptr;
      if (value == nullptr) {
        values.push_back(unexpected(missed));
        continue;
      }
      gsize size = 0;
      const gchar* data = store->api.value_get(value, &size);
      values.push_back(SecretBytes(reinterpret_cast<const std::uint8_t*>(data), size));
    }
  }
  // The table owns its values; libsecret keeps them in its own secure memory and wipes them.
  if (secrets != nullptr) store->api.hash_table_unref(secrets);
  return values;
}

}  // namespace

Result<SecretBytes, SessionError> NativeKeyring::get(std::string_view name) {
  std::string item(name);
  return std::move(get_many(std::span(&item, 1)).front());
}

std::vector<Result<SecretBytes, SessionError>> NativeKeyring::get_many(
    std::span<const std::string> names) {
  const auto& copies = kernel_copies();
  std::vector<std::optional<KernelCopies::Copy>> copied(names.size());
  std::vector<std::size_t> missed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (copies) copied[i] = copies->read(names[i]);
    if (copied[i]) {
      remember_copy(names[i], copied[i]->key);
    } else {
      missed.push_back(i);
    }
  }
  // Taken before the store is asked, so that a write in between keeps the copies out.
  std::vector<std::optional<KernelCopies::Generation>> seen(names.size());
  if (copies) {
    for (std::size_t i : missed) seen[i] = copies->generation(names[i]);
  }

  std::vector<Result<Found, SessionError>> found;
  found.reserve(missed.size());
  for (std::size_t i : missed) {
    auto entry = open_native_keyring_entry(names[i], Reach::kConnection);
    if (!entry) {
      found.push_back(unexpected(std::move(entry).error()));
    } else {
      found.push_back(find_item(*entry));
    }
  }
  std::vector<Result<SecretBytes, SessionError>> fetched;
  if (!missed.empty()) fetched = read_secrets(found);

  std::vector<Result<SecretBytes, SessionError>> values;
  values.reserve(names.size());
  for (std::size_t i = 0, next = 0; i < names.size(); ++i) {
    if (copied[i]) {
      values.push_back(std::move(copied[i]->value));
      continue;
    }
    Result<SecretBytes, SessionError>& value = fetched[next++];
    if (value && seen[i])
      remember_copy(names[i], copies->store_read(names[i], value->span(), *seen[i]));
    values.push_back(std::move(value));
  }
  return values;
}

void NativeKeyring::keep_copies(std::span<const std::string> names, std::uint64_t seconds) {
  const auto& copies = kernel_copies();
  if (!copies) return;
  for (const std::string& name : names) {
    long key = 0;
    {
      std::lock_guard lock(copies_mutex_);
      if (auto it = copy_keys_.find(name); it != copy_keys_.end()) key = it->second;
    }
    if (key != 0) {
      KernelCopies::keep_key(key, seconds);
    } else {
      copies->keep(name, seconds);
    }
  }
}

void NativeKeyring::prepare() {
  (void)kernel_copies();
  (void)native_store();
}

void NativeKeyring::remember_copy(const std::string& name, long key) {
  std::lock_guard lock(copies_mutex_);
  if (key == 0) {
    copy_keys_.erase(name);
  } else {
    copy_keys_.insert_or_assign(name, key);
  }
}

void NativeKeyring::forget_copy(std::string_view name) {
  std::lock_guard lock(copies_mutex_);
  if (auto it = copy_keys_.find(name); it != copy_keys_.end()) copy_keys_.erase(it);
}

Result<void, SessionError> NativeKeyring::set(std::string_view name, ByteView value) {
  // Copies are dropped around every write, failed ones included: a write that may have reached
  // the store must not leave the old value readable.
  forget_copy(name);
  const auto& copies = kernel_copies();
  if (copies) copies->forget_for_write(name);
  auto stored = store_item(name, value);
  if (copies) copies->forget_for_write(name);
  return stored;
}

Result<void, SessionError> NativeKeyring::remove(std::string_view name) {
  forget_copy(name);
  const auto& copies = kernel_copies();
  if (copies) copies->forget_for_write(name);
  auto removed = remove_item(name);
  if (copies) copies->forget_for_write(name);
  return removed;
}

Result<void, SessionError> NativeKeyring::store_item(std::string_view name, ByteView value) {
  Entry entry = TRY(open_native_keyring_entry(name, Reach::kSession));
  const char* data = value.empty() ? "" : reinterpret_cast<const char*>(value.data());
  // secret_value_new copies into libsecret's secure memory.
  SecretValue* secret = entry.api->value_new(data, static_cast<gssize>(value.size()), "text/plain");
  GHashTable* attributes = attributes_of(entry);
  std::string label(name);
  GError* error = nullptr;
  // The default collection; an item with the same attributes is replaced.
  gboolean stored =
      attributes != nullptr && entry.api->store(entry.service_object, &kSchema, attributes, nullptr,
                                                label.c_str(), secret, nullptr, &error);
  entry.api->value_unref(secret);
  if (attributes != nullptr) entry.api->hash_table_unref(attributes);
  if (error != nullptr) entry.api->error_free(error);
  if (!stored) return unexpected(operation_failed());
  return {};
}

Result<void, SessionError> NativeKeyring::remove_item(std::string_view name) {
  Entry entry = TRY(open_native_keyring_entry(name, Reach::kConnection));
  GHashTable* attributes = attributes_of(entry);
  if (attributes == nullptr) return unexpected(operation_failed());
  GError* error = nullptr;
  entry.api->clear(entry.service_object, &kSchema, attributes, nullptr, &error);
  entry.api->hash_table_unref(attributes);
  if (error != nullptr) {
    entry.api->error_free(error);
    return unexpected(exchange_failed());
  }
  // Clearing skips items in a locked collection and still reports no error: the item would
  // outlive a delete that claimed success.
  if (item_exists(TRY(find_item(entry)))) return unexpected(operation_failed());
  return {};
}

}  // namespace quillbox::platform
