#include "cli/commands/recipients.hpp"

#include <cerrno>
#include <limits>
#include <variant>
#include <vector>

#include "base/files.hpp"
#include "cli/commands/confirm.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/global_options.hpp"
#include "core/config_seal.hpp"
#include "core/gate/setting_reports.hpp"
#include "json/go_value.hpp"
#include "json/writer.hpp"
#include "sync/devices/recipients_file.hpp"
#include "sync/devices/reencrypt.hpp"
#include "yaml/emitter.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kInvalidRecipient =
    "invalid recipient: must be a valid age public key starting with 'age1'";
constexpr std::string_view kMixedKinds =
    "cannot mix X25519 and post-quantum (mlkem768x25519) recipients in one vault";

using sync::RecipientsFileError;
using sync::RecipientsFileErrorKind;

RecipientError invalid_recipient() {
  return RecipientError(RecipientErrorKind::kInvalidRecipient, std::string(kInvalidRecipient));
}

RecipientError recipient_not_found(std::string_view key) {
  return RecipientError(RecipientErrorKind::kNotFound,
                        "recipient " + std::string(key) + " not found");
}

RecipientError recipient_error(const RecipientsFileError& error, std::string_view key,
                               std::string_view verb) {
  switch (error.kind) {
    case RecipientsFileErrorKind::kInvalidRecipient:
      return invalid_recipient();
    case RecipientsFileErrorKind::kAlreadyExists:
      return std::string("recipient already exists");
    case RecipientsFileErrorKind::kNotFound:
      return recipient_not_found(key);
    case RecipientsFileErrorKind::kMixedKinds:
    case RecipientsFileErrorKind::kIo:
      break;
  }
  return "cannot " + std::string(verb) + " recipient: " + error.display();
}

Result<void, std::string> write_output(std::string_view text) {
  if (!write_stdout(text)) return unexpected(IoError::from_errno(errno).text());
  return {};
}

// --- list ---

struct RecipientStatus {
  std::string recipient;  // canonical; empty when invalid
  std::string error;      // empty when valid
};

RecipientStatus status_of(std::string_view line) {
  if (line.empty()) return {"", "recipient string is empty"};
  if (line.size() >= 4 && line.starts_with("age1")) {
    if (auto canonical = sync::canonicalize_recipient(line)) return {*canonical, ""};
    return {"", "invalid key format: invalid recipient"};
  }
  return {"", "invalid key format: recipient must start with 'age1'"};
}

std::string list_text(const std::vector<RecipientStatus>& statuses) {
  if (statuses.empty()) {
    return "No recipients configured.\nUse 'quillbox recipients add <public-key>' to add a "
           "recipient.\n";
  }
  std::string out = "Recipients (" + std::to_string(statuses.size()) + "):\n\n";
  for (const RecipientStatus& status : statuses) {
    out += "  " + std::string(status.error.empty() ? "\u2713" : "\u2717") + " " + status.recipient +
           "\n";
    if (!status.error.empty()) out += "    Error: " + status.error + "\n";
  }
  return out;
}

json::JsonValue list_document(const std::vector<RecipientStatus>& statuses) {
  json::JsonArray recipients;
  for (const RecipientStatus& status : statuses) recipients.emplace_back(status.recipient);
  json::JsonObject document;
  document.append_unchecked("recipients", std::move(recipients));
  return document;
}

CommandResult list_recipients(const std::string& vault_dir, std::string_view output, bool json,
                              bool quiet) {
  auto lines = sync::read_recipients_file(vault_dir);
  if (!lines) return unexpected("cannot list recipients: " + lines.error().display());
  std::vector<RecipientStatus> statuses;
  for (const std::string& line : *lines) statuses.push_back(status_of(line));
  if (quiet) return {};
  OutputFormat format = TRY(choose_output_format(json, output));
  switch (format) {
    case OutputFormat::kText:
      TRY(write_output(list_text(statuses)));
      break;
    case OutputFormat::kJson: {
      json::JsonWriter w(json::JsonEscaping::kStandard);
      w.value(list_document(statuses), json::MemberOrder::kAsStored);
      TRY(write_output(w.take() + "\n"));
      break;
    }
    case OutputFormat::kYaml:
      TRY(write_output(yaml::to_go_yaml_string(json::json_to_go_value(list_document(statuses)))));
      break;
  }
  return {};
}

// --- add and remove ---

// The gate's answer to a change of recipients, and "recipients.txt" as it was before it (nothing
// when there is none). Until the value gate can ask here, a vault whose values need approval
// refuses every change rather than letting one through unapproved.
Result<std::optional<std::string>, CommandError> approve_recipient_change(
    const CommandVault& vault) {
  auto current = read_file_bounded(store::join_vault_path(vault.dir, "recipients.txt"),
                                   std::numeric_limits<std::uint64_t>::max());
  if (!current) return unexpected("read recipients: " + current.error().text());
  core::ApprovalSettingsInForce settings =
      core::approval_settings_in_force(vault.config, vault.dir, vault.keyring.handle.get());
  if (settings.seal_broken) core::warn_broken_seal_once();
  if (settings.value_approval == core::ValueApprovalMode::kRequired) {
    print_error_line(core::approval_unavailable_message(vault.dir));
    return unexpected(CommandError::already_reported(
        gate_refusal_exit_status(GateRefusal::kApprovalUnavailable)));
  }
  return std::move(*current);
}

// Re-encrypts every entry to the recipients the file now lists. The re-encryption reads each
// entry once and changes nothing on disk until every entry is sealed again, so when it fails the
// file is put back as it was and the vault is left as it was.
Result<void, std::string> reencrypt_to_recipients(const sync::OpenedVault& vault,
                                                  const std::optional<std::string>& previous,
                                                  std::string_view list_error,
                                                  std::string_view announcement, bool quiet) {
  auto failed = [&](std::string text) -> Result<void, std::string> {
    std::string path = store::join_vault_path(vault.dir, "recipients.txt");
    if (previous) {
      if (auto restored = write_file_atomic(path, *previous); !restored) {
        text += "; restore recipients: " + restored.error().text();
      }
    } else if (auto removed = real_file_ops().unlink(path); !removed) {
      text += "; restore recipients: " + IoError::from(removed.error()).text();
    }
    return unexpected(std::move(text));
  };
  auto recipients = sync::load_vault_recipients(vault.dir, vault.identities);
  if (!recipients) return failed(std::string(list_error) + recipients.error());
  if (!quiet) {
    TRY(write_output(std::string(announcement) + std::to_string(recipients->size()) +
                     " recipient(s)...\n"));
  }
  if (auto done = sync::reencrypt_store_entries(vault.store, vault.identities, *recipients);
      !done) {
    return failed("re-encrypt entries: " + done.error());
  }
  return {};
}

Result<void, RecipientError> add_vault_recipient(const sync::OpenedVault& vault,
                                                 std::string_view key,
                                                 const std::optional<std::string>& previous,
                                                 bool reencrypt, bool quiet) {
  if (auto added = sync::add_recipient_line(vault.dir, key, vault.identities.primary().kind());
      !added) {
    return unexpected(recipient_error(added.error(), key, "add"));
  }
  if (!reencrypt) {
    if (quiet) return {};
    TRY(write_output(
        "Recipient added successfully.\nNote: existing entries are not yet shared with this "
        "recipient. Run 'quillbox recipients add <key> --reencrypt' or 'quillbox auth rotate' to "
        "re-encrypt existing entries.\n"));
    return {};
  }
  TRY(reencrypt_to_recipients(vault, previous, "get recipients: ",
                              "Recipient added. Re-encrypting all entries for ", quiet));
  if (quiet) return {};
  TRY(write_output("Recipient added and all entries re-encrypted successfully.\n"));
  return {};
}

Result<void, RecipientError> remove_vault_recipient(const sync::OpenedVault& vault,
                                                    std::string_view key,
                                                    const std::optional<std::string>& previous,
                                                    bool no_reencrypt, bool quiet) {
  if (auto removed = sync::remove_recipient_line(vault.dir, key); !removed) {
    return unexpected(recipient_error(removed.error(), key, "remove"));
  }
  if (no_reencrypt) {
    if (quiet) return {};
    TRY(write_output(
        "Recipient removed successfully.\nWarning: existing entries are still encrypted to the "
        "removed recipient. Run 'quillbox auth rotate' to re-encrypt all entries and fully "
        "revoke access.\n"));
    return {};
  }
  TRY(reencrypt_to_recipients(vault, previous, "get remaining recipients: ",
                              "Recipient removed. Re-encrypting 0 entries for ", quiet));
  if (quiet) return {};
  TRY(write_output("Recipient removed and all entries re-encrypted successfully.\n"));
  return {};
}

CommandResult add_recipient(const VaultSelection& selection, const tree::Recipients::Add& args,
                            bool quiet) {
  CommandVault vault = TRY(open_command_vault(selection));
  if (auto checked = check_recipient_change(vault.dir, args.recipient, "add",
                                            vault.identities.primary().is_hybrid());
      !checked) {
    return unexpected(report_recipient_error(std::move(checked.error())));
  }
  std::optional<std::string> previous = TRY(approve_recipient_change(vault));
  if (auto added = add_vault_recipient(vault, args.recipient, previous, args.reencrypt, quiet);
      !added) {
    return unexpected(report_recipient_error(std::move(added.error())));
  }
  return {};
}

// Whether the user confirms; cancelling prints "Canceled".
Result<bool, CommandError> confirm_removal(std::string_view key, bool quiet) {
  if (!write_stderr("Remove recipient " + std::string(key) + " (y/N): ")) {
    return unexpected("recipient confirmation prompt: " + IoError::from_errno(errno).text());
  }
  std::optional<bool> answer = TRY(read_confirmation_line());
  if (!answer) return unexpected(print_error_with_hint(1, kConfirmationEof));
  if (!*answer && !quiet) write_stderr("Canceled\n");
  return *answer;
}

CommandResult remove_recipient(const VaultSelection& selection,
                               const tree::Recipients::Remove& args, bool quiet) {
  CommandVault vault = TRY(open_command_vault(selection));
  if (!args.yes && !TRY(confirm_removal(args.recipient, quiet))) return {};
  if (auto checked = check_recipient_change(vault.dir, args.recipient, "remove",
                                            vault.identities.primary().is_hybrid());
      !checked) {
    return unexpected(report_recipient_error(std::move(checked.error())));
  }
  std::optional<std::string> previous = TRY(approve_recipient_change(vault));
  if (auto removed =
          remove_vault_recipient(vault, args.recipient, previous, args.no_reencrypt, quiet);
      !removed) {
    return unexpected(report_recipient_error(std::move(removed.error())));
  }
  return {};
}

CommandResult run_recipients(const VaultSelection& selection,
                             const tree::Recipients::Command& command, std::string_view output,
                             bool json, bool quiet) {
  if (const auto* add = std::get_if<tree::Recipients::Add>(&command)) {
    return add_recipient(selection, *add, quiet);
  }
  if (const auto* remove = std::get_if<tree::Recipients::Remove>(&command)) {
    return remove_recipient(selection, *remove, quiet);
  }
  std::string vault_dir = TRY(resolve_vault_path(selection));
  TRY(require_initialized_vault(vault_dir));
  return list_recipients(vault_dir, output, json, quiet);
}

}  // namespace

Result<void, RecipientError> check_recipient_change(std::string_view vault_dir,
                                                    std::string_view key, std::string_view verb,
                                                    bool vault_is_hybrid) {
  std::optional<std::string> canonical;
  if (key.size() >= 4) canonical = sync::canonicalize_recipient(key);
  if (!canonical) return unexpected(invalid_recipient());
  bool key_is_hybrid = crypto::parse_recipient(*canonical)->kind() == crypto::KeyKind::kHybrid;
  if (verb == "add" && key_is_hybrid != vault_is_hybrid) {
    return unexpected("cannot add recipient: " + std::string(kMixedKinds));
  }
  auto lines = sync::read_recipients_file(vault_dir);
  if (!lines)
    return unexpected("cannot " + std::string(verb) + " recipient: " + lines.error().display());
  bool present = false;
  for (const std::string& line : *lines) present = present || line == *canonical;
  if (verb == "add" && present) return unexpected(std::string("recipient already exists"));
  if (verb == "remove" && !present) return unexpected(recipient_not_found(key));
  return {};
}

CommandError report_recipient_error(RecipientError error) {
  switch (error.kind) {
    case RecipientErrorKind::kInvalidRecipient:
      print_error_line(error.message);
      return CommandError::already_reported(9);
    case RecipientErrorKind::kNotFound:
      print_error_line(error.message + ": entry not found");
      write_stderr(
          "Try: quillbox list to browse entries, or quillbox find <term> to search by "
          "keyword.\n");
      return CommandError::already_reported(2);
    case RecipientErrorKind::kFailed:
      break;
  }
  return CommandError(std::move(error.message));
}

std::uint8_t run_recipients_command(const VaultSelection& selection,
                                    const tree::Recipients::Command& command,
                                    std::string_view output, bool json, bool quiet) {
  return exit_code_from_result(run_recipients(selection, command, output, json, quiet));
}

}  // namespace quillbox::cli
