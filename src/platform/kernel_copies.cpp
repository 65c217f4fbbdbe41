#include "platform/kernel_copies.hpp"

#include <linux/keyctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/file_ops.hpp"
#include "base/hex.hpp"
#include "crypto/hash.hpp"
#include "crypto/random.hpp"

namespace quillbox::platform {
namespace {

using KeySerial = KernelCopies::KeySerial;

// Possessor and user: view, read, write, search, (link,) set attributes; nobody else. The user
// (not only a possessor) needs them: a process whose session keyring does not link the user
// keyring still reaches it by its special id, as every process of the user reaches the store.
constexpr unsigned long kPermissions = 0x3f3f0000;
constexpr std::uint64_t kGenerationLifetime = 600;
constexpr std::size_t kScopeSize = 16;

long keyctl(int operation, unsigned long a2, unsigned long a3 = 0, unsigned long a4 = 0) {
  return syscall(SYS_keyctl, operation, a2, a3, a4, 0UL);
}

// Copies are named by a digest of the item name, so that /proc/keys shows no vault paths and a
// name of any length fits the kernel's limit on descriptions. Each item has its generation key
// beside its copy, so that writes of other items never hold a copy back.
std::string describe(std::string_view purpose, std::string_view name) {
  crypto::Sha256Digest digest =
      crypto::Sha256().update(as_bytes(purpose)).update(as_bytes(name)).finish();
  return "quillbox:" + hex_encode(ByteView(digest.data(), 16));
}

std::string copy_description(std::string_view name) {
  return describe(std::string_view("quillbox keyring item\0", 22), name);
}

std::string generation_description(std::string_view name) {
  return describe(std::string_view("quillbox keyring generation\0", 28), name);
}

KeySerial find_key(const std::string& description) {
  long id = keyctl(KEYCTL_SEARCH, static_cast<unsigned long>(KEY_SPEC_USER_KEYRING),
                   reinterpret_cast<unsigned long>("user"),
                   reinterpret_cast<unsigned long>(description.c_str()));
  return id > 0 ? id : 0;
}

std::optional<SecretBytes> read_key(KeySerial id) {
  SecretBytes buffer(512);
  for (int attempt = 0; attempt < 2; ++attempt) {
    long size = keyctl(KEYCTL_READ, static_cast<unsigned long>(id),
                       reinterpret_cast<unsigned long>(buffer.data()), buffer.size());
    if (size < 0) return std::nullopt;
    auto length = static_cast<std::size_t>(size);
    if (length <= buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer = SecretBytes(length);  // changed size between calls: read once more
  }
  return std::nullopt;
}

void drop_key(KeySerial id) {
  if (keyctl(KEYCTL_INVALIDATE, static_cast<unsigned long>(id)) != 0) {
    (void)keyctl(KEYCTL_REVOKE, static_cast<unsigned long>(id));
  }
}

void set_timeout(KeySerial id, std::uint64_t seconds) {
  seconds = std::min<std::uint64_t>(seconds, std::numeric_limits<unsigned>::max());
  if (keyctl(KEYCTL_SET_TIMEOUT, static_cast<unsigned long>(id), seconds) != 0) drop_key(id);
}

// Adds the key, or replaces the payload of the key of that description; 0 on failure.
KeySerial put_key(const std::string& description, ByteView payload, std::uint64_t lifetime) {
  long id = syscall(SYS_add_key, "user", description.c_str(), payload.data(), payload.size(),
                    static_cast<long>(KEY_SPEC_USER_KEYRING));
  if (id <= 0) return 0;
  if (keyctl(KEYCTL_SETPERM, static_cast<unsigned long>(id), kPermissions) != 0) {
    drop_key(id);
    return 0;
  }
  set_timeout(id, lifetime);
  return id;
}

std::optional<KernelCopies::Generation> current_generation(const std::string& description) {
  KeySerial id = find_key(description);
  if (id == 0) return std::nullopt;
  auto bytes = read_key(id);
  if (!bytes || bytes->size() != sizeof(KernelCopies::Generation)) return std::nullopt;
  KernelCopies::Generation generation{};
  std::copy(bytes->begin(), bytes->end(), generation.begin());
  return generation;
}

std::optional<std::string> bus_address(const Environment& env) {
  if (auto address = env.get("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) {
    return address;
  }
  // Where the client library looks when the variable is unset.
  if (auto runtime = env.get("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    std::string path = *runtime + "/bus";
    struct stat st {};
    if (real_file_ops().stat(path, st) && S_ISSOCK(st.st_mode)) return "unix:path=" + path;
  }
  return std::nullopt;
}

}  // namespace

KernelCopies::KernelCopies(std::string scope) : scope_(std::move(scope)) {}

std::optional<KernelCopies> KernelCopies::for_session_bus(const Environment& env) {
  auto address = bus_address(env);
  if (!address) return std::nullopt;
  crypto::Sha256Digest digest = crypto::sha256(as_bytes(*address));
  return KernelCopies(std::string(reinterpret_cast<const char*>(digest.data()), kScopeSize));
}

std::optional<KernelCopies::Copy> KernelCopies::read(std::string_view name) const {
  KeySerial id = find_key(copy_description(name));
  if (id == 0) return std::nullopt;
  auto payload = read_key(id);
  // A copy read from another bus (another keyring daemon) is no copy of this bus's item.
  if (!payload || payload->size() < kScopeSize ||
      std::memcmp(payload->data(), scope_.data(), kScopeSize) != 0) {
    return std::nullopt;
  }
  return Copy{SecretBytes(payload->data() + kScopeSize, payload->size() - kScopeSize), id};
}

std::optional<KernelCopies::Generation> KernelCopies::generation(std::string_view name) const {
  std::string description = generation_description(name);
  if (auto seen = current_generation(description)) return seen;
  Generation fresh{};
  if (!crypto::system_random().fill(fresh)) return std::nullopt;
  (void)put_key(description, ByteView(fresh.data(), fresh.size()), kGenerationLifetime);
  // Another reader may have put its own at the same time: whichever stands counts.
  return current_generation(description);
}

KernelCopies::KeySerial KernelCopies::store_read(std::string_view name, ByteView value,
                                                 const Generation& seen) const {
  SecretBytes payload(scope_.size() + value.size());
  std::memcpy(payload.data(), scope_.data(), scope_.size());
  if (!value.empty()) std::memcpy(payload.data() + scope_.size(), value.data(), value.size());
  KeySerial id = put_key(copy_description(name), payload.span(), kDefaultCopyLifetime);
  if (id == 0) return 0;
  // A writer that came in after `seen` may have changed the store before this copy was put.
  if (current_generation(generation_description(name)) != seen) {
    drop_key(id);
    return 0;
  }
  return id;
}

void KernelCopies::forget_for_write(std::string_view name) const {
  // The generation first: a reader that puts its copy after the copy is dropped below must see
  // that the generation moved.
  if (KeySerial generation = find_key(generation_description(name))) drop_key(generation);
  if (KeySerial id = find_key(copy_description(name))) drop_key(id);
}

void KernelCopies::keep(std::string_view name, std::uint64_t seconds) const {
  KeySerial id = find_key(copy_description(name));
  if (id == 0) return;
  auto payload = read_key(id);
  if (!payload || payload->size() < kScopeSize ||
      std::memcmp(payload->data(), scope_.data(), kScopeSize) != 0) {
    return;
  }
  keep_key(id, seconds);
}

void KernelCopies::keep_key(KeySerial key, std::uint64_t seconds) {
  if (key == 0) return;
  if (seconds == 0) {
    drop_key(key);
  } else {
    set_timeout(key, seconds);
  }
}

}  // namespace quillbox::platform
