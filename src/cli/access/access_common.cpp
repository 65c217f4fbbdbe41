#include "cli/access/access_common.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/value_gate.hpp"
#include "cli/frame/vault_paths.hpp"
#include "core/field_kind.hpp"
#include "core/gate/manifest.hpp"
#include "platform/headless.hpp"
#include "store/entries/entry_read.hpp"
#include "store/vault/vault_open.hpp"

namespace quillbox::cli {

Result<std::string, CommandError> access_vault_dir(const AccessRequest& request) {
  auto dir = resolve_vault_path(VaultSelection{request.vault, request.profile});
  if (!dir) return unexpected(CommandError{dir.error(), "config_invalid", 6});
  if (auto ready = require_initialized_vault(*dir); !ready) {
    return unexpected(CommandError{ready.error().message, "not_initialized", 3});
  }
  return *dir;
}

Result<AccessVault, CommandError> open_access_vault(const std::string& vault_dir) {
  auto opened = open_command_vault_at(vault_dir);
  if (!opened) return unexpected(access_error_from_unlock(opened.error()));
  return AccessVault{vault_dir, std::move(opened->identities), std::move(opened->store)};
}

CommandError access_error_from_unlock(const CommandError& error) {
  switch (error.kind) {
    case CommandErrorKind::kHardenedRefusal:
      return CommandError{error.message, error.exit_code == 4 ? "locked" : "unlock_failed",
                          error.exit_code};
    case CommandErrorKind::kVaultLocked:
      return CommandError{error.message, "locked", 4};
    default:
      return CommandError{error.message, "unlock_failed", 1};
  }
}

CommandError access_error_from_store(const store::StoreError& error, std::string_view path) {
  switch (error.kind) {
    case store::StoreErrorKind::kEntryNotFound:
      return CommandError{"entry not found: " + std::string(path), "entry_not_found", 2};
    case store::StoreErrorKind::kInvalidEntryPath:
      return CommandError{"entry path " + quote_debug_string(path) + " is not valid",
                          "invalid_value", 9};
    case store::StoreErrorKind::kEntryChanged:
      return new_entry_changed_error();
    default:
      return CommandError{error.display(), "read_failed", 1};
  }
}

CommandError access_write_error_from_store(const store::StoreError& error) {
  return CommandError{error.display(), "write_failed", 1};
}

CommandError new_entry_changed_error() {
  return CommandError{"entry changed while approval was pending", "entry_changed", 1};
}

CommandError write_access_stdout_error(int os_code) {
  return CommandError{"write stdout: " + IoError::from_errno(os_code).text(), "write_failed", 1};
}

std::uint64_t compute_entry_version(SecretBytes stored) {
  return core::entry_short_digest(stored.span());
}

Result<void, CommandError> read_access_entry(const AccessVault& vault, std::string_view path,
                                             std::uint64_t expected_version) {
  auto stored = store::read_entry_ciphertext(vault.store, path, vault.identity);
  if (!stored) return unexpected(access_error_from_store(stored.error(), path));
  if (!*stored) {
    return unexpected(CommandError{"entry not found: " + std::string(path), "entry_not_found", 2});
  }
  if (compute_entry_version(std::move(**stored)) != expected_version) {
    return unexpected(new_entry_changed_error());
  }
  return {};
}

Result<SecretString, CommandError> check_access_field(const store::Entry& entry,
                                                      std::string_view field) {
  const json::JsonValue* value = entry.data.find(field);
  if (value == nullptr) return unexpected(command_error_from_refusal(GateRefusal::kFieldNotFound));
  bool attachment = entry.secret_meta.attachments.contains(field);
  switch (core::classify_field_kind(*value, attachment)) {
    case core::FieldKind::kText:
      return SecretString(std::string_view(value->as_string()));
    case core::FieldKind::kTotp:
      return unexpected(command_error_from_refusal(GateRefusal::kFieldNotScalar));
    default:
      return unexpected(command_error_from_refusal(GateRefusal::kFieldNotRevealable));
  }
}

Result<SecretBytes, CommandError> read_stdin_limited(std::size_t limit, int fd) {
  SecretBytes input;
  std::uint8_t chunk[4096];
  for (;;) {
    std::size_t want = std::min(sizeof(chunk), limit + 1 - input.size());
    if (want == 0) break;
    ssize_t n = ::read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      secure_wipe(chunk, sizeof(chunk));
      return unexpected(
          CommandError{"read stdin: " + IoError::from_errno(code).text(), "read_failed", 1});
    }
    if (n == 0) break;
    input.append(chunk, static_cast<std::size_t>(n));
  }
  secure_wipe(chunk, sizeof(chunk));
  if (input.size() > limit) {
    return unexpected(CommandError{
        "stdin exceeds the " + std::to_string(limit) + "-byte input limit", "invalid_value", 9});
  }
  std::size_t size = input.size();
  if (size >= 1 && input[size - 1] == '\n') {
    size -= (size >= 2 && input[size - 2] == '\r') ? 2 : 1;
  }
  if (size != input.size()) {
    SecretBytes trimmed(input.data(), size);
    return trimmed;
  }
  return input;
}

Result<ApprovedAccessRead, CommandError> approve_access_read(const AccessRequest& request,
                                                             AccessOperation operation,
                                                             std::string_view field) {
  std::string dir = TRY(access_vault_dir(request));
  TRY(approval_unavailable_error(dir));
  ApprovedAccessRead read;
  read.vault = std::make_unique<AccessVault>(TRY(open_access_vault(dir)));
  const AccessVault& vault = *read.vault;
  TRY(read_access_entry(vault, request.path, request.expected_version));

  ValueAccessRequest gate_request = new_value_request(operation, request.path);
  with_request_path(gate_request, request.path);
  with_request_field(gate_request, field);
  GateOptions options;
  options.time_limit = request.timeout;
  read.gate.emplace(open_value_gate(dir, vault.store, vault.identity, options));
  auto approval = approve_entry_reads(*read.gate, gate_request);
  if (!approval) return unexpected(new_gate_refusal_error(approval.error(), dir));
  read.approval = std::move(*approval);

  // The approval's own record of the entry must be the version the caller saw.
  std::vector<store::ApprovedEntry> approved = approved_entries(read.approval);
  auto item = std::find_if(approved.begin(), approved.end(),
                           [&](const store::ApprovedEntry& e) { return e.name == request.path; });
  if (item == approved.end() || item->absent || item->fingerprint != request.expected_version) {
    return unexpected(new_entry_changed_error());
  }
  read.version = item->fingerprint;
  store::SharedReadBudget budget;
  store::EntrySelector selector{store::EntrySelector::Kind::kByName, request.path};
  auto entry =
      store::read_entry_from_approved_set(vault.store, approved, selector, vault.identity, budget);
  if (!entry) return unexpected(access_error_from_store(entry.error(), request.path));
  read.entry = std::move(entry->entry);
  return read;
}

std::int64_t unix_now_seconds() {
  WallTime now = system_clock().now();
  return now.seconds < 0 ? 0 : now.seconds;
}

bool terminal_approval_possible() {
  if (platform::detect_headless_environment()) return false;
  int fd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Result<void, CommandError> approval_unavailable_error(const std::string& vault_dir) {
  if (probe_value_gate(vault_dir).approval_not_required || terminal_approval_possible()) return {};
  return unexpected(new_gate_refusal_error(GateRefusal::kApprovalUnavailable, vault_dir));
}

Result<void, CommandError> write_access_stdout(std::string_view text) {
  errno = 0;
  if (write_stdout(text)) return {};
  return unexpected(write_access_stdout_error(errno != 0 ? errno : EIO));
}

}  // namespace quillbox::cli
