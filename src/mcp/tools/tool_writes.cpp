#include "mcp/tools/tool_writes.hpp"

#include <algorithm>

#include "core/password.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "store/entries/entry_metadata.hpp"
#include "store/entries/entry_names.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/entry_write.hpp"
#include "store/entries/locked_ops.hpp"
#include "store/vault/vault_lock.hpp"
#include "sync/git/auto_commit.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::string_view kWeakTag = "weak-password";

std::optional<std::string> check_string_length(std::string_view name, const json::JsonValue& v) {
  if (v.is_string() && v.as_string().size() > kMaxFieldValueBytes) {
    return "field " + std::string(name) + " exceeds maximum length of " +
           std::to_string(kMaxFieldValueBytes) + " characters";
  }
  return std::nullopt;
}

void update_weak_tag(store::Entry& entry) {
  std::vector<std::string>& tags = entry.meta.tags;
  tags.erase(std::remove(tags.begin(), tags.end(), kWeakTag), tags.end());
  const json::JsonValue* password = entry.data.find("password");
  if (password && password->is_string() &&
      core::check_password_strength(password->as_string()).weak) {
    tags.emplace_back(kWeakTag);
  }
}

}  // namespace

std::optional<std::string> check_field_value_lengths(std::string_view name,
                                                     const json::JsonValue& value) {
  if (value.is_object()) {
    for (const json::JsonMember* member : value.as_object().sorted()) {
      if (auto failure = check_string_length(member->key, member->value)) return failure;
    }
    return std::nullopt;
  }
  return check_string_length(name, value);
}

void merge_json_objects(json::JsonObject& target, const json::JsonObject& source) {
  for (const json::JsonMember* member : source.sorted()) {
    json::JsonValue* existing = target.find(member->key);
    if (existing && existing->is_object() && member->value.is_object()) {
      merge_json_objects(existing->as_object(), member->value.as_object());
    } else {
      target.set(member->key, member->value);
    }
  }
}

Result<void, std::string> write_entry_field_with_commit(StoreRuntime& runtime,
                                                        std::string_view path,
                                                        std::string_view field,
                                                        json::JsonValue value,
                                                        std::string_view write_time) {
  if (store::names_config_area(path)) return unexpected(store::config_area_refusal(path, "write"));
  if (auto failure = check_field_value_lengths(field, value)) return unexpected(*failure);
  CallStoreHandle opened = TRY(runtime.adapter().open_unlocked_store());
  const store::VaultStore& vault = opened->store();
  auto lock = store::acquire_vault_lock(vault.root_fd(), vault.root(), true, vault.ops());
  if (!lock) return unexpected(lock.error().display());

  Result<void, std::string> written = [&]() -> Result<void, std::string> {
    store::SharedReadBudget budget;
    auto loaded = store::load_entry(vault, path, opened->identity(), budget);
    store::Entry entry;
    bool created = false;
    if (loaded) {
      entry = std::move(*loaded);
    } else if (loaded.error().kind == store::StoreErrorKind::kEntryNotFound) {
      entry.path = std::string(path);
      entry.meta = store::new_entry_metadata();
      created = true;
    } else {
      return unexpected(loaded.error().display());
    }
    json::JsonValue* current = entry.data.find(field);
    if (current && current->is_object() && value.is_object()) {
      merge_json_objects(current->as_object(), value.as_object());
    } else {
      entry.data.set(std::string(field), std::move(value));
    }
    if (field == "password") update_weak_tag(entry);
    std::optional<store::WriteRecord> record;
    if (created) record = store::WriteRecord{std::string(write_time), std::string(field), "set"};
    store::WriteServices services{runtime.config().clock, runtime.config().warnings};
    if (auto w = store::write_entry(vault, path, entry, opened->identity(), write_time, record,
                                    services);
        !w) {
      return unexpected(w.error().display());
    }
    return {};
  }();

  auto released = store::release_vault_lock(std::move(*lock));
  TRY(std::move(written));
  if (!released) return unexpected(released.error().display());
  sync::auto_commit_or_warn(vault, opened->identity(), path, "Update", runtime.config().git,
                            *runtime.config().warnings);
  return {};
}

Result<void, ToolDeleteError> commit_tool_delete(StoreRuntime& runtime, std::string_view path) {
  if (store::names_config_area(path)) return unexpected(store::config_area_refusal(path, "delete"));
  CallStoreHandle opened = TRY(runtime.adapter().open_unlocked_store());
  store::WriteServices services{runtime.config().clock, runtime.config().warnings};
  if (auto removed =
          store::remove_entry_locked(opened->store(), path, opened->identity(), services);
      !removed) {
    ToolDeleteError error(removed.error().display());
    error.entry_not_found = removed.error().kind == store::StoreErrorKind::kEntryNotFound;
    return unexpected(std::move(error));
  }
  sync::auto_commit_or_warn(opened->store(), opened->identity(), path, "Delete",
                            runtime.config().git, *runtime.config().warnings);
  return {};
}

}  // namespace quillbox::mcp
