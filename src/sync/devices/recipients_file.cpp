#include "sync/devices/recipients_file.hpp"

#include <limits>
#include <set>

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "store/identity/recipients.hpp"
#include "store/store_error.hpp"

namespace quillbox::sync {
namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

RecipientsFileError error_of(RecipientsFileErrorKind kind) { return {kind, {}}; }
RecipientsFileError io_error(SafeFileError error) {
  return {RecipientsFileErrorKind::kIo, std::move(error)};
}

std::string recipients_path(std::string_view root) {
  return store::join_vault_path(root, store::kRecipientsFileName);
}

bool is_comment(std::string_view trimmed) { return trimmed.empty() || trimmed.front() == '#'; }

// Whether the file's last byte is a line feed (true for an empty file).
Result<bool, SafeFileError> ends_with_newline(int fd, FileOps& ops) {
  struct stat st {};
  auto status = ops.fstat(fd, st);
  if (!status) return unexpected(SafeFileError::from(status.error()));
  if (st.st_size == 0) return true;
  auto seek = ops.lseek(fd, st.st_size - 1, SEEK_SET);
  if (!seek) return unexpected(SafeFileError::from(seek.error()));
  std::uint8_t last = 0;
  auto read = ops.read(fd, std::span<std::uint8_t>(&last, 1));
  if (!read) return unexpected(SafeFileError::from(read.error()));
  return *read == 1 && last == '\n';
}

Result<void, SafeFileError> append_line(const std::string& path, std::string_view line,
                                        FileOps& ops) {
  UniqueFd fd = TRY(open_private_file_append(path, ops));
  // A line an interrupted append left unfinished is completed first.
  std::string text = TRY(ends_with_newline(fd.get(), ops)) ? "" : "\n";
  text.append(line).push_back('\n');
  auto written = write_all(fd.get(), as_bytes(text), ops);
  if (!written) return unexpected(SafeFileError::from(std::move(written).error()));
  auto synced = sync_retrying(fd.get(), ops);
  if (!synced) return unexpected(SafeFileError::from(std::move(synced).error()));
  auto closed = fd.close();
  if (!closed) return unexpected(SafeFileError::from(closed.error()));
  return {};
}

}  // namespace

std::string RecipientsFileError::display() const {
  switch (kind) {
    case RecipientsFileErrorKind::kInvalidRecipient:
      return "invalid recipient";
    case RecipientsFileErrorKind::kMixedKinds:
      return "cannot mix X25519 and post-quantum (mlkem768x25519) recipients in one vault";
    case RecipientsFileErrorKind::kAlreadyExists:
      return "recipient already exists";
    case RecipientsFileErrorKind::kNotFound:
      return "recipient not found";
    case RecipientsFileErrorKind::kIo:
      return "recipients file: " + io.text();
  }
  return "recipients file: " + io.text();
}

std::optional<std::string> canonicalize_recipient(std::string_view text) {
  if (!text.starts_with("age1")) return std::nullopt;
  auto recipient = crypto::parse_recipient(text);
  if (!recipient) return std::nullopt;
  return crypto::format_recipient(*recipient);
}

Result<std::vector<std::string>, RecipientsFileError> read_recipients_file(
    std::string_view vault_root, FileOps& ops) {
  auto bytes = read_file_bounded(recipients_path(vault_root), kNoLimit, ops);
  if (!bytes) return unexpected(io_error(std::move(bytes).error()));
  std::vector<std::string> lines;
  if (!*bytes) return lines;
  std::string text = utf8_lossy(**bytes);
  std::string_view rest = text;
  while (true) {
    std::size_t end = rest.find('\n');
    std::string_view line = trim_unicode_space(rest.substr(0, end));
    if (!is_comment(line)) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

Result<void, RecipientsFileError> add_recipient_line(std::string_view vault_root,
                                                     std::string_view recipient,
                                                     std::optional<crypto::KeyKind> required_kind,
                                                     FileOps& ops) {
  std::optional<std::string> canonical = canonicalize_recipient(recipient);
  if (!canonical) return unexpected(error_of(RecipientsFileErrorKind::kInvalidRecipient));
  crypto::KeyKind kind = crypto::parse_recipient(*canonical)->kind();
  if (required_kind && *required_kind != kind) {
    return unexpected(error_of(RecipientsFileErrorKind::kMixedKinds));
  }
  std::vector<std::string> lines = TRY(read_recipients_file(vault_root, ops));
  for (const std::string& line : lines) {
    auto existing = crypto::parse_recipient(line);
    if (existing && existing->kind() != kind) {
      return unexpected(error_of(RecipientsFileErrorKind::kMixedKinds));
    }
  }
  for (const std::string& line : lines) {
    if (line == *canonical) return unexpected(error_of(RecipientsFileErrorKind::kAlreadyExists));
  }
  auto appended = append_line(recipients_path(vault_root), *canonical, ops);
  if (!appended) return unexpected(io_error(std::move(appended).error()));
  return {};
}

Result<void, RecipientsFileError> remove_recipient_line(std::string_view vault_root,
                                                        std::string_view recipient, FileOps& ops) {
  std::optional<std::string> target = canonicalize_recipient(recipient);
  if (!target) return unexpected(error_of(RecipientsFileErrorKind::kInvalidRecipient));
  std::string path = recipients_path(vault_root);
  auto bytes = read_file_bounded(path, kNoLimit, ops);
  if (!bytes) return unexpected(io_error(std::move(bytes).error()));
  if (!*bytes) return unexpected(error_of(RecipientsFileErrorKind::kNotFound));
  std::string text = utf8_lossy(**bytes);
  std::string kept;
  kept.reserve(text.size());
  bool removed = false;
  bool first = true;
  std::string_view rest = text;
  while (true) {
    std::size_t end = rest.find('\n');
    std::string_view piece = rest.substr(0, end);
    std::string_view trimmed = trim_unicode_space(piece);
    bool drop = !is_comment(trimmed) && canonicalize_recipient(trimmed) == target;
    if (drop) {
      removed = true;
    } else {
      if (!first) kept.push_back('\n');
      kept.append(piece);
      first = false;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!removed) return unexpected(error_of(RecipientsFileErrorKind::kNotFound));
  auto written = write_file_atomic(path, kept, ops);
  if (!written) return unexpected(io_error(std::move(written).error()));
  return {};
}

Result<std::vector<crypto::Recipient>, std::string> load_vault_recipients(
    std::string_view vault_root, const crypto::IdentityList& identity, FileOps& ops) {
  std::string own = crypto::identity_to_recipient(identity);
  auto own_recipient = crypto::parse_recipient(own);
  if (!own_recipient) {
    return unexpected("parse identity recipient: " + std::string(own_recipient.error().message()));
  }
  std::vector<crypto::Recipient> recipients;
  recipients.push_back(std::move(*own_recipient));
  std::set<std::string, std::less<>> seen{own};
  auto lines = read_recipients_file(vault_root, ops);
  if (!lines) return unexpected("load recipients: " + lines.error().display());
  for (const std::string& line : *lines) {
    if (!seen.insert(line).second) continue;
    auto recipient = crypto::parse_recipient(line);
    if (!recipient) {
      return unexpected("parse recipient " + line + ": " +
                        std::string(recipient.error().message()));
    }
    recipients.push_back(std::move(*recipient));
  }
  return recipients;
}

}  // namespace quillbox::sync
