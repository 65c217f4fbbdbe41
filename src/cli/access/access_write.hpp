// `access set` and `access create`: the writing subcommands of the access interface. Neither
// releases a value, so neither asks for an approval; both write under the vault lock, read the
// entry back, and report whether the write verified.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "cli/access/access_request.hpp"
#include "cli/command_error.hpp"
#include "crypto/age/identities.hpp"
#include "store/store_error.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::cli {

// A field value is at most this long; `set` reads one more line ending, `create` a JSON object.
inline constexpr std::size_t kAccessFieldLimit = 4096;
inline constexpr std::size_t kAccessSetInputLimit = 4098;
inline constexpr std::size_t kAccessCreateInputLimit = 65536;

struct AccessWriteOutcome {
  std::uint64_t version = 0;
  std::uint64_t field_count = 0;
  bool verified = false;
};

// A refusal of the request, or a failure of the store (reported as "write_failed").
struct AccessWriteFailure {
  AccessWriteFailure(store::StoreError e) : store(std::move(e)) {}  // NOLINT: the lock's errors
  AccessWriteFailure(CommandError e) : refusal(std::move(e)) {}     // NOLINT
  std::optional<CommandError> refusal;
  store::StoreError store;
};

// The first path segment (after "/" or "\\" separators, "." and empty segments dropped) is
// "_config" in any letter case.
bool names_reserved_config_area(std::string_view path);

// With the vault lock held: the entry must exist and be the expected version; the field is set
// to the text, or (no value) removed, keeping the "weak-password" tag in step with "password".
Result<AccessWriteOutcome, AccessWriteFailure> update_entry_field(
    const store::VaultStore& store, const crypto::IdentityList& identity, std::string_view path,
    std::string_view field, const std::optional<SecretString>& value,
    std::uint64_t expected_version);

Result<std::uint8_t, CommandError> run_access_set(const AccessRequest& request);
Result<std::uint8_t, CommandError> run_access_create(const AccessRequest& request);

// `access migrate`: one text field of an entry of this vault into an entry of the vault at
// --to (updated in place, or created as a custom entry), approved by this vault's gate and
// never printed.
Result<std::uint8_t, CommandError> run_access_migrate(const AccessRequest& request);

}  // namespace quillbox::cli
