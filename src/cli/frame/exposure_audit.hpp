// The record every command leaves when it puts a secret value in front of a person or a
// process in plain text (get printing or copying, edit, run, template, file): one
// "expose_plaintext" record in the program's own audit log. It never fails the command: every
// problem is a warning on standard error, printed whatever the output mode.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/frame/gate_services.hpp"
#include "core/keyring.hpp"
#include "store/audit/audit_record.hpp"

namespace quillbox::cli {

// 16 lower-case hex digits: the first 8 bytes of the SHA-256 of the words joined by blanks.
std::string argv_hash(const std::vector<std::string>& words);
// The process's own argument vector, program name included, from /proc/self/cmdline.
std::vector<std::string> process_arguments();

// The record: action "expose_plaintext", the entry path and field (either may be empty), the
// argument digest, ok.
store::LogEntry exposure_record(std::string_view entry_path, std::string_view field, std::string ts,
                                std::string argv_digest);

// Appends the record to "audit-quillbox.log" of the vault with the vault's audit key from the
// keyring (a keyring handle is opened when none is given). Warnings: "Warning: audit log open
// failed: {}", "Warning: audit log write failed: {}".
void audit_plaintext_exposure(std::string_view vault_dir, std::string_view entry_path,
                              std::string_view field,
                              std::shared_ptr<core::KeyringBackend> keyring = nullptr);
// The same through the run's command audit log (which the value gate shares).
void audit_plaintext_exposure(CommandAuditLog& log, std::string_view entry_path,
                              std::string_view field);

}  // namespace quillbox::cli
