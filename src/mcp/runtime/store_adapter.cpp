#include "mcp/runtime/store_adapter.hpp"

#include <algorithm>

#include "core/gate/approval_request.hpp"
#include "mcp/tools/shaping.hpp"
#include "store/entries/entry_names.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/search.hpp"
#include "store/identity/journal_recovery.hpp"
#include "store/identity/migrations.hpp"
#include "store/vault/read_admission.hpp"
#include "store/vault/vault_open.hpp"

namespace quillbox::mcp {
namespace {

std::string store_text(const store::StoreError& error) { return error.display(); }

bool not_found(const store::StoreError& error) {
  return error.kind == store::StoreErrorKind::kEntryNotFound;
}

std::vector<store::ApprovedEntry> approved_entries(const ApprovedReadSet& approved) {
  std::vector<store::ApprovedEntry> out;
  out.reserve(approved.targets.size());
  for (const ValueAccessTarget& target : approved.targets) {
    if (target.removed) continue;
    out.push_back({target.path, false, fingerprint_of_digest(target.digest)});
  }
  return out;
}

const ValueAccessTarget* find_target(const ApprovedReadSet& approved, std::string_view name) {
  for (const ValueAccessTarget& target : approved.targets) {
    if (target.path == name) return &target;
  }
  return nullptr;
}

class GateReleaseSink final : public ReleaseSink {
 public:
  explicit GateReleaseSink(std::shared_ptr<core::ValueGate> gate) : gate_(std::move(gate)) {}
  Result<void, GateRefusal> record_release(const ApprovedReadSet& approved) override {
    if (!gate_ || !approved.approval) return unexpected(GateRefusal::kAuditUnavailable);
    return core::record_value_access(*gate_, *approved.approval);
  }

 private:
  std::shared_ptr<core::ValueGate> gate_;
};

}  // namespace

std::shared_ptr<ReleaseSink> new_gate_release_sink(std::shared_ptr<core::ValueGate> gate) {
  return std::make_shared<GateReleaseSink>(std::move(gate));
}

store::EntryFingerprint fingerprint_of_digest(const crypto::Sha256Digest& digest) {
  store::EntryFingerprint value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | digest[static_cast<std::size_t>(i)];
  return value;
}

StoreAdapter::StoreAdapter(std::string vault_dir, VaultParts fixed)
    : vault_dir_(std::move(vault_dir)), fixed_(std::move(fixed)) {}

StoreAdapter::StoreAdapter(std::string vault_dir, std::shared_ptr<UnlockProvider> provider)
    : vault_dir_(std::move(vault_dir)), provider_(std::move(provider)) {}

Result<CallStoreHandle, std::string> StoreAdapter::open_unlocked_store() {
  const std::thread::id self = std::this_thread::get_id();
  CallStoreHandle opened;
  {
    std::unique_lock lock(cache_mutex_);
    auto it = cache_.find(self);
    if (it == cache_.end()) {
      CallOutcome outcome;
      if (provider_) {
        // Asked outside the lock: an unlock may wait on the user.
        lock.unlock();
        UnlockOutcome answer = provider_->unlock();
        if (auto* parts = std::get_if<VaultParts>(&answer)) {
          outcome = std::make_shared<CallStore>(std::move(*parts));
        } else if (std::holds_alternative<VaultLocked>(answer)) {
          outcome = VaultLocked{};
        } else {
          outcome = std::get<std::string>(std::move(answer));
        }
        lock.lock();
      } else {
        outcome = std::make_shared<CallStore>(fixed_);
      }
      it = cache_.insert_or_assign(self, std::move(outcome)).first;
    }
    if (std::holds_alternative<VaultLocked>(it->second)) {
      return unexpected(std::string(kVaultLockedText));
    }
    if (auto* failure = std::get_if<std::string>(&it->second)) return unexpected(*failure);
    opened = std::get<CallStoreHandle>(it->second);
  }
  TRY(run_maintenance(*opened));
  return opened;
}

Result<void, std::string> StoreAdapter::run_maintenance(const CallStore& opened) {
  std::lock_guard lock(maintenance_mutex_);
  if (!maintenance_pending_) return {};
  if (auto r = store::recover_reencryption_locked(opened.store(), opened.identity()); !r) {
    return unexpected(store_text(r.error()));
  }
  if (auto r = store::migrate_legacy_entries(opened.store()); !r) {
    return unexpected(store_text(r.error()));
  }
  if (auto r = store::apply_layout_marker(opened.store()); !r) {
    return unexpected(store_text(r.error()));
  }
  maintenance_pending_ = false;
  return {};
}

bool StoreAdapter::call_has_outcome() {
  std::lock_guard lock(cache_mutex_);
  return cache_.contains(std::this_thread::get_id());
}

bool StoreAdapter::call_found_vault_locked() {
  std::lock_guard lock(cache_mutex_);
  auto it = cache_.find(std::this_thread::get_id());
  return it != cache_.end() && std::holds_alternative<VaultLocked>(it->second);
}

void StoreAdapter::end_call() {
  CallOutcome dropped;
  std::lock_guard lock(cache_mutex_);
  auto it = cache_.find(std::this_thread::get_id());
  if (it == cache_.end()) return;
  dropped = std::move(it->second);
  cache_.erase(it);
}

void StoreAdapter::install_release_sink(std::shared_ptr<ReleaseSink> sink) {
  std::lock_guard lock(release_mutex_);
  release_sink_ = std::move(sink);
}

Result<void, std::string> StoreAdapter::check_release_gate(const ApprovedReadSet& approved) {
  std::lock_guard lock(release_mutex_);
  if (!release_sink_) {
    return unexpected(
        std::string("audit unavailable: no release sink is installed for this runtime"));
  }
  if (auto recorded = release_sink_->record_release(approved); !recorded) {
    return unexpected("audit unavailable: " + std::string(gate_refusal_code(recorded.error())));
  }
  return {};
}

Result<std::optional<Bytes>, std::string> StoreAdapter::read_entry_bytes_for_tool(
    std::string_view name) {
  CallStoreHandle opened = TRY(open_unlocked_store());
  auto bytes = store::read_entry_ciphertext(opened->store(), name, opened->identity());
  if (!bytes) {
    if (not_found(bytes.error())) return std::optional<Bytes>();
    return unexpected(store_text(bytes.error()));
  }
  if (!*bytes) return std::optional<Bytes>();
  return std::optional<Bytes>(Bytes((*bytes)->begin(), (*bytes)->end()));
}

Result<std::optional<store::Entry>, std::string> StoreAdapter::read_approved_entry_or_skip(
    CallStore& opened, const ApprovedReadSet& approved, std::string_view name) {
  const ValueAccessTarget* target = find_target(approved, name);
  if (!target || target->removed) return std::optional<store::Entry>();
  TRY(check_release_gate(approved));
  std::vector<store::ApprovedEntry> entries = approved_entries(approved);
  auto read = opened.vault().read_entry_from_approved_set_by_name(entries, name);
  if (!read) {
    if (not_found(read.error())) return std::optional<store::Entry>();
    return unexpected(store_text(read.error()));
  }
  return std::optional<store::Entry>(std::move(read->entry));
}

Result<std::optional<EntryFieldView>, std::string> StoreAdapter::read_approved_entry_for_tool(
    const ApprovedReadSet& approved, std::string_view name) {
  const ValueAccessTarget* target = find_target(approved, name);
  if (!target || target->removed) return std::optional<EntryFieldView>();
  TRY(check_release_gate(approved));
  CallStoreHandle opened = TRY(open_unlocked_store());
  std::vector<store::ApprovedEntry> entries = approved_entries(approved);
  auto read = opened->vault().read_entry_from_approved_set_by_name(entries, name);
  if (!read) {
    if (not_found(read.error())) return std::optional<EntryFieldView>();
    return unexpected(store_text(read.error()));
  }
  return std::optional<EntryFieldView>(EntryFieldView{std::string(name), std::move(read->entry)});
}

Result<std::vector<EntryFieldView>, std::string> StoreAdapter::list_entries_for_scope(
    const ApprovedReadSet& approved) {
  CallStoreHandle opened = TRY(open_unlocked_store());
  std::vector<EntryFieldView> out;
  for (const ValueAccessTarget& target : approved.targets) {
    auto entry = TRY(read_approved_entry_or_skip(*opened, approved, target.path));
    if (entry) out.push_back(EntryFieldView{target.path, std::move(*entry)});
  }
  return out;
}

Result<std::vector<EntrySummary>, std::string> StoreAdapter::list_vault_entries_for_tool() {
  CallStoreHandle opened = TRY(open_unlocked_store());
  auto names = store::search_entries(opened->store(), opened->identity());
  if (!names) return unexpected(store_text(names.error()));
  std::vector<EntrySummary> out;
  out.reserve(names->size());
  for (const std::string& name : *names) {
    auto entry = opened->vault().load_entry_counted(name);
    if (!entry) return unexpected(store_text(entry.error()));
    EntrySummary summary;
    summary.path = entry->path.empty() ? name : entry->path;
    for (const auto& [field, value] : entry->data) summary.field_names.push_back(field);
    summary.field_count = entry->data.size();
    summary.auto_rotate = entry->secret_meta.auto_rotate;
    out.push_back(std::move(summary));
  }
  return out;
}

Result<std::vector<std::string>, std::string> StoreAdapter::search_entries_for_tool() {
  CallStoreHandle opened = TRY(open_unlocked_store());
  auto names = store::search_entries(opened->store(), opened->identity());
  if (!names) return unexpected(store_text(names.error()));
  return std::move(*names);
}

Result<std::vector<ValueAccessTarget>, DiscoveryFailure> StoreAdapter::read_value_access_targets(
    const std::vector<std::string>& allowed_paths) {
  auto failure = [](const store::StoreError& error) {
    return unexpected(error.kind == store::StoreErrorKind::kEntryChanged
                          ? DiscoveryFailure::kEntryChanged
                          : DiscoveryFailure::kFailed);
  };
  auto opened = open_unlocked_store();
  if (!opened) return unexpected(DiscoveryFailure::kFailed);
  auto names = store::search_entries((*opened)->store(), (*opened)->identity());
  if (!names) return failure(names.error());
  std::vector<ValueAccessTarget> out;
  for (const std::string& name : *names) {
    if (!path_in_allowed_scope(allowed_paths, name)) continue;
    if (auto valid = store::validate_entry_name(name); !valid) return failure(valid.error());
    auto ticket = store::enter_read_admission();
    if (!ticket) return failure(ticket.error());
    auto bytes = store::read_entry_ciphertext((*opened)->store(), name, (*opened)->identity());
    if (!bytes) return failure(bytes.error());
    // A name the listing found but whose file went meanwhile: a writer is at work.
    if (!*bytes) return unexpected(DiscoveryFailure::kEntryChanged);
    out.push_back(ValueAccessTarget{name, false, crypto::sha256(**bytes)});
  }
  return out;
}

Result<std::optional<store::EntryView>, std::string> StoreAdapter::load_entry_record_for_tool(
    std::string_view name) {
  CallStoreHandle opened = TRY(open_unlocked_store());
  auto view = opened->vault().load_entry_view_counted(name);
  if (!view) {
    if (not_found(view.error())) return std::optional<store::EntryView>();
    return unexpected(store_text(view.error()));
  }
  return std::optional<store::EntryView>(std::move(*view));
}

Result<std::optional<store::Entry>, std::string> StoreAdapter::load_entry_for_tool(
    std::string_view name) {
  CallStoreHandle opened = TRY(open_unlocked_store());
  auto entry = opened->vault().load_entry_counted(name);
  if (!entry) {
    if (not_found(entry.error())) return std::optional<store::Entry>();
    return unexpected(store_text(entry.error()));
  }
  return std::optional<store::Entry>(std::move(*entry));
}

}  // namespace quillbox::mcp
