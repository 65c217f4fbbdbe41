// ".search-index": a sealed file holding, for every entry, the lower-cased text values of its
// fields, so that a value search need not decrypt the vault entry by entry.
//
// The file is one format byte (1), a 16-byte salt drawn for this build, then the seal of the
// index text under the vault's primary identity and that salt (crypto/age/identity_secrets.hpp).
// The text is compact JSON, map members in byte order of their names:
//
//   {"v":{"work/aws":["akia...","hunter2"]},"c":2,"ps":{"notes":{},"work/aws":{}},"s":"<salt>"}
//
// "v" holds each indexed entry's tokens, sorted; "c" counts the vault's logical names and "ps"
// lists them; "s" repeats the salt in base64. Nothing in the store reads the file back: it is
// rebuilt when the vault moves to a new identity, so that it stays sealed under the current one.
// A build is bounded: names and tokens are charged against a fixed budget before anything is
// kept, the text may not pass 8 MiB, and the decrypted text is wiped once sealed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/age/identities.hpp"
#include "crypto/random.hpp"
#include "json/value.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

class VaultStore;

inline constexpr std::string_view kSearchIndexName = ".search-index";
inline constexpr std::uint8_t kSearchIndexFormat = 1;
inline constexpr std::size_t kSearchIndexSaltSize = 16;
// Charge units of one build: 8 MiB less 16384.
inline constexpr std::uint64_t kSearchIndexBudget = 8372224;
inline constexpr std::uint64_t kSearchIndexTextLimit = 8388608;

// Charges of the index budget.
constexpr std::uint64_t index_name_charge(std::size_t bytes) { return 12 * bytes + 1024; }
constexpr std::uint64_t index_token_charge(std::size_t bytes) { return 12 * bytes + 256; }

// One entry's tokens; they are the entry's values, so each is wiped when released.
using IndexTokens = std::vector<SecretString>;

struct SearchIndex {
  std::map<std::string, IndexTokens, std::less<>> values;  // "v": indexed entries only
  std::set<std::string, std::less<>> names;                // "ps": every logical name
  std::uint64_t count = 0;                                 // "c"
  std::array<std::uint8_t, kSearchIndexSaltSize> salt{};   // "s"
  Bytes sealed;  // the seal of the text, as it follows the salt in the file
};

// Builds the index of every entry and replaces ".search-index" atomically. Entries that cannot be
// read (missing, undecryptable, malformed) are listed in "ps" without tokens; a limit ends the
// build: ResourceLimit, ResourcesBusy, FileTooLarge, StructureLimit. EmptySearchIndex when no
// entry gave a token. A failed build leaves the previous file in place.
Result<SearchIndex, StoreError> build_search_index(
    const VaultStore& store, const crypto::IdentityList& identity,
    crypto::RandomSource& random = crypto::system_random());

// Appends the tokens of one "data" member (its name and value) and charges budget for each;
// ResourceLimit when a token does not fit what is left. A top-level "backup_codes" text gives one
// token per trimmed, non-empty line; any other text, at any depth, one token of its whole text;
// numbers, booleans, null and member names none. Nested members are taken in name order.
Result<void, StoreError> collect_index_tokens(IndexTokens& tokens, std::string_view member_name,
                                              const json::JsonValue& value, std::uint64_t& budget);

// Each character replaced by the first character of its Unicode lower-case mapping, so the
// token keeps its number of characters ("İ" becomes "i").
SecretString lowercase_token(std::string_view text);

// The index text; every token is copied into one buffer sized up front and wiped on release.
SecretString serialize_search_index_json(const SearchIndex& index);

// The file's bytes: format byte, salt, sealed text.
Bytes search_index_file_bytes(const SearchIndex& index);

}  // namespace quillbox::store
