// Changing "recipients.txt", the public age recipients every entry is encrypted to besides the
// vault's own identity, and building the recipient list a (re-)encryption uses.
//
// The file is UTF-8 text, one recipient a line; lines are trimmed of white space, and empty
// lines and lines starting with "#" are comments. Lines are checked where they are used, not
// when the file is read. An added line holds the recipient's canonical text; the file is appended
// to in place, and a removal keeps every other line byte for byte. The store reads the same file
// (store/identity/recipients.hpp) when it seals entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/result.hpp"
#include "crypto/age/identities.hpp"

namespace quillbox::sync {

enum class RecipientsFileErrorKind : std::uint8_t {
  kInvalidRecipient,  // "invalid recipient"
  kMixedKinds,        // "cannot mix X25519 and post-quantum (mlkem768x25519) recipients ..."
  kAlreadyExists,     // "recipient already exists"
  kNotFound,          // "recipient not found"
  kIo,                // "recipients file: {file error}"
};

struct RecipientsFileError {
  RecipientsFileErrorKind kind = RecipientsFileErrorKind::kIo;
  SafeFileError io;  // kIo

  std::string display() const;
};

// The canonical text of a recipient text that starts with "age1" and parses; nothing otherwise.
std::optional<std::string> canonicalize_recipient(std::string_view text);

// The recipient lines in file order, trimmed, comments dropped; bytes that are not UTF-8 read
// as U+FFFD. A missing file has no lines.
Result<std::vector<std::string>, RecipientsFileError> read_recipients_file(
    std::string_view vault_root, FileOps& ops = real_file_ops());

// Appends the recipient's canonical text (and a line feed first when the last line lacks one).
// With a required kind, a recipient of the other kind is refused; so is one of the other kind
// than a parseable line already in the file, and one whose canonical text is already a line.
Result<void, RecipientsFileError> add_recipient_line(std::string_view vault_root,
                                                     std::string_view recipient,
                                                     std::optional<crypto::KeyKind> required_kind,
                                                     FileOps& ops = real_file_ops());

// Removes every line holding the recipient (compared in canonical form) and replaces the file
// atomically; comments, blank and unparseable lines and the final line feed stay as they were.
Result<void, RecipientsFileError> remove_recipient_line(std::string_view vault_root,
                                                        std::string_view recipient,
                                                        FileOps& ops = real_file_ops());

// The identity's own recipient, then every recipient of the file in file order, each text once.
// Errors: "parse identity recipient: {}", "load recipients: {}", "parse recipient {line}: {}".
Result<std::vector<crypto::Recipient>, std::string> load_vault_recipients(
    std::string_view vault_root, const crypto::IdentityList& identity,
    FileOps& ops = real_file_ops());

}  // namespace quillbox::sync
