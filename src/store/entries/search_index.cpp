#include "store/entries/search_index.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cassert>

#include "base/base64.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "crypto/age/identity_secrets.hpp"
#include "json/writer.hpp"
#include "store/entries/entry_limits.hpp"
#include "store/entries/entry_read.hpp"
#include "store/vault/atomic_write.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {
namespace {

constexpr std::string_view kBackupCodes = "backup_codes";

Result<void, StoreError> append_token(IndexTokens& tokens, std::string_view text,
                                      std::uint64_t& budget) {
  std::uint64_t charge = index_token_charge(text.size());
  if (budget < charge) return unexpected(StoreError::resource_limit());
  budget -= charge;
  tokens.push_back(lowercase_token(text));
  return {};
}

// Room for a text written as a JSON string: each byte may take six ("\u0001"), and the quotes.
std::size_t text_bound(std::size_t bytes) { return 6 * bytes + 3; }

std::size_t index_bound(const SearchIndex& index) {
  std::size_t size = 64 + base64_encoded_size(kSearchIndexSaltSize);
  for (const auto& [name, tokens] : index.values) {
    size += text_bound(name.size()) + 3;
    for (const SecretString& token : tokens) size += text_bound(token.size()) + 1;
  }
  for (const std::string& name : index.names) size += text_bound(name.size()) + 4;
  return size;
}

}  // namespace

Result<SearchIndex, StoreError> build_search_index(const VaultStore& store,
                                                   const crypto::IdentityList& identity,
                                                   crypto::RandomSource& random) {
  SharedReadBudget reads;
  std::vector<std::string> names = TRY(list_entry_names(store, identity, reads));
  SearchIndex index;
  index.count = names.size();
  std::uint64_t budget = kSearchIndexBudget;
  for (const std::string& name : names) {
    std::uint64_t charge = index_name_charge(name.size());
    if (budget < charge) return unexpected(StoreError::resource_limit());
    budget -= charge;
    index.names.insert(name);
    auto entry = load_entry(store, name, identity, reads);
    if (!entry) {
      if (exhausts_budget(entry.error())) return unexpected(std::move(entry).error());
      continue;
    }
    IndexTokens tokens;
    for (const auto& [member, value] : entry->data) {
      TRY(collect_index_tokens(tokens, member, value, budget));
    }
    if (tokens.empty()) continue;
    std::sort(tokens.begin(), tokens.end(),
              [](const SecretString& a, const SecretString& b) { return a.view() < b.view(); });
    index.values.emplace(name, std::move(tokens));
  }
  if (index.values.empty()) return unexpected(StoreError::empty_search_index());

  std::string path = join_vault_path(store.root(), kSearchIndexName);
  if (auto drawn = random.fill(index.salt); !drawn) {
    return unexpected(StoreError::write_failed(
        path, IoError::with_message(crypto::primitive_error_text(drawn.error()))));
  }
  SecretString text = serialize_search_index_json(index);
  if (text.size() > kSearchIndexTextLimit) return unexpected(StoreError::resource_limit());
  JsonChargeLimits limits;
  limits.byte_budget = kSearchIndexTextLimit;
  TRY(parse_bounded_json(text.view(), kSearchIndexName, limits));
  auto sealed = crypto::encrypt_search_index(as_bytes(text.view()), identity, index.salt, random);
  if (!sealed) {
    return unexpected(StoreError::invalid_ciphertext(std::string(sealed.error().message())));
  }
  index.sealed = std::move(*sealed);
  TRY(write_store_file_atomic(path, search_index_file_bytes(index), store.root_fd(), false,
                              store.ops()));
  return index;
}

SecretString lowercase_token(std::string_view text) {
  SecretString out;
  // A lower-case form takes at most half as many bytes again (two-byte letters with three-byte
  // lower cases), so the buffer never moves and leaves no copy behind.
  out.reserve(text.size() + text.size() / 2 + 4);
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = decode_utf8(text, pos);
    auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(c));
    utf8proc_uint8_t encoded[4];
    utf8proc_ssize_t length = utf8proc_encode_char(lower, encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
  }
  return out;
}

Result<void, StoreError> collect_index_tokens(IndexTokens& tokens, std::string_view member_name,
                                              const json::JsonValue& value, std::uint64_t& budget) {
  switch (value.kind()) {
    case json::JsonKind::kString: {
      std::string_view text = value.as_string();
      if (member_name != kBackupCodes) {
        if (text.empty()) return {};
        return append_token(tokens, text, budget);
      }
      while (true) {
        std::size_t end = text.find('\n');
        std::string_view line = trim_unicode_space(text.substr(0, end));
        if (!line.empty()) TRY(append_token(tokens, line, budget));
        if (end == std::string_view::npos) return {};
        text.remove_prefix(end + 1);
      }
    }
    case json::JsonKind::kArray:
      for (const json::JsonValue& item : value.as_array()) {
        TRY(collect_index_tokens(tokens, {}, item, budget));
      }
      return {};
    case json::JsonKind::kObject:
      for (const json::JsonMember* member : value.as_object().sorted()) {
        TRY(collect_index_tokens(tokens, {}, member->value, budget));
      }
      return {};
    default:
      return {};
  }
}

SecretString serialize_search_index_json(const SearchIndex& index) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.reserve(index_bound(index));
  [[maybe_unused]] const std::size_t capacity = w.capacity();
  w.begin_object();
  w.key("v");
  w.begin_object();
  for (const auto& [name, tokens] : index.values) {
    w.key(name);
    w.begin_array();
    for (const SecretString& token : tokens) w.string(token.view());
    w.end_array();
  }
  w.end_object();
  if (index.count != 0) {
    w.key("c");
    w.unsigned_integer(index.count);
  }
  if (!index.names.empty()) {
    w.key("ps");
    w.begin_object();
    for (const std::string& name : index.names) {
      w.key(name);
      w.begin_object();
      w.end_object();
    }
    w.end_object();
  }
  w.key("s");
  w.string(base64_encode(index.salt, kBase64Std));
  w.end_object();
  // Invariant: the bound held, so the text never moved and left no copy behind.
  assert(w.capacity() == capacity);
  return w.take_secret();
}

Bytes search_index_file_bytes(const SearchIndex& index) {
  Bytes file;
  file.reserve(1 + index.salt.size() + index.sealed.size());
  file.push_back(kSearchIndexFormat);
  file.insert(file.end(), index.salt.begin(), index.salt.end());
  file.insert(file.end(), index.sealed.begin(), index.sealed.end());
  return file;
}

}  // namespace quillbox::store
