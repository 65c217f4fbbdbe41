#include "store/entries/entry_limits.hpp"

#include <string>

#include "base/secret.hpp"
#include "base/unicode_space.hpp"
#include "json/go_number.hpp"
#include "json/reader.hpp"

namespace quillbox::store {
namespace {

using json::JsonError;
using json::JsonKind;
using json::JsonReader;

constexpr std::uint32_t kMaxDepth = 34;
constexpr std::uint64_t kMaxValues = 65536;
constexpr std::uint64_t kMaxFieldNames = 4096;
constexpr std::uint64_t kMaxArrayItems = 1024;
constexpr std::uint64_t kMaxTextBytes = 1048576;

constexpr std::uint64_t kValueCharge = 256;
constexpr std::uint64_t kByteCharge = 6;
// An exact-form number is charged as an object with one member of a 28-byte name.
constexpr std::uint64_t kExactNumberNameCharge = kValueCharge + kByteCharge * 28;

// Reads stop at a limit with this error; parse_bounded_json tells it by limits.exceeded.
Result<void, JsonError> stop_at_limit(JsonChargeLimits& limits) {
  limits.exceeded = true;
  return unexpected(JsonError{json::JsonErrorCode::kMessage, "vault resource limit exceeded"});
}

bool count_mode(const JsonChargeLimits& limits) { return !limits.byte_budget.has_value(); }

// Budget mode fails when the charge does not fit what is left (the total may reach the budget).
Result<void, JsonError> charge(JsonChargeLimits& limits, std::uint64_t units) {
  if (limits.byte_budget) {
    std::uint64_t left = *limits.byte_budget - std::min(limits.charged, *limits.byte_budget);
    if (units > left) return stop_at_limit(limits);
  }
  limits.charged += units;
  return {};
}

// The text is measured and then wiped: strings inside entries are secrets.
Result<std::uint64_t, JsonError> read_string_length(JsonReader& reader) {
  std::string text = TRY(reader.read_string());
  std::uint64_t size = text.size();
  secure_wipe(text.data(), text.capacity());
  return size;
}

Result<void, JsonError> charge_exact_number(std::string_view number, JsonChargeLimits& limits,
                                            std::uint32_t depth) {
  limits.field_names += 1;
  bool too_many_names = count_mode(limits) && limits.field_names > kMaxFieldNames;
  if (depth >= kMaxDepth) {
    // Its text would stand one level deeper than allowed.
    if (!limits.byte_budget ||
        *limits.byte_budget - std::min(limits.charged, *limits.byte_budget) >=
            kExactNumberNameCharge) {
      limits.charged += kExactNumberNameCharge;
    }
    limits.values += 1;
    return stop_at_limit(limits);
  }
  if (too_many_names) return stop_at_limit(limits);
  TRY(charge(limits, kExactNumberNameCharge));
  limits.values += 1;
  if (count_mode(limits) && limits.values > kMaxValues) return stop_at_limit(limits);
  TRY(charge(limits, kValueCharge));
  if (number.size() > kMaxTextBytes) return stop_at_limit(limits);
  return charge(limits, kByteCharge * number.size());
}

Result<void, JsonError> charge_json_value(JsonChargeLimits& limits, std::uint32_t depth,
                                          JsonReader& reader) {
  limits.values += 1;
  if (depth > kMaxDepth || (count_mode(limits) && limits.values > kMaxValues)) {
    return stop_at_limit(limits);
  }
  TRY(charge(limits, kValueCharge));
  switch (TRY(reader.peek_kind())) {
    case JsonKind::kString: {
      std::uint64_t size = TRY(read_string_length(reader));
      if (size > kMaxTextBytes) return stop_at_limit(limits);
      return charge(limits, kByteCharge * size);
    }
    case JsonKind::kNumber: {
      std::string_view number = TRY(reader.read_number());
      if (json::is_64_bit_integer_text(number)) return {};
      return charge_exact_number(number, limits, depth);
    }
    case JsonKind::kNull:
      return reader.read_null();
    case JsonKind::kBool:
      TRY(reader.read_bool());
      return {};
    case JsonKind::kArray: {
      TRY(reader.begin_array());
      std::uint64_t items = 0;
      for (bool first = true; TRY(reader.has_next_element(first));) {
        TRY(charge_json_value(limits, depth + 1, reader));
        if (count_mode(limits) && ++items > kMaxArrayItems) return stop_at_limit(limits);
      }
      return reader.end_array();
    }
    case JsonKind::kObject: {
      TRY(reader.begin_object());
      for (bool first = true; TRY(reader.has_next_key(first));) {
        limits.field_names += 1;
        if (count_mode(limits) && limits.field_names > kMaxFieldNames) {
          return stop_at_limit(limits);
        }
        std::uint64_t size = TRY(read_string_length(reader));
        if (size > kMaxTextBytes) return stop_at_limit(limits);
        TRY(charge(limits, kValueCharge + kByteCharge * size));
        TRY(reader.read_colon());
        TRY(charge_json_value(limits, depth + 1, reader));
      }
      return reader.end_object();
    }
  }
  return {};
}

// The structure pass over one entry text: the first rule broken, and the extra charge of legacy
// backup codes.
constexpr std::uint32_t kMaxDataDepth = 32;
constexpr std::uint64_t kMaxTopLevelFields = 1024;
constexpr std::uint64_t kMaxNestedFields = 1024;
constexpr std::uint64_t kMaxBackupCodes = 1024;

constexpr std::string_view kDuplicateData = "duplicate data fields";
constexpr std::string_view kDataNotObject = "entry data must be an object";
constexpr std::string_view kTooManyTopLevelFields = "too many top-level fields";
constexpr std::string_view kFieldNameTooLarge = "field name too large";
constexpr std::string_view kTooDeep = "maximum nesting depth exceeded";
constexpr std::string_view kTooManyFields = "too many fields";
constexpr std::string_view kTooManyItems = "array has too many items";
constexpr std::string_view kStringTooLarge = "string value too large";
constexpr std::string_view kTooManyBackupCodes = "legacy backup codes exceed array limit";

struct StructureCheckState {
  std::optional<std::string_view> first_violation;
  std::uint64_t top_level_fields = 0;
  std::uint64_t nested_fields = 0;
  std::uint64_t extra_charge = 0;

  bool first_is_shape = false;

  // Later violations never replace the first.
  void record(std::string_view rule, bool shape = false) {
    if (first_violation) return;
    first_violation = rule;
    first_is_shape = shape;
  }
};

// Codes kept one per line in a string by older versions; each costs as an array item would.
void check_legacy_backup_codes(std::string_view text, StructureCheckState& state) {
  std::uint64_t codes = 0;
  std::size_t start = 0;
  while (start <= text.size() && codes <= kMaxBackupCodes) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (!trim_unicode_space(text.substr(start, end - start)).empty()) ++codes;
    start = end + 1;
  }
  if (codes > kMaxBackupCodes) state.record(kTooManyBackupCodes);
  if (!text.empty()) {
    state.extra_charge += kByteCharge * text.size() + kValueCharge * codes + 1024;
  }
}

Result<void, JsonError> check_entry_structure_limits(JsonReader& reader, StructureCheckState& state,
                                                     std::uint32_t depth, bool legacy_codes) {
  if (depth > kMaxDataDepth) {
    state.record(kTooDeep);
    return reader.skip_value();
  }
  switch (TRY(reader.peek_kind())) {
    case JsonKind::kString: {
      std::string text = TRY(reader.read_string());
      if (legacy_codes) check_legacy_backup_codes(text, state);
      if (text.size() > kMaxTextBytes) state.record(kStringTooLarge);
      secure_wipe(text.data(), text.capacity());
      return {};
    }
    case JsonKind::kNumber: {
      std::string_view number = TRY(reader.read_number());
      if (json::is_64_bit_integer_text(number)) return {};
      state.nested_fields += 1;
      if (depth >= kMaxDataDepth) {
        state.record(state.nested_fields > kMaxNestedFields ? kTooManyFields : kTooDeep);
      } else {
        if (state.nested_fields > kMaxNestedFields) state.record(kTooManyFields);
        if (number.size() > kMaxTextBytes) state.record(kStringTooLarge);
      }
      return {};
    }
    case JsonKind::kNull:
      return reader.read_null();
    case JsonKind::kBool:
      TRY(reader.read_bool());
      return {};
    case JsonKind::kArray: {
      TRY(reader.begin_array());
      std::uint64_t items = 0;
      for (bool first = true; TRY(reader.has_next_element(first));) {
        if (++items > kMaxArrayItems) state.record(kTooManyItems);
        if (depth >= kMaxDataDepth) {
          // The items would stand deeper than allowed; they are only counted.
          state.record(kTooDeep);
          TRY(reader.skip_value());
        } else {
          TRY(check_entry_structure_limits(reader, state, depth + 1, false));
        }
      }
      return reader.end_array();
    }
    case JsonKind::kObject: {
      TRY(reader.begin_object());
      for (bool first = true; TRY(reader.has_next_key(first));) {
        std::uint64_t name_size = TRY(read_string_length(reader));
        if (name_size > kMaxTextBytes) state.record(kFieldNameTooLarge);
        if (++state.nested_fields > kMaxNestedFields) state.record(kTooManyFields);
        TRY(reader.read_colon());
        TRY(check_entry_structure_limits(reader, state, depth + 1, false));
      }
      return reader.end_object();
    }
  }
  return {};
}

bool is_data_member(std::string_view name) {
  if (name.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "data"[i]) return false;
  }
  return true;
}

// The value of the first "data" member.
Result<void, JsonError> check_data_value(JsonReader& reader, StructureCheckState& state) {
  switch (TRY(reader.peek_kind())) {
    case JsonKind::kNull:
      return reader.read_null();
    case JsonKind::kObject:
      break;
    case JsonKind::kNumber: {
      std::string_view number = TRY(reader.read_number());
      if (json::is_64_bit_integer_text(number)) {
        state.record(kDataNotObject, true);
        return {};
      }
      // Held as an object with one field, its text.
      if (++state.top_level_fields > kMaxTopLevelFields) state.record(kTooManyTopLevelFields);
      if (number.size() > kMaxTextBytes) state.record(kStringTooLarge);
      return {};
    }
    default:
      state.record(kDataNotObject, true);
      return reader.skip_value();
  }
  TRY(reader.begin_object());
  for (bool first = true; TRY(reader.has_next_key(first));) {
    std::string name = TRY(reader.read_key());
    if (++state.top_level_fields > kMaxTopLevelFields) {
      state.record(kTooManyTopLevelFields);
    } else if (name.size() > kMaxTextBytes) {
      state.record(kFieldNameTooLarge);
    }
    TRY(reader.read_colon());
    TRY(check_entry_structure_limits(reader, state, 1, name == "backup_codes"));
  }
  return reader.end_object();
}

Result<void, JsonError> check_entry_structure(std::string_view text, StructureCheckState& state) {
  JsonReader reader(text);
  if (TRY(reader.peek_kind()) != JsonKind::kObject) {
    // The entry reader takes an array by position and refuses anything else; no data to check.
    TRY(reader.skip_value());
    return reader.finish();
  }
  TRY(reader.begin_object());
  bool seen_data = false;
  for (bool first = true; TRY(reader.has_next_key(first));) {
    std::string name = TRY(reader.read_key());
    TRY(reader.read_colon());
    if (!is_data_member(name)) {
      TRY(reader.skip_value());
    } else if (seen_data) {
      state.record(kDuplicateData, true);
      TRY(reader.skip_value());
    } else {
      seen_data = true;
      TRY(check_data_value(reader, state));
    }
  }
  TRY(reader.end_object());
  return reader.finish();
}

StoreError structure_limit(std::string_view rule) {
  return StoreError::structure_limit(std::string(rule));
}

}  // namespace

Result<std::uint64_t, StoreError> parse_bounded_json(std::string_view text, std::string_view label,
                                                     JsonChargeLimits& limits) {
  JsonReader reader(text);
  auto measured = charge_json_value(limits, 0, reader);
  if (measured) measured = reader.finish();
  if (limits.exceeded) return unexpected(StoreError::resource_limit());
  if (!measured) {
    return unexpected(StoreError::invalid_entry(std::string(label), measured.error().text()));
  }
  return limits.charged;
}

Result<void, StoreError> validate_entry_data(std::string_view text, std::string_view label,
                                             SharedReadBudget* budget) {
  if (text.size() > kMaxEntryTextBytes) return unexpected(StoreError::resource_limit());
  JsonChargeLimits limits;
  std::uint64_t charged = TRY(parse_bounded_json(text, label, limits));
  if (budget != nullptr) TRY(budget->reserve_total(charged));

  StructureCheckState state;
  auto walked = check_entry_structure(text, state);
  if (state.first_violation) {
    std::string rule(*state.first_violation);
    if (state.first_is_shape) return unexpected(StoreError::entry_shape(std::move(rule)));
    return unexpected(StoreError::structure_limit(std::move(rule)));
  }
  if (!walked) {
    return unexpected(StoreError::invalid_entry(std::string(label), walked.error().text()));
  }
  if (budget != nullptr) TRY(budget->reserve_total(state.extra_charge));
  return {};
}

Result<void, StoreError> check_value_limits(const json::JsonValue& value, std::uint32_t depth,
                                            std::uint64_t& nested_fields) {
  if (depth > kMaxDataDepth) return unexpected(structure_limit(kTooDeep));
  switch (value.kind()) {
    case JsonKind::kString:
      if (value.as_string().size() > kMaxTextBytes) {
        return unexpected(structure_limit(kStringTooLarge));
      }
      return {};
    case JsonKind::kArray: {
      const json::JsonArray& items = value.as_array();
      if (items.size() > kMaxArrayItems) return unexpected(structure_limit(kTooManyItems));
      for (const json::JsonValue& item : items)
        TRY(check_value_limits(item, depth + 1, nested_fields));
      return {};
    }
    case JsonKind::kObject: {
      const json::JsonObject& object = value.as_object();
      std::uint64_t added = nested_fields + object.size();
      nested_fields = added < nested_fields ? UINT64_MAX : added;
      if (nested_fields > kMaxNestedFields) return unexpected(structure_limit(kTooManyFields));
      for (const json::JsonMember& m : object.members()) {
        if (m.key.size() > kMaxTextBytes) return unexpected(structure_limit(kFieldNameTooLarge));
        TRY(check_value_limits(m.value, depth + 1, nested_fields));
      }
      return {};
    }
    default:
      return {};
  }
}

Result<void, StoreError> check_entry_data_limits(const Entry& entry) {
  if (entry.data.size() > kMaxTopLevelFields) {
    return unexpected(structure_limit(kTooManyTopLevelFields));
  }
  std::uint64_t nested_fields = 0;
  for (const auto& [name, value] : entry.data) {
    if (name.size() > kMaxTextBytes) return unexpected(structure_limit(kFieldNameTooLarge));
    TRY(check_value_limits(value, 1, nested_fields));
  }
  return {};
}

}  // namespace quillbox::store
