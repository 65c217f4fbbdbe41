// The unlock session as command bodies see it: the keyring handle of one run and its session
// cache, which cache this run has, the session passphrase (a live session, else the environment
// or a prompt), the road every command takes to an unlocked vault, the terminal check of the
// vault passphrase behind a value approval, and the exit statuses of the session commands.
//
// Sessions written here have one shape: 8 hours to live, at most 8 hours in all, no idle lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"
#include "core/session_cache.hpp"
#include "platform/fallback_keyring.hpp"
#include "store/vault/vault_store.hpp"
#include "sync/vault_opening.hpp"

namespace quillbox::cli {

// What `unlock` and passphrase rotation pass as time to live and maximum lifetime.
inline constexpr core::SessionDuration kSessionDuration = core::kDefaultSessionDuration;

inline constexpr std::string_view kVaultPathNotUtf8 = "vault path is not valid UTF-8";

// The keyring handle of this run (the system keyring with its in-memory fallback) and the
// unlock session cache over it.
struct CommandKeyring {
  std::shared_ptr<platform::FallbackKeyring> handle;
  // Headless or the memory test switch: the handle never tried the system keyring.
  bool memory_from_start = false;
  std::unique_ptr<core::SessionCache> sessions;
};
CommandKeyring open_command_keyring();

struct SessionCacheBackend {
  std::string_view backend;  // "os-keyring" or "memory"
  std::string_view note;     // one sentence
  bool persistent = false;   // sessions outlive this process
};
// Read after the keyring was used: a failure of the system keyring has switched it to memory.
SessionCacheBackend describe_session_cache_backend(const CommandKeyring& keyring);

struct SessionPassphrase {
  SecretString passphrase;
  bool from_environment = false;  // QUILLBOX_PASSPHRASE
};

// The passphrase of a live session, else the environment passphrase or the "Passphrase: " prompt
// (interactive), else a locked error "vault locked: ...". `touch_id` is the configuration's
// top-level authMethod being touchid; `use_touch_id` its useTouchID.
Result<SessionPassphrase, sync::OpenError> obtain_session_passphrase(
    std::string_view config_text, bool touch_id, std::optional<bool> use_touch_id,
    std::string_view vault, CommandKeyring& keyring, bool interactive);

// The coded refusal of a vault in the hardened-keychain state (status 5).
CommandError make_hardened_vault_refusal();

// The command layer's part of opening a vault: the session passphrase. A configuration that
// does not load or validate is reported, not repaired.
class CommandVaultPrompts final : public sync::VaultOpenPrompts {
 public:
  explicit CommandVaultPrompts(CommandKeyring& keyring) : keyring_(keyring) {}

  Result<sync::ObtainedPassphrase, sync::OpenError> obtain_passphrase(
      const sync::PassphraseRequest& request) override;
  Result<void, std::string> repair_unloadable_config(std::string_view vault,
                                                     std::string_view error) override;
  sync::ConfigFix fix_config_fields(std::string_view vault, const core::Config& config,
                                    std::string_view problems) override;

 private:
  CommandKeyring& keyring_;
};

// A vault opened for one command, with the keyring handle of the run, which the value gate and
// the audit share.
struct CommandVault : sync::OpenedVault {
  CommandKeyring keyring;
};

// The one way a command body opens its vault: the chosen directory, its initialised check
// ("vault not initialized. Run 'quillbox init' first"), then open_command_vault_at. Errors are
// returned unprinted, of their kinds.
// Every open warns when an interrupted `migrate pseudonymize` left the vault half moved
// (warn_pseudonymize_interrupted); that command itself opens with kQuiet.
enum class UnfinishedMigrationNote : std::uint8_t { kWarn, kQuiet };
Result<CommandVault, CommandError> open_command_vault(
    const VaultSelection& selection, bool interactive = true,
    UnfinishedMigrationNote note = UnfinishedMigrationNote::kWarn);
// The open of a directory the command has already chosen: "vault is not initialized (run
// 'quillbox init' first)" unless it is; the identity from the session, the environment or the
// prompt; the store opened with its recovery and legacy migration; sessions written back. The
// failures are of their kinds (command_error_from_open); a hardened vault gives the coded
// refusal. A vault offered for the directory (offer_command_vault) is taken instead, its
// configuration read again when the step before rewrote it.
Result<CommandVault, CommandError> open_command_vault_at(
    std::string_view vault_dir, bool interactive = true,
    UnfinishedMigrationNote note = UnfinishedMigrationNote::kWarn);

// The open of a command that only looks at a vault (the health checks): the unlock sessions,
// else an allowed QUILLBOX_PASSPHRASE, never a prompt; the store as it lies on disk, nothing
// replayed, migrated or marked. Failures of their kinds (a vault without a session is kLocked).
Result<CommandVault, sync::OpenError> open_command_vault_to_inspect(std::string_view vault_dir);

// "Warning: ..." on standard error, naming the command that finishes it, when a run of
// `migrate pseudonymize` on the store's vault stopped before it finished.
void warn_pseudonymize_interrupted(const store::VaultStore& store);

// The vault a step before the command opened (the configuration-secret migration), kept for
// the command's own open of the same directory so that the identity is unlocked and the store
// opened once per run. A later offer replaces an earlier one.
void offer_command_vault(CommandVault vault);
// Drops an offered vault no command took (called once the command has run).
void discard_offered_command_vault();

// The exit status of unlock, lock and auth status, after printing the error on standard error.
// `session`: the unlock hints apply; `mode`: 3 maps "vault not initialized" to status 3.
std::uint8_t exit_code_for_session_result(const CommandResult& result, bool session,
                                          std::uint8_t mode);

// --- The terminal check behind a value approval ---

enum class TerminalApproval { kApproved, kDenied, kUnavailable };

// What the typed passphrase must open: "identity.age" beneath an acquired vault root whose
// identity has the recipient text, or the file at a path whose SHA-256 is the digest.
struct VaultBinding {
  struct AcquiredRoot {
    const store::VaultStore* store = nullptr;
    std::string recipient;
  };
  struct IdentityFile {
    std::string path;
    std::string sha256_hex;  // lower case
  };
  std::variant<AcquiredRoot, IdentityFile> source;
};

// Writes the first and the last request line to `out`, asks "Vault passphrase: " on /dev/tty
// with echo off and opens the bound identity with the answer.
TerminalApproval prompt_unlock_identity(std::span<const std::string> request_lines, std::FILE* out,
                                        const VaultBinding& binding);

}  // namespace quillbox::cli
