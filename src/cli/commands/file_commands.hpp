// The `file` group: files of any content kept in entries. `file add` stores a file base64-encoded
// in a data field and records its name, size and SHA-256 among the entry's attachments;
// `file get` writes an attachment back to disk; `file use` hands it to a program as a private
// short-lived file named in QUILLBOX_FILE_{NAME}. Reads pass the value gate ("file_export",
// "file_use"); fields written by other means, and chunk manifests ("chunked-v1:a,b"), are read
// too, never written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/tree/group_records.hpp"
#include "core/gate/manifest.hpp"
#include "crypto/age/identities.hpp"
#include "store/entries/entry.hpp"
#include "sync/vault_opening.hpp"

namespace quillbox::cli {

struct AttachmentContent {
  std::string entry;
  std::string field;
  SecretBytes content;
  std::optional<store::AttachmentInfo> info;  // when the entry records one for the field
};

// The failures of reading an attachment that `file get` and `file use` report their own way.
enum class AttachmentErrorKind : std::uint8_t {
  kFailed,         // the error as it is (a text, or the gate's reported refusal)
  kEntryNotFound,  // "cannot read entry: entry not found: {entry}"
  kFieldChoice,    // no field named and none or several recorded: status 9
  kFieldNotFound,  // the field, or a chunk its manifest lists, is missing: status 2, find hint
};

struct AttachmentError {
  AttachmentError(CommandError error) : error(std::move(error)) {}     // NOLINT: implicit
  AttachmentError(std::string message) : error(std::move(message)) {}  // NOLINT: implicit
  AttachmentError(AttachmentErrorKind kind, std::string message)
      : kind(kind), error(std::move(message)) {}

  AttachmentErrorKind kind = AttachmentErrorKind::kFailed;
  CommandError error;
  std::string entry;  // the entry asked for, with kEntryNotFound
};

// "PATH#FIELD" (a "#" at position 0 does not split), else PATH with the --field option; the
// decoded content read through the value gate.
Result<AttachmentContent, AttachmentError> extract_attachment(
    const sync::OpenedVault& vault, std::string_view query, const std::optional<std::string>& field,
    core::AccessOperation operation);

struct AttachReport {
  std::string filename;
  std::string entry;
  std::string field;
  std::uint64_t size = 0;
  std::string sha256;
  bool shredded = false;
};

// Stores the content in the field under the vault lock (a new entry when there is none), then
// commits, then (when asked) overwrites and removes the source.
Result<AttachReport, std::string> attach_file_to_entry(const sync::OpenedVault& vault,
                                                       std::string_view entry,
                                                       std::string_view field, ByteView content,
                                                       std::string_view filename,
                                                       std::string_view secret_type, bool shred,
                                                       const std::string& source);

// Warns on a digest that differs from the recorded one, then writes the output file through a
// private temporary sibling (mode 0600; a link or a non-regular file there is refused). An
// existing file is replaced only with `replace`; otherwise "... already exists (use --force to
// replace it)".
Result<void, std::string> export_attachment_file(const AttachmentContent& attachment,
                                                 const std::string& out, bool replace);

// 64 lower-case hex digits.
std::string sha256_hex(ByteView bytes);

std::uint8_t run_file_command(const VaultSelection& selection, const tree::File& command,
                              bool quiet);

}  // namespace quillbox::cli
