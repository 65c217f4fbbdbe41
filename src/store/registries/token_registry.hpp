// The agent token registry "mcp-tokens.json" in the vault directory: one record per agent token,
// holding who it belongs to, what it may call, its times, whether it is revoked, and the SHA-256
// hashes of its secret text and of its refresh token's. Secret texts are never stored.
//
// The file is read the way the earlier Go tool read it (store/registries/go_registry.hpp: broken UTF-8
// repaired, member names in any letter case, duplicates merged) and written as two-space
// indented JSON with plain JSON escapes, "version" 2, records in ascending ID order with their
// members in TokenRecord's order. Times are kept exactly as read.
//
// Every change is one transaction under the vault lock: load, change the map, save. Readers that
// only read take no lock; the file is replaced by rename, so they see the old or the new one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "crypto/random.hpp"
#include "store/store_error.hpp"
#include "store/vault/vault_lock.hpp"

namespace quillbox::store {

inline constexpr std::string_view kTokenRegistryName = "mcp-tokens.json";
inline constexpr std::int64_t kTokenRegistryVersion = 2;

// One token, members in the order written. Optional members are absent when not present.
struct TokenRecord {
  std::string id;  // "tok-YYYYMMDD-" and 8 hexadecimal digits; its map key
  std::string label;
  std::string hash;    // lower-case hexadecimal SHA-256 of the secret text
  std::string prefix;  // the secret text's first 4 characters
  std::optional<std::vector<std::string>> allowed_tools;  // "*" for all; null from other writers
  std::string tool_registry_hash;
  std::string agent_name;
  std::string created_at;
  std::optional<std::string> expires_at;  // absent: never expires
  std::optional<std::string> last_used_at;
  bool revoked = false;
  std::optional<std::string> revoked_at;
  std::string refresh_token_hash;
  std::optional<std::string> refresh_expires_at;
  std::optional<std::string> approved_manifest_hash;  // present and not empty: an OAuth grant

  friend bool operator==(const TokenRecord&, const TokenRecord&) = default;
};

// The registry in memory: records by ID in ascending byte order.
using TokenMap = std::map<std::string, TokenRecord, std::less<>>;

// What the registry operations go through; tests replace each.
struct RegistryServices {
  FileOps* ops = &real_file_ops();
  crypto::RandomSource* random = &crypto::system_random();
  LockWait lock_wait{};
};

// Reads the registry at path (the vault directory joined with kTokenRegistryName) without
// following links. No file, an empty file or the document null is an empty registry. Failures:
// InvalidConfig "load token registry: read token registry: {}" when it cannot be opened, the
// resource limit above 16 MiB, InvalidConfig "load token registry: parse token registry: {}".
Result<TokenMap, StoreError> load_token_registry(std::string_view path,
                                                 FileOps& ops = real_file_ops());

// The same read through the open vault directory; path names the file in messages.
Result<TokenMap, StoreError> load_token_registry_at(int dir, std::string_view path,
                                                    FileOps& ops = real_file_ops());

// The file's bytes as a registry: the reading rules without the disk. Failure is the text of the
// parse failure, without the "load token registry" context.
Result<TokenMap, std::string> decode_token_registry(ByteView bytes);

// The whole file text, final line feed included.
std::string encode_token_registry(const TokenMap& tokens);

// Replaces the registry in the open vault directory atomically; the caller proves it holds the
// vault lock. Failure: InvalidConfig "save token registry: {}" around the write's error.
Result<void, StoreError> save_token_registry(const VaultLock& lock, int dir, std::string_view path,
                                             const TokenMap& tokens,
                                             FileOps& ops = real_file_ops());

// Makes sure the registry exists: writes an empty one under the vault lock when it does not.
// "failed to read {dir}: {}" when the directory does not open, "inspect token registry: {}" when
// the file cannot be examined.
Result<void, StoreError> inspect_token_registry(std::string_view vault_dir,
                                                const RegistryServices& services = {});

// The stored text of a time: UTC, nanoseconds without trailing zeros, "Z" (Go's RFC3339Nano).
std::string format_token_time(WallTime time);

// A stored time as an instant; nothing for a text the earlier tool would not have read.
std::optional<WallTime> read_token_time(std::string_view text);

// The fixed cause of every unreadable stored time, as the earlier tool's time library worded it.
inline constexpr std::string_view kUnreadableTimeText = "the 'year' component could not be parsed";

// Lower-case hexadecimal SHA-256 of a text: how token and refresh secrets are stored.
std::string token_hash(std::string_view secret);

// Runs step(lock) under the vault lock of the open directory dir (with the data-safety gate).
// An unlock failure after a successful step fails the whole operation.
template <class Step>
auto with_registry_lock(int dir, std::string_view vault_dir, const RegistryServices& services,
                        Step&& step) -> decltype(step(std::declval<const VaultLock&>())) {
  VaultLock lock = TRY(acquire_vault_lock(dir, vault_dir, true, *services.ops, services.lock_wait));
  auto result = step(static_cast<const VaultLock&>(lock));
  auto released = release_vault_lock(std::move(lock));
  if (result && !released) return unexpected(std::move(released).error());
  return result;
}

// One registry transaction on the open vault directory dir: under the vault lock, load the
// registry, let change(tokens, save) edit it and answer, and save once when it set save. When
// change fails nothing is written.
template <class Change>
auto update_token_registry(int dir, std::string_view vault_dir, const RegistryServices& services,
                           Change&& change)
    -> decltype(change(std::declval<TokenMap&>(), std::declval<bool&>())) {
  using Answer = decltype(change(std::declval<TokenMap&>(), std::declval<bool&>()));
  return with_registry_lock(dir, vault_dir, services, [&](const VaultLock& lock) -> Answer {
    std::string path = join_vault_path(vault_dir, kTokenRegistryName);
    TokenMap tokens = TRY(load_token_registry_at(dir, path, *services.ops));
    bool save = false;
    auto answer = TRY(change(tokens, save));
    if (save) TRY(save_token_registry(lock, dir, path, tokens, *services.ops));
    return answer;
  });
}

// The vault directory opened without following links for a registry change; any failure, its
// absence included, is "failed to read {vault_dir}: {}".
Result<UniqueFd, StoreError> open_registry_dir(std::string_view vault_dir,
                                               const RegistryServices& services = {});

}  // namespace quillbox::store
