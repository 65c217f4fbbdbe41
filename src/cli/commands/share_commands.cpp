#include "cli/commands/share_commands.hpp"

#include <string>

#include "base/clock.hpp"
#include "base/go_time.hpp"
#include "store/registries/share_grants.hpp"
#include "store/registries/share_store.hpp"
#include "store/vault/vault_files.hpp"
#include "store/vault/vault_lock.hpp"
#include "sync/share_list.hpp"

namespace quillbox::cli {
namespace {

std::string store_file(const std::string& vault) {
  return vault + "/" + std::string(store::kShareStoreName);
}

Result<store::ShareStore, std::string> load_shares(const std::string& vault) {
  auto loaded = store::load_share_store(store_file(vault));
  if (!loaded) return unexpected("load share store: " + loaded.error().display());
  return std::move(*loaded);
}

// The store's refusals are its own sentences; other failures keep the store's wording.
std::string revoke_error(const store::StoreError& error) {
  std::string text =
      error.kind == store::StoreErrorKind::kInvalidConfig ? error.text : error.display();
  return "revoke share grant: " + text;
}

Result<void, store::StoreError> revoke_in_vault(const std::string& vault, store::ShareStore& shares,
                                                std::string_view grant_id, std::string_view clock) {
  auto dir = TRY(store::open_safe_dir_if_exists(vault));
  if (!dir) return unexpected(store::revoke_share_grant_without_vault(grant_id, clock).error);
  store::VaultLock lock = TRY(store::acquire_vault_lock(dir->get(), vault, true));
  store::ShareVault share_vault{.lock = lock, .root = vault, .dir = dir->get()};
  auto revoked = store::revoke_share_grant(shares, share_vault, grant_id, clock, std::nullopt);
  auto released = store::release_vault_lock(std::move(lock));
  if (!revoked) return unexpected(std::move(revoked).error().error);
  if (!released) return unexpected(std::move(released).error());
  return {};
}

}  // namespace

CommandResult run_share_revoke(const VaultSelection& selection, bool quiet,
                               std::string_view grant_id) {
  std::string vault = TRY(resolve_vault_path(selection));
  store::ShareStore shares = TRY(load_shares(vault));
  std::string clock = format_rfc3339_nano(now_utc_timestamp());
  if (auto revoked = revoke_in_vault(vault, shares, grant_id, clock); !revoked) {
    return unexpected(revoke_error(revoked.error()));
  }
  if (!quiet && !write_stdout(sync::share_revoked_text(grant_id))) {
    return unexpected(std::string("write standard output failed"));
  }
  return {};
}

CommandResult run_share_list(const VaultSelection& selection, bool quiet, bool json,
                             std::string_view output, const tree::Share::List& options) {
  std::string vault = TRY(resolve_vault_path(selection));
  std::string_view format = json ? "json" : output;
  store::ShareStore shares = TRY(load_shares(vault));
  bool filtered = !options.status.empty() || !options.from.empty() || !options.to.empty() ||
                  !options.path.empty();
  store::ShareGrantFilter filter{.from_agent = options.from,
                                 .to_agent = options.to,
                                 .secret_path = options.path,
                                 .status = std::nullopt};
  if (!options.status.empty()) filter.status = options.status;
  std::vector<store::ShareGrant> grants =
      store::list_share_grants(shares.grants, filtered ? &filter : nullptr);
  if (quiet) return {};
  std::string text = TRY(sync::render_share_list(grants, format, filtered, system_clock().now()));
  if (!write_stdout(text)) return unexpected(std::string("write standard output failed"));
  return {};
}

}  // namespace quillbox::cli
