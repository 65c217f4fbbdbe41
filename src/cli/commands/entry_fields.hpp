// Small operations over one vault entry that the entry commands share: reading an entry or one
// field through an approval, the same without values, the text of a field value, the fields as
// they are shown (TOTP seeds replaced by their parameters) and the current TOTP code.
//
// Field values are secrets: they are held in EntryData, which wipes them when released.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "json/value.hpp"
#include "store/entries/entry.hpp"
#include "store/entries/entry_read.hpp"
#include "store/store_error.hpp"
#include "store/vault/unlocked_vault.hpp"

namespace quillbox::cli {

// A whole entry as read.
struct WholeEntry {
  std::string path;
  store::Entry entry;
};

// One field of an entry; its value is held in a one-field EntryData so that it is wiped.
struct SingleField {
  std::string path;
  std::string field;
  store::EntryData holder;

  const json::JsonValue& value() const { return *holder.find(field); }
};

using EntrySelection = std::variant<WholeEntry, SingleField>;

// Why an entry or field could not be shown.
struct EntryNotFound {
  std::string name;  // a missing entry, or an existing entry whose field is missing
};
struct AmbiguousEntry {
  std::string query;
  std::vector<std::string> matches;
};
struct InvalidEntryPath {
  std::string path;
};
struct LookupMessage {
  std::string text;  // a finished error text
};
using EntryLookupError =
    std::variant<EntryNotFound, AmbiguousEntry, InvalidEntryPath, LookupMessage>;

// The lookup error of a store error: not found, invalid path, the limit and busy errors with
// their own text, every other one "cannot read entry: {}".
EntryLookupError entry_lookup_error(const store::StoreError& error, std::string_view name);

// The entry, or the field's value, read through the approval's snapshot (a file that changed
// since is "cannot read entry: entry_changed: ..."). A missing field is not found, like a
// missing entry. Counted as a reader of the vault.
Result<EntrySelection, EntryLookupError> read_entry_field_value(
    store::UnlockedVault& vault, std::span<const store::ApprovedEntry> approved,
    std::string_view name, std::optional<std::string_view> field);

// The same without values: every field "***", TOTP fields the object of their parameters, the
// metadata empty (zero times). Needs no approval.
Result<EntrySelection, EntryLookupError> read_entry_field_metadata(
    store::UnlockedVault& vault, std::string_view name, std::optional<std::string_view> field);

// The entry, nothing when it does not exist (or its name is no entry path), or the text of any
// other failure: the limit and busy errors as they are, an entry that exists but cannot be read
// as "cannot read entry: {}".
Result<std::optional<store::Entry>, std::string> read_entry_optional(store::UnlockedVault& vault,
                                                                     std::string_view name);

// A text value unchanged; any other value as compact JSON with the standard escapes, objects
// in key order and numbers as stored.
SecretString render_json_value_text(const json::JsonValue& value);

// The entry's fields in name order, each TOTP object replaced by {"algorithm", "digits",
// "period"}; the seeds are never part of it.
store::EntryData collect_display_fields(const store::Entry& entry);

struct EntryTotpCode {
  std::string code;  // leading zeros kept
  std::int64_t period = 0;
  std::int64_t remaining = 0;  // 1 to period
};

// The code of data.totp at `now` (Unix seconds) when reveal is set and it holds a non-empty
// text "secret"; algorithm, digits and period default to SHA1, 6 and 30 (a fractional number
// is truncated, anything else or outside 32 bits takes the default). The code generator's
// error text otherwise.
Result<std::optional<EntryTotpCode>, std::string> compute_entry_totp_code(
    const store::EntryData& data, std::int64_t now, bool reveal);

}  // namespace quillbox::cli
