#include "cli/commands/verify.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"
#include "store/manifest/manifest.hpp"
#include "store/manifest/manifest_verify.hpp"

namespace quillbox::cli {
namespace {

// A vault whose entry files carry pseudonyms must say so in its configuration, or the check
// would count every file as unknown and a rebuild would list pseudonyms as names.
CommandResult check_layout(const store::VaultStore& store) {
  if (store.config().pseudonymize_paths) return {};
  bool marker = store::read_layout_marker(store.root()) == store::LayoutMarkerState::kPresent;
  auto pseudonymized = store::probe_vault_dir(store.root());
  if (!pseudonymized) return unexpected("inspect entry layout: " + pseudonymized.error().display());
  if (!marker && !*pseudonymized) return {};
  return unexpected(std::string(
      "pseudonymized layout without vault.pseudonymize_paths; set the flag before verify or "
      "rebuild"));
}

void list_names(std::string& out, std::string_view heading, const std::vector<std::string>& names,
                std::string_view suffix) {
  if (names.empty()) return;
  out += "\n" + std::string(heading) + "\n";
  for (const std::string& name : names) out += "  - " + name + std::string(suffix) + "\n";
}

std::string verify_report(const store::VerifyReport& report) {
  std::string out = "Manifest verification: " + std::to_string(report.matched) +
                    " entries match, " + std::to_string(report.missing.size()) + " missing, " +
                    std::to_string(report.tampered.size()) + " tampered, " +
                    std::to_string(report.unknown.size()) + " unknown\n";
  list_names(out, "Missing entries:", report.missing, "");
  list_names(out, "Tampered entries:", report.tampered, " (hash mismatch)");
  list_names(out, "Unknown entries (not in manifest):", report.unknown, "");
  if (!report.unknown.empty()) {
    out += "\nHint: run `quillbox verify --rebuild` to add these entries to the manifest.\n";
  }
  return out;
}

bool is_missing_manifest(const store::StoreError& error) {
  return error.kind == store::StoreErrorKind::kReadFailed && error.io.os_code == ENOENT;
}

CommandResult verify_vault(const VaultSelection& selection, bool rebuild, bool rebuild_only) {
  CommandVault vault = TRY(open_command_vault(selection));
  const store::VaultStore* store = &vault.store;
  const sync::UnlockedIdentitySet& identity = vault.identities;
  TRY(check_layout(*store));

  if (rebuild || rebuild_only) {
    if (auto rebuilt = store::lock_vault_for_verify(*store, identity); !rebuilt) {
      return unexpected("rebuild manifest: " + rebuilt.error().display());
    }
    write_stderr("Manifest rebuilt from on-disk entries.\n");
    if (rebuild_only) return {};
  }
  auto report = store::verify_entries_against_manifest(*store, identity);
  if (!report && is_missing_manifest(report.error())) {
    write_stderr(
        "No manifest found. Run `quillbox verify --rebuild` to create one from on-disk "
        "entries.\n");
    return {};
  }
  if (!report) return unexpected(report.error().display());
  write_stderr(verify_report(*report));
  if (!report->tampered.empty()) {
    return unexpected("manifest integrity check failed: " +
                      std::to_string(report->tampered.size()) + " tampered entries");
  }
  return {};
}

}  // namespace

std::uint8_t run_verify_command(const VaultSelection& selection, bool rebuild, bool rebuild_only) {
  return exit_code_from_entry_result(verify_vault(selection, rebuild, rebuild_only));
}

}  // namespace quillbox::cli
