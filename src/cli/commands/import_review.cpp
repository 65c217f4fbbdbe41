#include "cli/commands/import_review.hpp"

#include <map>
#include <optional>
#include <string_view>

#include "base/go_quote.hpp"
#include "base/go_time.hpp"
#include "base/utf8.hpp"
#include "cli/commands/entry_write_path.hpp"
#include "cli/commands/session.hpp"
#include "store/entries/entry_names.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/entry_write.hpp"
#include "store/vault/vault_lock.hpp"
#include "sync/git/auto_commit.hpp"
#include "sync/intake/intake_batch.hpp"

namespace quillbox::cli {
namespace {

using sync::kQuarantinePrefix;

Result<std::vector<std::string>, std::string> all_names(const store::VaultStore& store,
                                                        const crypto::IdentityList& identity,
                                                        std::string_view context) {
  store::SharedReadBudget budget;
  auto names = store::list_entry_names(store, identity, budget);
  if (!names) return unexpected(std::string(context) + names.error().display());
  return std::move(*names);
}

void print(bool quiet, std::string_view text) {
  if (!quiet) (void)write_stdout(text);
}

CommandResult list_quarantine_batches(const CommandVault& vault, bool quiet) {
  std::vector<std::string> names =
      TRY(all_names(vault.store, vault.identities, "list quarantine: "));
  std::map<std::string, std::uint64_t> batches;
  for (std::string_view name : names) {
    if (name.size() < kQuarantinePrefix.size() || !name.starts_with(kQuarantinePrefix)) continue;
    std::string_view rest = name.substr(kQuarantinePrefix.size());
    std::string_view id = rest.substr(0, rest.find('/'));
    if (!id.empty()) ++batches[std::string(id)];
  }
  if (quiet) return {};
  if (batches.empty()) {
    print(quiet, "No quarantined imports found.\n");
    return {};
  }
  std::string text;
  for (const auto& [id, count] : batches) {
    text += id + "  (" + std::to_string(count) + " entries)\n";
  }
  print(quiet, text);
  return {};
}

// What became of one member; `warning` is printed on standard output unless quiet.
struct MemberOutcome {
  bool written = false;
  std::optional<std::string> warning;
  std::optional<std::string> removal_error;
};

// One member under the vault lock: destination check, read, write, removal from the batch.
Result<MemberOutcome, std::string> promote_member(const store::VaultStore& store,
                                                  const crypto::IdentityList& identity,
                                                  std::string_view member,
                                                  std::string_view destination, bool overwrite) {
  MemberOutcome outcome;
  // A batch member must not land where the config secrets live, as no entry write may.
  if (store::names_config_area(destination)) {
    outcome.warning = "Warning: skipping " + std::string(destination) +
                      " \u2014 the \"_config/\" prefix is reserved for config secrets\n";
    return outcome;
  }
  store::SharedReadBudget budget;
  auto existing = store::load_entry(store, destination, identity, budget);
  if (existing && !overwrite) {
    outcome.warning = "Warning: skipping " + std::string(destination) +
                      " \u2014 destination already exists (use --overwrite)\n";
    return outcome;
  }
  if (!existing && existing.error().kind != store::StoreErrorKind::kEntryNotFound) {
    if (sync::is_stopping_store_error(existing.error())) return unexpected(existing.error().display());
    outcome.warning = "Warning: cannot check destination " + std::string(destination) + ": " +
                      existing.error().display() + "\n";
    return outcome;
  }
  auto entry = store::load_entry(store, member, identity, budget);
  if (!entry) {
    if (sync::is_stopping_store_error(entry.error())) return unexpected(entry.error().display());
    outcome.warning =
        "Warning: failed to read " + std::string(member) + ": " + entry.error().display() + "\n";
    return outcome;
  }
  std::string now = format_rfc3339_nano(now_utc_timestamp());
  if (auto written = store::write_entry(store, destination, *entry, identity, now); !written) {
    outcome.warning = "Warning: failed to write " + std::string(destination) + ": " +
                      written.error().display() + "\n";
    return outcome;
  }
  outcome.written = true;
  if (auto removed = store::remove_entry(store, member, &identity); !removed) {
    outcome.removal_error = removed.error().display();
  }
  return outcome;
}

void commit_or_warn(const CommandVault& vault, std::string_view name, std::string_view action) {
  auto committed = sync::auto_commit_vault_change(vault, name, action, sync::system_git_runner());
  if (!committed) (void)write_stderr("Warning: auto-commit failed: " + committed.error() + "\n");
}

CommandResult promote_quarantine_batch(const CommandVault& vault, std::string_view id,
                                       bool overwrite, bool quiet) {
  const store::VaultStore* store = &vault.store;
  std::string prefix = std::string(kQuarantinePrefix) + std::string(id) + "/";
  std::vector<std::string> names =
      TRY(all_names(*store, vault.identities, "list quarantine batch: "));
  std::erase_if(names, [&](const std::string& name) { return !name.starts_with(prefix); });
  if (names.empty()) {
    return unexpected("no quarantined entries found for import-id " + quote_debug_string(id));
  }
  bool failed = false;
  for (const std::string& member : names) {
    std::string_view destination = std::string_view(member).substr(prefix.size());
    if (destination.empty()) continue;
    auto lock = store::acquire_vault_lock(store->root_fd(), store->root(), true, store->ops());
    if (!lock) return unexpected(lock.error().display());
    auto outcome = promote_member(*store, vault.identities, member, destination, overwrite);
    auto released = store::release_vault_lock(std::move(*lock));
    if (!outcome) return unexpected(std::move(outcome).error());
    if (!released) return unexpected(released.error().display());
    if (!outcome->written) {
      failed = true;
      print(quiet, *outcome->warning);
      continue;
    }
    commit_or_warn(vault, destination, "Update");
    if (outcome->removal_error) {
      print(quiet, "Warning: failed to delete quarantine entry " + member + ": " +
                       *outcome->removal_error + "\n");
    } else {
      commit_or_warn(vault, member, "Delete");
    }
    print(quiet, "Promoted: " + std::string(destination) + "\n");
  }
  if (failed) return unexpected(std::string("some entries could not be promoted"));
  return {};
}

CommandResult review(std::span<const std::string> words, const VaultSelection& selection,
                     bool overwrite, bool quiet) {
  if (words.empty()) return {};
  std::string_view first = words.front();
  std::span<const std::string> rest = words.subspan(1);
  if (first == "promote") {
    if (rest.size() != 1) {
      return unexpected("accepts 1 arg(s), received " + std::to_string(rest.size()));
    }
    if (!is_valid_utf8(rest.front())) {
      return unexpected(std::string("import id is not valid UTF-8"));
    }
    CommandVault vault = TRY(open_command_vault(selection));
    return promote_quarantine_batch(vault, rest.front(), overwrite, quiet);
  }
  if (first == "list") {
    if (!rest.empty()) {
      return unexpected("unknown command " + quote_debug_string(utf8_lossy(rest.front())) +
                        " for \"quillbox import review list\"");
    }
    CommandVault vault = TRY(open_command_vault(selection));
    return list_quarantine_batches(vault, quiet);
  }
  return unexpected("unknown command " + quote_debug_string(utf8_lossy(first)) +
                    " for \"quillbox import review\"");
}

}  // namespace

std::uint8_t run_import_review_command(std::span<const std::string> words,
                                       const VaultSelection& selection, bool overwrite,
                                       bool quiet) {
  return exit_code_from_result(review(words, selection, overwrite, quiet));
}

}  // namespace quillbox::cli
