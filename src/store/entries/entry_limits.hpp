// Bounds on JSON the store reads from the vault directory and on the entries it writes. A text is
// measured before it is turned into records: its size, nesting and element counts, and a charge
// of units (256 per value, 6 per byte of text) that a budget can cap. Entry texts then get a
// structure check of their "data", and entries about to be written the same check in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "json/value.hpp"
#include "store/entries/entry.hpp"
#include "store/store_error.hpp"
#include "store/vault/read_budget.hpp"

namespace quillbox::store {

// Plaintext of one entry file, on read and on write.
inline constexpr std::uint64_t kMaxEntryTextBytes = 16777216;

// The accounting of one bounded read; the caller creates it with every counter zero.
struct JsonChargeLimits {
  // Absent: count mode (at most 65536 values, 4096 member names in the document, 1024 items per
  // array). Present: budget mode, where only the charged total is capped, at this budget.
  std::optional<std::uint64_t> byte_budget;
  std::uint64_t charged = 0;
  std::uint64_t field_names = 0;
  std::uint64_t values = 0;
  bool exceeded = false;  // a limit (not a syntax error) stopped the read
};

// Measures the text (exactly one JSON value, then only white space) without keeping it. In all
// modes the depth is at most 34 and a string or member name at most 1 MiB. The charged total;
// ResourceLimit when a limit stopped the read, else InvalidEntry "invalid entry {label}: ..."
// with the syntax error and its position.
Result<std::uint64_t, StoreError> parse_bounded_json(std::string_view text, std::string_view label,
                                                     JsonChargeLimits& limits);

// The read-side check of one entry's plaintext: the size, the bounded read in count mode, the
// charge reserved in the shared budget (if one is given), then the structure of its "data":
// StructureLimit, "entry value exceeds the supported structure limits: {rule}", for the first
// rule broken in document order.
Result<void, StoreError> validate_entry_data(std::string_view text, std::string_view label,
                                             SharedReadBudget* budget);

// The same structure rules on an entry about to be written; the first failure.
Result<void, StoreError> check_entry_data_limits(const Entry& entry);

// One in-memory value inside "data" at the given depth (a top-level field has depth 1);
// nested_fields counts the members of nested objects across the whole entry.
Result<void, StoreError> check_value_limits(const json::JsonValue& value, std::uint32_t depth,
                                            std::uint64_t& nested_fields);

}  // namespace quillbox::store
