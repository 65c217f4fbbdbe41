#include "cli/commands/auth_commands.hpp"

#include <cerrno>
#include <string>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"
#include "core/config.hpp"
#include "core/config_read.hpp"
#include "core/config_writer.hpp"
#include "json/writer.hpp"
#include "store/store_error.hpp"
#include "sync/vault_opening.hpp"

namespace quillbox::cli {
namespace {

std::string config_path_of(std::string_view vault_dir) {
  return store::join_vault_path(vault_dir, "config.yaml");
}

Result<std::string, CommandError> initialized_vault(const VaultSelection& selection) {
  std::string vault_dir = TRY(resolve_vault_path(selection));
  TRY(require_initialized_vault(vault_dir));
  return vault_dir;
}

Result<core::Config, std::string> load_vault_config(std::string_view vault_dir) {
  auto config = core::load_config(config_path_of(vault_dir));
  if (!config) return unexpected("load config: " + config.error().message());
  return std::move(*config);
}

CommandResult set_auth_method(const VaultSelection& selection, std::string_view method,
                              bool quiet) {
  auto parsed = core::parse_auth_method(method);
  if (!parsed) return unexpected(parsed.error().message());
  std::string vault_dir = TRY(initialized_vault(selection));
  core::Config config = TRY(load_vault_config(vault_dir));
  if (*parsed == core::AuthMethod::kTouchId) {
    if (sync::is_hardened_vault(vault_dir)) {
      return unexpected(std::string(
          "auth set touchid does not apply to a hardened vault: its unlock already requires "
          "Touch ID, and the legacy quillbox-biometric login-keychain item must not be recreated "
          "(#1648)"));
    }
    return unexpected(
        std::string("touch ID is not available in this Orvanel Vault build or on this machine"));
  }
  if (auto set = core::set_config_auth_method(config, "passphrase"); !set) {
    return unexpected(set.error().message());
  }
  if (auto saved = core::save_config(config, config_path_of(vault_dir)); !saved) {
    return unexpected("save config: " + saved.error().message());
  }
  if (!quiet) write_stdout("Auth method set to passphrase\n");
  return {};
}

// The Go encoder's escaping of the two line separators, which JavaScript reads as line ends.
std::string escape_line_separators(std::string json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json.compare(i, 3, "\xE2\x80\xA8") == 0 || json.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out.push_back(json[i]);
  }
  return out;
}

struct AuthStatus {
  std::string vault;
  std::string_view method;
  SessionCacheBackend cache;
};

std::string auth_status_json(const AuthStatus& status) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("cache");
  w.begin_object();
  w.key("backend");
  w.string(status.cache.backend);
  w.key("persistent");
  w.boolean(status.cache.persistent);
  w.key("message");
  w.string(status.cache.note);
  w.end_object();
  w.key("keyringHealth");
  w.string(status.cache.persistent ? "available" : "unavailable");
  w.key("method");
  w.string(status.method);
  w.key("touchIDAvailable");
  w.boolean(false);
  w.key("vault");
  w.string(status.vault);
  w.end_object();
  return escape_line_separators(w.take()) + "\n";
}

std::string auth_status_text(const AuthStatus& status) {
  std::string persistent = status.cache.persistent ? "true" : "false";
  return "Vault: " + status.vault + "\nAuth method: " + std::string(status.method) +
         "\nTouch ID available: false\nSession cache: " + std::string(status.cache.backend) +
         " (persistent: " + persistent +
         ")\nKeyring health: " + (status.cache.persistent ? "available" : "unavailable") + "\n";
}

CommandResult show_auth_status(const VaultSelection& selection, std::string_view output, bool json,
                               bool quiet) {
  std::string vault_dir = TRY(initialized_vault(selection));
  core::Config config = TRY(load_vault_config(vault_dir));
  CommandKeyring keyring = open_command_keyring();
  // The session lookup unlock starts with: an unreachable system keyring switches the handle to
  // memory here as it would there, so the backend named is the one unlock would use.
  (void)keyring.sessions->load_cached_passphrase(vault_dir);
  SessionCacheBackend cache = describe_session_cache_backend(keyring);
  if (!is_valid_utf8(vault_dir)) return unexpected(std::string(kVaultPathNotUtf8));
  if (quiet) return {};
  bool touch_id =
      config.auth_method == core::AuthMethod::kTouchId || config.use_touch_id.value_or(false);
  AuthStatus status{vault_dir, touch_id ? "touchid" : "passphrase", cache};
  bool as_json = json || output == "json";
  if (!write_stdout(as_json ? auth_status_json(status) : auth_status_text(status))) {
    return unexpected(IoError::from_errno(errno).text());
  }
  return {};
}

constexpr std::string_view kNothingToMigrate =
    "No legacy plaintext session found. Nothing to migrate.\n";

CommandResult migrate_session(const VaultSelection& selection, bool dry_run, bool quiet) {
  std::string vault_dir = TRY(resolve_vault_path(selection));
  CommandKeyring keyring = open_command_keyring();
  if (!is_valid_utf8(vault_dir)) return unexpected(std::string(kVaultPathNotUtf8));
  auto legacy = keyring.sessions->inspect_session(vault_dir);
  if (!legacy) return unexpected("inspect session: " + legacy.error().message());
  std::string_view message = kNothingToMigrate;
  if (*legacy && dry_run) {
    message = "Dry-run: legacy plaintext session detected. Re-run without --dry-run to upgrade.\n";
  } else if (*legacy) {
    auto upgraded = keyring.sessions->upgrade_legacy_session(vault_dir);
    if (!upgraded) return unexpected("migrate session: " + upgraded.error().message());
    if (*upgraded) {
      message =
          "Session upgraded. The cached passphrase is now stored encrypted in the OS keyring.\n";
    }
  }
  if (!quiet) write_stdout(message);
  return {};
}

}  // namespace

std::uint8_t run_auth_set_command(const VaultSelection& selection, std::string_view method,
                                  bool quiet) {
  return exit_code_from_passphrase_result(set_auth_method(selection, method, quiet));
}

std::uint8_t run_auth_status_command(const VaultSelection& selection, std::string_view output,
                                     bool json, bool quiet) {
  return exit_code_for_session_result(show_auth_status(selection, output, json, quiet), false, 1);
}

std::uint8_t run_session_migrate_command(const VaultSelection& selection, bool dry_run,
                                         bool quiet) {
  return exit_code_from_result(migrate_session(selection, dry_run, quiet));
}

}  // namespace quillbox::cli
