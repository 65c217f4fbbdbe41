// How the vault tools reach the vault. A StoreAdapter yields the unlocked vault for the tool call
// running on this thread (asking an unlock provider at most once per call), runs the vault's
// opening maintenance once per adapter (until it first succeeds), holds every value release to
// the release gate, and offers the read, list and search operations the tools and the value gate
// use. Store errors leave it as their display text, so callers deal only in texts.
//
// One call runs on one thread: the call front notes nothing but ends the call with end_call(),
// which forgets the thread's unlock outcome on every path.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/gate_refusal.hpp"
#include "base/result.hpp"
#include "core/gate/value_gate.hpp"
#include "crypto/age/identities.hpp"
#include "mcp/runtime/call.hpp"
#include "store/entries/entry.hpp"
#include "store/entries/entry_view.hpp"
#include "store/vault/unlocked_vault.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::mcp {

inline constexpr std::string_view kVaultLockedText =
    "vault locked: no active helper session; run 'quillbox unlock' to approve the unlock with "
    "Touch ID, then retry";

// The opened vault and the identity that unlocks it, shared by the calls that read it.
struct VaultParts {
  std::shared_ptr<const store::VaultStore> store;
  std::shared_ptr<const crypto::IdentityList> identity;
};

struct VaultLocked {};

// What an unlock provider answers: the vault, "locked", or why it failed.
using UnlockOutcome = std::variant<VaultParts, VaultLocked, std::string>;

// Unlocks the vault on demand (a helper session, a keyring item). May be asked from several
// threads at once.
class UnlockProvider {
 public:
  virtual ~UnlockProvider() = default;
  virtual UnlockOutcome unlock() = 0;
};

// The vault of one call: its parts and an UnlockedVault whose read budget is the call's.
class CallStore {
 public:
  explicit CallStore(VaultParts parts)
      : parts_(std::move(parts)), vault_(*parts_.store, *parts_.identity) {}
  CallStore(const CallStore&) = delete;
  CallStore& operator=(const CallStore&) = delete;

  const store::VaultStore& store() const { return *parts_.store; }
  const crypto::IdentityList& identity() const { return *parts_.identity; }
  store::UnlockedVault& vault() { return vault_; }

 private:
  VaultParts parts_;
  store::UnlockedVault vault_;
};
using CallStoreHandle = std::shared_ptr<CallStore>;

// Records that the values of an approved set are about to leave; a refusal stops the release.
class ReleaseSink {
 public:
  virtual ~ReleaseSink() = default;
  virtual Result<void, GateRefusal> record_release(const ApprovedReadSet& approved) = 0;
};

// The release sink of the vault's value gate: each release is reported to the gate's audit sink
// (record_value_access); a set without an approval record is refused as audit_unavailable.
std::shared_ptr<ReleaseSink> new_gate_release_sink(std::shared_ptr<core::ValueGate> gate);

// An entry's name and fields, copied from an approved read; values are wiped when released.
struct EntryFieldView {
  std::string name;
  store::Entry entry;
};

class StoreAdapter {
 public:
  // A vault that is open for the whole run.
  StoreAdapter(std::string vault_dir, VaultParts fixed);
  // A vault unlocked on demand, once per call.
  StoreAdapter(std::string vault_dir, std::shared_ptr<UnlockProvider> provider);
  StoreAdapter(const StoreAdapter&) = delete;
  StoreAdapter& operator=(const StoreAdapter&) = delete;

  const std::string& vault_dir() const { return vault_dir_; }
  bool has_unlock_provider() const { return provider_ != nullptr; }

  // The call's vault, after the opening maintenance; or the locked text, the provider's text or
  // the maintenance step's store text.
  Result<CallStoreHandle, std::string> open_unlocked_store();
  // Whether this thread's call has an outcome, and whether it is "locked".
  bool call_has_outcome();
  bool call_found_vault_locked();
  // Forgets this thread's outcome; the call front runs it when a call ends.
  void end_call();

  // Replaces the sink (the previous one is released).
  void install_release_sink(std::shared_ptr<ReleaseSink> sink);
  // "audit unavailable: no release sink is installed for this runtime", or
  // "audit unavailable: {code}" when the sink refuses.
  Result<void, std::string> check_release_gate(const ApprovedReadSet& approved);

  // The stored (encrypted) bytes of an entry; nothing when it does not exist.
  Result<std::optional<Bytes>, std::string> read_entry_bytes_for_tool(std::string_view name);
  // The entry through the approved set: nothing when it is not in the set, marked removed or
  // gone; the release gate is asked first.
  Result<std::optional<EntryFieldView>, std::string> read_approved_entry_for_tool(
      const ApprovedReadSet& approved, std::string_view name);
  // The same with the store the caller opened.
  Result<std::optional<store::Entry>, std::string> read_approved_entry_or_skip(
      CallStore& opened, const ApprovedReadSet& approved, std::string_view name);
  // Every entry of the set that can be read, in set order.
  Result<std::vector<EntryFieldView>, std::string> list_entries_for_scope(
      const ApprovedReadSet& approved);
  Result<std::vector<EntrySummary>, std::string> list_vault_entries_for_tool();
  Result<std::vector<std::string>, std::string> search_entries_for_tool();
  Result<std::vector<ValueAccessTarget>, DiscoveryFailure> read_value_access_targets(
      const std::vector<std::string>& allowed_paths);
  Result<std::optional<store::EntryView>, std::string> load_entry_record_for_tool(
      std::string_view name);
  // The entry itself, read without approval (for writes under the lock and classification).
  Result<std::optional<store::Entry>, std::string> load_entry_for_tool(std::string_view name);

 private:
  Result<void, std::string> run_maintenance(const CallStore& opened);

  std::string vault_dir_;
  std::shared_ptr<UnlockProvider> provider_;
  VaultParts fixed_;

  using CallOutcome = std::variant<CallStoreHandle, VaultLocked, std::string>;
  std::mutex cache_mutex_;
  std::map<std::thread::id, CallOutcome> cache_;  // guarded by cache_mutex_

  std::mutex maintenance_mutex_;
  bool maintenance_pending_ = true;  // guarded by maintenance_mutex_

  std::mutex release_mutex_;
  std::shared_ptr<ReleaseSink> release_sink_;  // guarded by release_mutex_
};

// The first 8 bytes of a SHA-256, read little-endian: the store's fingerprint of an entry file.
store::EntryFingerprint fingerprint_of_digest(const crypto::Sha256Digest& digest);

}  // namespace quillbox::mcp
