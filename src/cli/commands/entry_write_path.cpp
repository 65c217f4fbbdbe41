#include "cli/commands/entry_write_path.hpp"

#include <array>
#include <utility>
#include <vector>

#include "base/go_quote.hpp"
#include "base/go_time.hpp"
#include "base/unicode_case.hpp"
#include "cli/commands/session.hpp"
#include "core/password.hpp"
#include "store/entries/entry_metadata.hpp"
#include "store/entries/entry_names.hpp"
#include "store/entries/entry_read.hpp"
#include "store/vault/read_budget.hpp"
#include "store/vault/vault_lock.hpp"
#include "sync/git/auto_commit.hpp"

namespace quillbox::cli {
namespace {

constexpr std::array<std::string_view, 18> kSensitiveFragments = {
    "password", "token",      "secret", "key",      "passwd",   "pwd",
    "pin",      "cvv",        "cvc",    "otp",      "mnemonic", "seed",
    "private",  "credential", "cookie", "recovery", "phrase",   "auth"};

// The weak-password tag follows the password being written: dropped, then added once again
// when the new password is weak. Only a string "password" field touches it.
void update_weak_tag(store::Entry& entry, const store::EntryData& fields) {
  const json::JsonValue* password = fields.find("password");
  if (password == nullptr || !password->is_string()) return;
  std::vector<std::string>& tags = entry.meta.tags;
  std::erase(tags, kWeakPasswordTag);
  const std::string& text = password->as_string();
  if (!text.empty() && core::check_password_strength(text).weak) {
    tags.emplace_back(kWeakPasswordTag);
  }
}

}  // namespace

Result<void, std::string> change_entry_in_batch(store::EntryBatch& batch,
                                                const EntryWriteRequest& request,
                                                store::EntryData fields) {
  std::optional<store::WriteRecord> record;
  record.emplace();
  if (fields.size() == 1) record->field = fields.begin()->first;
  record->action = std::string(request.operation);

  store::Entry entry;
  if (!request.replace) {
    store::SharedReadBudget budget;
    auto loaded = batch.load(request.entry_path, budget);
    if (loaded) {
      entry = std::move(*loaded);
      record.reset();
    } else if (loaded.error().kind != store::StoreErrorKind::kEntryNotFound) {
      return unexpected("cannot read entry " + std::string(request.entry_path) + ": " +
                        loaded.error().display());
    }
  }
  if (record) {
    entry.path = std::string(request.entry_path);
    entry.meta = store::new_entry_metadata();
  }

  update_weak_tag(entry, fields);
  for (auto& [name, value] : fields) {
    json::JsonValue* slot = entry.data.find(name);
    if (slot == nullptr) {
      entry.data.set(name, json::JsonValue());
      slot = entry.data.find(name);
    }
    merge_json_value(*slot, std::move(value));
  }

  std::string now = format_rfc3339_nano(now_utc_timestamp());
  auto written = batch.write(request.entry_path, entry, now, record);
  if (!written) return unexpected(written.error().display());
  return {};
}

Result<void, std::string> refuse_config_area(std::string_view entry_path, std::string_view verb) {
  if (!store::names_config_area(entry_path)) return {};
  return unexpected(store::config_area_refusal(entry_path, verb));
}

Result<void, std::string> check_entry_write(const EntryWriteRequest& request) {
  TRY(refuse_config_area(request.entry_path, "write"));
  return check_field_lengths(request.fields, request.overrides);
}

bool detect_sensitive_field(std::string_view field_name) {
  std::string lower = lower_case_text(field_name);
  for (std::string_view fragment : kSensitiveFragments) {
    if (lower.find(fragment) != std::string::npos) return true;
  }
  return false;
}

Result<void, std::string> check_field_value_length(std::string_view field_name,
                                                   const json::JsonValue& value,
                                                   std::optional<std::uint64_t> override_length) {
  if (value.is_string()) {
    std::uint64_t length = override_length ? *override_length : value.as_string().size();
    if (length > kMaxFieldStringLength) {
      return unexpected("field " + quote_go_string(field_name) + " exceeds maximum length of " +
                        std::to_string(kMaxFieldStringLength) + " characters");
    }
    return {};
  }
  if (value.is_object()) {
    for (const json::JsonMember& member : value.as_object().members()) {
      TRY(check_field_value_length(member.key, member.value, std::nullopt));
    }
  }
  return {};
}

Result<void, std::string> check_field_lengths(const store::EntryData& fields,
                                              const FieldLengthOverrides* overrides) {
  for (const auto& [name, value] : fields) {
    std::optional<std::uint64_t> length;
    if (overrides != nullptr) {
      if (auto found = overrides->find(name); found != overrides->end()) length = found->second;
    }
    TRY(check_field_value_length(name, value, length));
  }
  return {};
}

void merge_json_value(json::JsonValue& target, json::JsonValue incoming) {
  if (!target.is_object() || !incoming.is_object()) {
    zeroize_json_value(target);
    target = std::move(incoming);
    return;
  }
  json::JsonObject& into = target.as_object();
  for (json::JsonMember& member : incoming.as_object().members()) {
    json::JsonValue* slot = into.find(member.key);
    if (slot == nullptr) {
      into.set(member.key, json::JsonValue());
      slot = into.find(member.key);
    }
    merge_json_value(*slot, std::move(member.value));
  }
  zeroize_json_value(incoming);
}

Result<void, std::string> write_vault_entry(const sync::OpenedVault& vault,
                                            EntryWriteRequest request,
                                            const EntryWriteServices& services) {
  const store::VaultStore& store = vault.store;
  TRY(check_entry_write(request));
  store::EntryData fields = std::move(request.fields);
  const sync::GitRunner runner =
      services.git != nullptr ? *services.git : sync::system_git_runner();
  sync::AutoCommitProbe probe(store, runner);
  auto lock = store::acquire_vault_lock(store.root_fd(), store.root(), true, store.ops());
  if (!lock) return unexpected(lock.error().display());
  Result<void, std::string> changed;
  {
    // Gone, with the manifest read it started, before the lock is released.
    store::EntryBatch batch(store, vault.identities, services.store);
    batch.read_manifest_ahead();
    changed = change_entry_in_batch(batch, request, std::move(fields));
    if (changed) {
      if (auto flushed = batch.flush(); !flushed) changed = unexpected(flushed.error().display());
    }
  }
  // An unlock that fails leaves the lock's state unknown; that outranks what the write did.
  if (auto released = store::release_vault_lock(std::move(*lock)); !released) {
    return unexpected(released.error().display());
  }
  TRY(std::move(changed));

  sync::auto_commit_or_warn(vault, request.entry_path, "Update", runner, *services.store.warnings,
                            &probe);
  return {};
}

EntryFieldPath split_entry_field_path(std::string_view path) {
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(path), "password", false};
  if (dot + 1 == path.size()) return {std::string(path.substr(0, dot)), "password", false};
  return {std::string(path.substr(0, dot)), std::string(path.substr(dot + 1)), true};
}

}  // namespace quillbox::cli
