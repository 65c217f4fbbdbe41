// Opening a vault for a command: the one road from a vault directory to unlocked identities and
// an opened store, used by the entry-reading commands, the value-access interface, the agent
// server, the importers, the health checks and the device and git commands.
//
// The configuration is read once, checked (and, interactively, repaired); a hardened vault is
// refused; then the identity comes from the first source that has it: the identity session in
// the keyring (only while "config.yaml" exists), the passphrase session, or a passphrase the
// command layer obtains (environment, prompt). After a passphrase unlock both sessions are
// written back for 8 hours, unless the passphrase came from the environment. The store is opened
// once, by an opener the caller chooses, which runs the journal replay and the migrations; the
// caller gets it with everything else that was read on the way (OpenedVault).
//
// What only the command layer can do (prompting, the environment passphrase policy, the editor
// and the field fixes of a broken configuration) comes in through VaultOpenPrompts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "core/config.hpp"
#include "core/session_cache.hpp"
#include "crypto/age/identities.hpp"
#include "store/vault/vault_store.hpp"
#include "sync/open_error.hpp"

namespace quillbox::sync {

// The primary identity and the decrypt-only further identities of an unlocked vault.
using UnlockedIdentitySet = crypto::IdentityList;

// Opens the store with the identities; config_text is the "config.yaml" just read, so the store
// need not read it again. The text of a failure is shown inside "open vault: {}".
using StoreOpener = std::function<Result<store::VaultStore, std::string>(
    std::string_view vault, const UnlockedIdentitySet&, std::string_view config_text)>;

// A vault opened for one command: everything read on the way, read once.
struct OpenedVault {
  std::string dir;
  core::Config config;
  // The text of "config.yaml" (the unlock policy and the value gate read it).
  std::string raw_config;
  UnlockedIdentitySet identities;
  store::VaultStore store;
};

// What obtain_passphrase is asked for.
struct PassphraseRequest {
  std::string_view raw_config;  // the text of "config.yaml", "{}" without one
  core::AuthMethod auth_method = core::AuthMethod::kPassphrase;
  std::optional<bool> use_touch_id;
  std::string_view vault;
  bool interactive = false;
};

struct ObtainedPassphrase {
  SecretString passphrase;
  // From QUILLBOX_PASSPHRASE: no session is written for it.
  bool from_environment = false;
};

// What a field fix of the configuration decided.
struct ConfigFix {
  enum class Outcome { kTryAgain, kUsable, kFailed };
  Outcome outcome = Outcome::kFailed;
  std::string error;  // kFailed
};

// The command layer's part of opening a vault.
class VaultOpenPrompts {
 public:
  virtual ~VaultOpenPrompts() = default;
  // The session passphrase, the environment passphrase or the prompt, in the command layer's
  // order; its error is returned unchanged by open_vault.
  virtual Result<ObtainedPassphrase, OpenError> obtain_passphrase(
      const PassphraseRequest& request) = 0;
  // Interactive repair of a configuration that does not load: shows the summary and offers the
  // editor. Success means the file was edited and is loaded again; an error ends the check.
  virtual Result<void, std::string> repair_unloadable_config(std::string_view vault,
                                                             std::string_view error) = 0;
  // Interactive fixes of the problems validation found (joined by "\n").
  virtual ConfigFix fix_config_fields(std::string_view vault, const core::Config& config,
                                      std::string_view problems) = 0;
};

struct VaultOpenServices {
  core::SessionCache* sessions = nullptr;  // over the keyring handle of the run
  VaultOpenPrompts* prompts = nullptr;
  FileOps* ops = &real_file_ops();
};

// "identity.age" and then "config.yaml" are regular files (links followed); any failure: false.
bool vault_is_initialized(std::string_view vault_dir, FileOps& ops = real_file_ops());

// The road itself. Failures are texts, as listed in the header comment of each step; an
// invalid configuration, a locked vault, a failed prompt and a hardened vault (the text
// kHardenedVaultRefusal) carry their kind.
// Without prompts only the sessions can unlock (the agent runtime, which has no terminal): a
// vault without one is refused as locked, "vault locked: ...".
Result<OpenedVault, OpenError> open_vault(std::string_view vault_dir,
                                          const VaultOpenServices& services, bool interactive,
                                          const StoreOpener& opener);

// "vault is not initialized (run 'quillbox init' first)" unless vault_is_initialized; otherwise
// open_vault with open_store_migrating_legacy.
Result<OpenedVault, OpenError> open_initialized_vault(std::string_view vault_dir,
                                                      const VaultOpenServices& services,
                                                      bool interactive = true);

// The usual opener: the store opened with its journal replay, the legacy-entry migration
// ("migrate legacy entries: {}") and the layout marker. Only the top level of the vault is
// listed unless it may hold entry files of the earlier layout; "config.yaml" is read unless its
// text is given.
Result<store::VaultStore, std::string> open_store_migrating_legacy(
    std::string_view vault, const UnlockedIdentitySet& identities,
    std::optional<std::string_view> config_text = std::nullopt);

// The configuration of a run: "config.yaml" read once, parsed, validated.
struct VaultConfigFile {
  core::Config config;
  std::string raw = "{}";  // "{}" without a file
  bool exists = false;
};

// Nothing to check without "config.yaml" (the defaults); otherwise it must load and validate
// ("configuration is invalid: {}", kConfigInvalid), with the prompts' repairs when repair is set.
Result<VaultConfigFile, OpenError> load_vault_config_yaml(std::string_view vault_dir, bool repair,
                                                          VaultOpenPrompts* prompts,
                                                          FileOps& ops = real_file_ops());

// Hands the text of "config.yaml" that the run has just read (before the command) to the next
// load_vault_config_yaml of the same vault directory, which takes it instead of reading the file
// again while the file's status is unchanged; it is taken once.
void offer_config_text(std::string_view vault_dir, std::string text,
                       FileOps& ops = real_file_ops());

// The offered text of "config.yaml" when it is for this vault directory and the file is unchanged
// since; taken once.
std::optional<std::string> take_offered_config_text(std::string_view vault_dir,
                                                    FileOps& ops = real_file_ops());

// "identity.age" opened with the passphrase through the one identity loader (the texts of a file
// that does not open, the zero-key recovery), with the decrypt-only identity of
// "identity-legacy.age" added when it opens with the same passphrase.
Result<UnlockedIdentitySet, std::string> unlock_vault_identity(std::string_view vault_dir,
                                                               ByteView identity_file,
                                                               const crypto::Passphrase& passphrase,
                                                               FileOps& ops = real_file_ops());

// The identities with those of "identity-legacy.age" added as decrypt-only ones, when that file
// exists and opens with the passphrase; any failure leaves them as they were.
UnlockedIdentitySet load_legacy_identity(std::string_view vault_dir, UnlockedIdentitySet identities,
                                         const crypto::Passphrase& passphrase,
                                         FileOps& ops = real_file_ops());

// Writes the passphrase session and the identity session, each for 8 hours idle and 8 in all.
// "save session: {}", "save identity session: {}".
Result<void, std::string> save_unlock_session(core::SessionCache& sessions, std::string_view vault,
                                              ByteView passphrase,
                                              const UnlockedIdentitySet& identities);

inline constexpr std::string_view kHardenedVaultRefusal =
    "this build cannot serve a hardened vault (#1648): its session lives in the signed helper "
    "(main vault) or in the data-protection items (agent vault). Use the signed release build; a "
    "test build can enable the debug seam";

// Whether the vault's hardened-keychain record says it is hardened: complete, nothing pending.
bool is_hardened_vault(std::string_view vault_dir, FileOps& ops = real_file_ops());

// "open {vault}/config.yaml: no such file or directory".
std::string missing_config_file_error(std::string_view vault_dir);
// "open vault: read identity file: open {vault}/identity.age: no such file or directory".
std::string missing_identity_file_error(std::string_view vault_dir);

}  // namespace quillbox::sync
