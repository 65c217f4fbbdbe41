// `device revoke`: a registered device loses access to the vault.
#include <string>

#include "base/go_quote.hpp"
#include "base/unicode_space.hpp"
#include "cli/commands/device_commands.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/input.hpp"
#include "crypto/age/identities.hpp"
#include "sync/devices/accept_steps.hpp"
#include "sync/devices/device_registry.hpp"
#include "sync/devices/recipients_file.hpp"
#include "sync/devices/reencrypt.hpp"
#include "sync/vault_opening.hpp"

namespace quillbox::cli {
namespace {

// The answer to the revoke question: true only for "y" (any case, blanks around it). End of
// input is a no.
Result<bool, std::string> read_revoke_answer() {
  auto line = read_stdin_raw();
  if (!line) return unexpected("read confirmation: " + line.error().text());
  return sync::is_revoke_confirmed(as_text(line->bytes.span()));
}

}  // namespace

CommandResult device_revoke(const std::string& vault, std::string_view name, bool yes, bool quiet) {
  if (!sync::vault_is_initialized(vault)) {
    return unexpected(std::string("vault is not initialized (run 'quillbox init' first)"));
  }
  CommandVault opened = TRY(open_command_vault_at(vault));
  const sync::UnlockedIdentitySet& identity = opened.identities;
  std::string quoted = quote_debug_string(name);
  auto device = sync::find_registered_device(vault, name);
  if (!device) return unexpected("cannot look up device: " + device.error().display());
  if (!*device) return unexpected("device " + quoted + " not found in device registry");
  if ((*device)->public_key == crypto::identity_to_recipient(identity)) {
    return unexpected("cannot revoke the current device " + quoted +
                      " (this device's identity would be lost)");
  }
  if (!yes) {
    (void)write_stderr(sync::revoke_confirmation_prompt(name));
    if (!TRY(read_revoke_answer())) {
      (void)write_stderr("Canceled\n");
      return {};
    }
  }
  if (auto removed = sync::remove_registered_device(vault, name); !removed) {
    return unexpected("remove device from registry: " + removed.error().display());
  }
  // A key that is no longer listed is no error: the registry and the file are kept apart.
  (void)sync::remove_recipient_line(vault, (*device)->public_key);
  std::vector<crypto::Recipient> recipients = TRY(sync::load_vault_recipients(vault, identity));
  (void)write_stderr(sync::reencrypting_line(recipients.size()));
  TRY(sync::reencrypt_store_entries(opened.store, identity, recipients));
  sync::commit_and_push_with_warning(vault, "Revoke device: " + std::string(name),
                                     sync::system_git_runner(),
                                     [](std::string_view line) { (void)write_stderr(line); });
  if (!quiet) {
    (void)write_stdout("\nDevice " + quoted + " has been revoked and all entries re-encrypted.\n");
  }
  return {};
}

}  // namespace quillbox::cli
