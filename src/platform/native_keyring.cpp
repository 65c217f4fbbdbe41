#include "platform/native_keyring.hpp"

// The path search below is in the part of libsecret's API that it calls unstable; it has not
// changed since it appeared, and a library without it only makes the set-up fail.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <string>

#include "base/shared_library.hpp"

namespace quillbox::platform {
namespace {

using core::SessionError;

// The functions called through the library opened at run time; only libsecret's headers are
// used, for these types.
struct SecretApi {
  decltype(&secret_service_get_sync) service_get_sync = nullptr;
  decltype(&secret_password_store_binary_sync) store = nullptr;
  decltype(&secret_password_lookup_binary_sync) lookup = nullptr;
  decltype(&secret_password_clear_sync) clear = nullptr;
  decltype(&secret_attributes_build) attributes_build = nullptr;
  decltype(&secret_service_search_for_dbus_paths_sync) search_paths = nullptr;
  decltype(&secret_value_new) value_new = nullptr;
  decltype(&secret_value_get) value_get = nullptr;
  decltype(&secret_value_unref) value_unref = nullptr;
  decltype(&g_error_free) error_free = nullptr;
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
         lib.bind(api.store, "secret_password_store_binary_sync") &&
         lib.bind(api.lookup, "secret_password_lookup_binary_sync") &&
         lib.bind(api.clear, "secret_password_clear_sync") &&
         lib.bind(api.attributes_build, "secret_attributes_build") &&
         lib.bind(api.search_paths, "secret_service_search_for_dbus_paths_sync") &&
         lib.bind(api.value_new, "secret_value_new") &&
         lib.bind(api.value_get, "secret_value_get") &&
         lib.bind(api.value_unref, "secret_value_unref") &&
         lib.bind(api.error_free, "g_error_free") &&
         lib.bind(api.hash_table_unref, "g_hash_table_unref") &&
         lib.bind(api.strfreev, "g_strfreev");
}

NativeStore set_up() {
  NativeStore store;
  auto lib = SharedLibrary::open({"libsecret-1.so.0"});
  if (!lib || !bind_all(*lib, store.api)) return store;
  // Connecting with an open session proves the Secret Service answers, and the session
  // encrypts secrets on the bus. The service object is kept for the process: libsecret's
  // password calls share it.
  GError* error = nullptr;
  store.service = store.api.service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error != nullptr) store.api.error_free(error);
  return store;
}

// Set up on the first native operation of the process; the outcome stays.
const NativeStore& native_store() {
  static const NativeStore store = set_up();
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

Result<Entry, SessionError> open_native_keyring_entry(std::string_view name) {
  auto bar = name.rfind('|');
  if (bar == std::string_view::npos) {
    return unexpected(SessionError::keyring_unavailable("invalid keyring key"));
  }
  const NativeStore& store = native_store();
  if (store.service == nullptr) {
    return unexpected(SessionError::keyring_unavailable("native OS keyring unavailable"));
  }
  return Entry{&store.api, store.service, std::string(name.substr(0, bar)),
               std::string(name.substr(bar + 1))};
}

// True when an item of the entry exists. Lookups and deletes see only unlocked items and take
// an item in a locked collection for no item at all; this search sees locked ones too.
Result<bool, SessionError> item_exists(const Entry& entry) {
  const SecretApi& api = *entry.api;
  GHashTable* attributes = api.attributes_build(&kSchema, "service", entry.service.c_str(),
                                                "username", entry.account.c_str(), nullptr);
  if (attributes == nullptr) return unexpected(operation_failed());
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  GError* error = nullptr;
  gboolean searched = api.search_paths(entry.service_object, &kSchema, attributes, nullptr,
                                       &unlocked, &locked, &error);
  bool found = (unlocked != nullptr && unlocked[0] != nullptr) ||
               (locked != nullptr && locked[0] != nullptr);
  api.strfreev(unlocked);
  api.strfreev(locked);
  api.hash_table_unref(attributes);
  if (error != nullptr) api.error_free(error);
  if (!searched) return unexpected(operation_failed());
  return found;
}

}  // namespace

Result<SecretBytes, SessionError> NativeKeyring::get(std::string_view name) {
  Entry entry = TRY(open_native_keyring_entry(name));
  GError* error = nullptr;
  SecretValue* value =
      entry.api->lookup(&kSchema, nullptr, &error, "service", entry.service.c_str(), "username",
                        entry.account.c_str(), nullptr);
  if (error != nullptr) {
    if (value != nullptr) entry.api->value_unref(value);
    entry.api->error_free(error);
    return unexpected(operation_failed());
  }
  if (value != nullptr) {
    gsize size = 0;
    const gchar* data = entry.api->value_get(value, &size);
    SecretBytes bytes(reinterpret_cast<const std::uint8_t*>(data), size);
    // libsecret keeps the value in its own secure memory and wipes it when freed.
    entry.api->value_unref(value);
    return bytes;
  }
  // A locked item is there but out of reach: a failure, not a missing item.
  if (TRY(item_exists(entry))) return unexpected(operation_failed());
  return unexpected(SessionError::not_found());
}

Result<void, SessionError> NativeKeyring::set(std::string_view name, ByteView value) {
  Entry entry = TRY(open_native_keyring_entry(name));
  const char* data = value.empty() ? "" : reinterpret_cast<const char*>(value.data());
  // secret_value_new copies into libsecret's secure memory.
  SecretValue* secret = entry.api->value_new(data, static_cast<gssize>(value.size()), "text/plain");
  std::string label(name);
  GError* error = nullptr;
  gboolean stored =
      entry.api->store(&kSchema, nullptr, label.c_str(), secret, nullptr, &error, "service",
                       entry.service.c_str(), "username", entry.account.c_str(), nullptr);
  entry.api->value_unref(secret);
  if (error != nullptr) entry.api->error_free(error);
  if (!stored) return unexpected(operation_failed());
  return {};
}

Result<void, SessionError> NativeKeyring::remove(std::string_view name) {
  Entry entry = TRY(open_native_keyring_entry(name));
  GError* error = nullptr;
  entry.api->clear(&kSchema, nullptr, &error, "service", entry.service.c_str(), "username",
                   entry.account.c_str(), nullptr);
  if (error != nullptr) {
    entry.api->error_free(error);
    return unexpected(operation_failed());
  }
  // Clearing skips items in a locked collection and still reports no error: the item would
  // outlive a delete that claimed success.
  if (TRY(item_exists(entry))) return unexpected(operation_failed());
  return {};
}

}  // namespace quillbox::platform
