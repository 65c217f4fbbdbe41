// The recipients every entry file and the manifest are sealed to: the vault identity's own
// recipient first, then those listed in "recipients.txt" (one recipient text a line; blank lines
// and lines starting with "#" are ignored), each once. A line that does not parse fails every
// write that encrypts, before anything is written, rather than sealing to fewer keys.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crypto/age/identities.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

class VaultStore;

inline constexpr std::string_view kRecipientsFileName = "recipients.txt";

// The recipients of a "recipients.txt" text, one after the other, in canonical text form.
class RecipientLines {
 public:
  explicit RecipientLines(std::string_view text) : rest_(text) {}
  // The next recipient; nothing at the end; InvalidConfig with the parser's text for a line
  // that is not a recipient.
  Result<std::optional<std::string>, StoreError> next();

 private:
  std::string_view rest_;
  bool done_ = false;
};

// Every recipient of a "recipients.txt" text in file order, duplicates kept. InvalidConfig
// "recipients.txt is not UTF-8" for other bytes.
Result<std::vector<std::string>, StoreError> parse_recipients_text(std::string_view text);

// parse_recipients_text of the vault's "recipients.txt"; a missing file is an empty list.
Result<std::vector<std::string>, StoreError> read_recipients(const VaultStore& store);

// Walks recipient texts, parsing each text the first time it appears and skipping repeats.
class UniqueRecipients {
 public:
  explicit UniqueRecipients(std::span<const std::string> texts) : texts_(texts) {}
  // The next new recipient; nothing at the end; InvalidConfig with the parser's text.
  Result<std::optional<crypto::Recipient>, StoreError> next();

 private:
  std::span<const std::string> texts_;
  std::size_t index_ = 0;
  std::set<std::string, std::less<>> seen_;
};

// The identity's own recipient, then the other texts, each once, parsed.
Result<std::vector<crypto::Recipient>, StoreError> unique_vault_recipients(
    const crypto::IdentityList& identity, std::span<const std::string> listed);

// The recipients of the vault: unique_vault_recipients over read_recipients.
Result<std::vector<crypto::Recipient>, StoreError> collect_vault_recipients(
    const VaultStore& store, const crypto::IdentityList& identity);

}  // namespace quillbox::store
