#include "store/identity/recipients.hpp"

#include <cerrno>

#include "base/secret.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {
namespace {

StoreError recipient_error(crypto::CryptoError error) {
  return StoreError::invalid_config(std::string(error.message()));
}

}  // namespace

Result<std::optional<std::string>, StoreError> RecipientLines::next() {
  while (!done_) {
    std::size_t end = rest_.find('\n');
    std::string_view line = rest_.substr(0, end);
    if (end == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(end + 1);
    }
    line = trim_unicode_space(line);
    if (line.empty() || line.front() == '#') continue;
    auto recipient = crypto::parse_recipient(line);
    if (!recipient) return unexpected(recipient_error(recipient.error()));
    return crypto::format_recipient(*recipient);
  }
  return std::nullopt;
}

Result<std::vector<std::string>, StoreError> parse_recipients_text(std::string_view text) {
  if (!is_valid_utf8(text)) {
    return unexpected(StoreError::invalid_config("recipients.txt is not UTF-8"));
  }
  std::vector<std::string> texts;
  RecipientLines lines(text);
  while (std::optional<std::string> next = TRY(lines.next())) texts.push_back(std::move(*next));
  return texts;
}

Result<std::vector<std::string>, StoreError> read_recipients(const VaultStore& store) {
  auto bytes = read_root_file(store, kRecipientsFileName);
  if (!bytes) {
    const StoreError& error = bytes.error();
    if (error.kind == StoreErrorKind::kReadFailed && error.io.os_code == ENOENT) return {};
    return unexpected(bytes.error());
  }
  return parse_recipients_text(as_text(bytes->span()));
}

Result<std::optional<crypto::Recipient>, StoreError> UniqueRecipients::next() {
  while (index_ < texts_.size()) {
    const std::string& text = texts_[index_++];
    if (!seen_.insert(text).second) continue;
    auto recipient = crypto::parse_recipient(text);
    if (!recipient) return unexpected(recipient_error(recipient.error()));
    return std::move(*recipient);
  }
  return std::nullopt;
}

Result<std::vector<crypto::Recipient>, StoreError> unique_vault_recipients(
    const crypto::IdentityList& identity, std::span<const std::string> listed) {
  std::vector<std::string> texts;
  texts.reserve(listed.size() + 1);
  texts.push_back(crypto::identity_to_recipient(identity));
  texts.insert(texts.end(), listed.begin(), listed.end());
  std::vector<crypto::Recipient> recipients;
  UniqueRecipients walk(texts);
  while (std::optional<crypto::Recipient> next = TRY(walk.next())) {
    recipients.push_back(std::move(*next));
  }
  return recipients;
}

Result<std::vector<crypto::Recipient>, StoreError> collect_vault_recipients(
    const VaultStore& store, const crypto::IdentityList& identity) {
  std::vector<std::string> listed = TRY(read_recipients(store));
  return unique_vault_recipients(identity, listed);
}

}  // namespace quillbox::store
