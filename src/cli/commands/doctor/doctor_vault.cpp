#include "cli/commands/doctor/doctor_vault.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <span>
#include <utility>

#include "base/secret.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/value_gate.hpp"
#include "core/password.hpp"
#include "store/entries/entry_read.hpp"
#include "store/identity/journal_recovery.hpp"
#include "store/manifest/manifest.hpp"
#include "store/vault/read_budget.hpp"
#include "store/vault/reader_threads.hpp"
#include "store/vault/vault_files.hpp"

namespace quillbox::cli::doctor {
namespace {

using Kind = VaultUnavailable::Kind;

VaultUnavailable failed(std::string reason) { return {Kind::kFailed, std::move(reason)}; }

class RealDoctorVault final : public DoctorVault {
 public:
  explicit RealDoctorVault(std::string vault_dir) : vault_dir_(std::move(vault_dir)) {}

  Result<store::VerifyReport, VaultUnavailable> verify_manifest() override {
    CommandVault* vault = TRY(opened());
    auto report = store::verify_entries_against_manifest(vault->store, vault->identities);
    if (!report) return unexpected(failed(report.error().display()));
    return std::move(*report);
  }

  Result<PasswordSurvey, VaultUnavailable> survey_passwords() override {
    if (!survey_) survey_ = read_passwords();
    return *survey_;
  }

 private:
  // The open, tried once; an interrupted change is left for the next command to settle, since
  // until then the files and the manifest disagree by design.
  Result<CommandVault*, VaultUnavailable> opened() {
    if (!vault_) {
      auto vault = open_command_vault_to_inspect(vault_dir_);
      if (!vault) {
        const sync::OpenError& e = vault.error();
        bool locked = e.kind == sync::OpenErrorKind::kLocked ||
                      e.kind == sync::OpenErrorKind::kEnvPassphraseDisabled ||
                      e.kind == sync::OpenErrorKind::kEnvPassphraseTurnedOff;
        vault_ = unexpected(VaultUnavailable{locked ? Kind::kLocked : Kind::kFailed, e.message});
      } else if (auto pending = pending_change(vault->store); !pending) {
        vault_ = unexpected(std::move(pending.error()));
      } else {
        vault_ = std::move(*vault);
      }
    }
    if (!*vault_) return unexpected(vault_->error());
    return &**vault_;
  }

  static Result<void, VaultUnavailable> pending_change(const store::VaultStore& store) {
    auto journal = store::journal_exists(store);
    if (!journal) return unexpected(failed(journal.error().display()));
    std::string display = store::join_vault_path(store.root(), store::kStagedManifestFileName);
    auto staged = store::require_vault_file(store.root_fd(), store::kStagedManifestFileName,
                                            display, store.ops());
    if (!staged) return unexpected(failed(staged.error().display()));
    if (*journal || *staged) return unexpected(VaultUnavailable{Kind::kPending, {}});
    return {};
  }

  Result<PasswordSurvey, VaultUnavailable> read_passwords() {
    CommandVault& vault = *TRY(opened());
    ValueGateMode mode = value_gate_mode(vault.config, vault.dir);
    if (!mode.approval_not_required) return unexpected(VaultUnavailable{Kind::kGated, {}});
    CommandValueGate gate = open_value_gate_for_run(vault, vault.keyring.handle);
    ValueAccessRequest request;
    request.selector = AllEntries{};
    request.operation = AccessOperation::kSearchValues;
    request.detail = "check every password in this vault for strength and reuse";
    auto approval = approve_entry_reads(gate, request);
    if (!approval) {
      return unexpected(failed(format_value_gate_refusal(approval.error(), vault.dir)));
    }
    std::vector<store::ApprovedEntry> approved = approved_entries(*approval);
    std::vector<std::optional<Result<store::FingerprintedEntry, store::StoreError>>> reads =
        read_approved(vault, approved);
    PasswordSurveyor surveyor;
    for (std::size_t i = 0; i < approved.size(); ++i) {
      if (!reads[i]) continue;
      if (!*reads[i]) {
        surveyor.add_unreadable(approved[i].name);
        continue;
      }
      const store::Entry& found = (*reads[i])->entry;
      surveyor.add(found.path.empty() ? approved[i].name : found.path, found);
    }
    if (auto recorded = record_entry_release(gate, *approval); !recorded) {
      return unexpected(failed(format_value_gate_refusal(recorded.error(), vault.dir)));
    }
    return surveyor.finish();
  }

  // Every approved entry that was there, read on reader threads within one budget; nothing for
  // an entry approved as absent.
  static std::vector<std::optional<Result<store::FingerprintedEntry, store::StoreError>>>
  read_approved(const CommandVault& vault, std::span<const store::ApprovedEntry> approved) {
    std::vector<std::optional<Result<store::FingerprintedEntry, store::StoreError>>> reads(
        approved.size());
    store::SharedReadBudget budget;
    std::atomic<std::size_t> next{0};
    auto reader = [&] {
      for (std::size_t i = next++; i < approved.size(); i = next++) {
        if (approved[i].absent) continue;
        store::EntrySelector selector{store::EntrySelector::Kind::kByReference, approved[i].name};
        reads[i] = store::read_entry_from_approved_set(vault.store, approved, selector,
                                                       vault.identities, budget);
      }
    };
    // The reads share the store's descriptors, so the threads share the descriptor table.
    store::run_reader_threads(store::reader_thread_count(approved.size(), kEntriesPerThread),
                              reader, store::ReaderDescriptors::kShared);
    return reads;
  }

  static constexpr std::size_t kEntriesPerThread = 256;

  std::string vault_dir_;
  std::optional<Result<CommandVault, VaultUnavailable>> vault_;
  std::optional<Result<PasswordSurvey, VaultUnavailable>> survey_;
};

}  // namespace

PasswordSurveyor::~PasswordSurveyor() {
  for (auto& [digest, name] : digests_) secure_wipe(digest.data(), digest.size());
}

void PasswordSurveyor::add(const std::string& name, const store::Entry& entry) {
  const json::JsonValue* field = entry.data.find("password");
  if (field == nullptr || !field->is_string() || field->as_string().empty()) return;
  const std::string& password = field->as_string();
  ++survey_.checked;
  if (core::check_password_strength(password).weak) survey_.weak.push_back(name);
  digests_.emplace_back(crypto::sha256(as_bytes(password)), name);
}

PasswordSurvey PasswordSurveyor::finish() {
  std::ranges::sort(digests_);
  for (std::size_t i = 0; i < digests_.size();) {
    std::size_t end = i + 1;
    while (end < digests_.size() && digests_[end].first == digests_[i].first) ++end;
    if (end - i > 1) {
      std::vector<std::string> group;
      for (std::size_t j = i; j < end; ++j) group.push_back(digests_[j].second);
      survey_.reused.push_back(std::move(group));
    }
    i = end;
  }
  std::ranges::sort(survey_.reused);
  std::ranges::sort(survey_.weak);
  std::ranges::sort(survey_.unreadable);
  return std::move(survey_);
}

std::unique_ptr<DoctorVault> open_doctor_vault(std::string vault_dir) {
  return std::make_unique<RealDoctorVault>(std::move(vault_dir));
}

}  // namespace quillbox::cli::doctor
