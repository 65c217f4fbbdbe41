#include "hk/state_record.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "base/files.hpp"
#include "json/go_number.hpp"
#include "json/reader.hpp"

namespace quillbox::hk {
namespace {

using json::JsonKind;
using json::JsonReader;

// The earlier tool wrote a few hundred bytes; a file far larger is not a record.
constexpr std::uint64_t kStateFileLimit = 1 << 20;

template <class E, std::size_t N>
using Names = std::array<std::string_view, N>;

constexpr Names<HardeningState, 7> kHardeningStates = {
    "none", "prepared", "written", "verified", "cutover", "complete", "needs_attention"};
constexpr Names<RotationState, 4> kRotationStates = {"none", "in_progress", "incomplete",
                                                     "postcheck_failed"};
constexpr Names<PassphrasePresence, 3> kPresences = {"migrated", "absent", "declined"};
constexpr Names<VaultKind, 2> kVaultKinds = {"main", "agent"};

// Reads the record straight from the tokenizer. Every failure is the same "io", so the decoder
// only says yes or no.
class Decoder {
 public:
  explicit Decoder(std::string_view text) : r_(text) {}

  bool record(StateRecord& out) {
    auto kind = r_.peek_kind();
    if (!kind) return false;
    bool ok = false;
    if (*kind == JsonKind::kObject) {
      bool seen_schema = false;
      ok = object<22>(kRecordKeys, [&](std::size_t i) {
        seen_schema |= i == 0;
        return record_field(i, out);
      });
      ok = ok && seen_schema;
      // Schema 2 lacked the rotation marker, whose default is what an upgrade adds.
      if (ok && out.schema_version == 2) out.schema_version = 3;
    } else if (*kind == JsonKind::kArray) {
      std::size_t count = 0;
      ok = array(22, count, [&](std::size_t i) { return record_field(i, out); }) && count >= 1;
    }
    return ok && r_.finish().has_value();
  }

 private:
  static constexpr Names<void, 22> kRecordKeys = {"schema_version",
                                                  "vault_kind",
                                                  "state",
                                                  "origin",
                                                  "passphrase_presence",
                                                  "presence_slots",
                                                  "generation",
                                                  "active_slot",
                                                  "rotation",
                                                  "last_rotated",
                                                  "legacy_pending",
                                                  "legacy_ignored",
                                                  "legacy_conflict",
                                                  "canary",
                                                  "identity_source",
                                                  "passphrase_source",
                                                  "error_codes",
                                                  "migration_prompts",
                                                  "written_targets",
                                                  "mac",
                                                  "created_at",
                                                  "updated_at"};
  static constexpr Names<void, 3> kRotationKeys = {"state", "phase", "at"};

  bool record_field(std::size_t i, StateRecord& out) {
    switch (i) {
      case 0:
        return number(out.schema_version);
      case 1:
        return enumeration(kVaultKinds, out.vault_kind);
      case 2:
        return enumeration(kHardeningStates, out.state);
      case 3:
        return string(out.origin);
      case 4:
        return enumeration(kPresences, out.passphrase_presence);
      case 5:
        return number(out.presence_slots);
      case 6:
        return number(out.generation);
      case 7:
        return optional_number(out.active_slot);
      case 8:
        return rotation(out.rotation);
      case 9:
        return optional_string(out.last_rotated);
      case 10:
        return string_list(out.legacy_pending);
      case 11:
        return string_list(out.legacy_ignored);
      case 12:
        return string_list(out.legacy_conflict);
      case 13:
        return string(out.canary);
      case 14:
        return string(out.identity_source);
      case 15:
        return string(out.passphrase_source);
      case 16:
        return string_list(out.error_codes);
      case 17:
        return number(out.migration_prompts);
      case 18:
        return string_list(out.written_targets);
      case 19:
        return optional_string(out.mac);
      case 20:
        return optional_string(out.created_at);
      default:
        return optional_string(out.updated_at);
    }
  }

  bool rotation(RotationMarker& out) {
    auto kind = r_.peek_kind();
    if (!kind) return false;
    auto field = [&](std::size_t i) {
      switch (i) {
        case 0:
          return enumeration(kRotationStates, out.state);
        case 1:
          return string(out.phase);
        default:
          return optional_string(out.at);
      }
    };
    if (*kind == JsonKind::kObject) return object<3>(kRotationKeys, field);
    std::size_t count = 0;
    return *kind == JsonKind::kArray && array(3, count, field);
  }

  // Members of known keys once each, in any order; unknown members skipped.
  template <std::size_t N, class Field>
  bool object(const Names<void, N>& keys, Field field) {
    if (!r_.begin_object()) return false;
    std::array<bool, N> seen{};
    for (bool first = true;;) {
      auto more = r_.has_next_key(first);
      if (!more) return false;
      if (!*more) break;
      auto key = r_.read_key();
      if (!key || !r_.read_colon()) return false;
      auto it = std::find(keys.begin(), keys.end(), *key);
      if (it == keys.end()) {
        if (!r_.skip_value()) return false;
        continue;
      }
      auto i = static_cast<std::size_t>(it - keys.begin());
      if (seen[i] || !field(i)) return false;
      seen[i] = true;
    }
    return r_.end_object().has_value();
  }

  // Up to max values in field order; missing trailing values keep their defaults.
  template <class Field>
  bool array(std::size_t max, std::size_t& count, Field field) {
    if (!r_.begin_array()) return false;
    for (bool first = true;; ++count) {
      auto more = r_.has_next_element(first);
      if (!more) return false;
      if (!*more) break;
      if (count >= max || !field(count)) return false;
    }
    return r_.end_array().has_value();
  }

  bool is_next(JsonKind expected) {
    auto kind = r_.peek_kind();
    return kind && *kind == expected;
  }

  template <class T>
  bool number(T& out) {
    if (!is_next(JsonKind::kNumber)) return false;
    auto text = r_.read_number();
    if (!text) return false;
    auto value = json::parse_uint64_text(*text);
    if (!value || *value > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(*value);
    return true;
  }

  template <class T>
  bool optional_number(std::optional<T>& out) {
    if (is_next(JsonKind::kNull)) {
      out.reset();
      return r_.read_null().has_value();
    }
    T value{};
    if (!number(value)) return false;
    out = value;
    return true;
  }

  bool string(std::string& out) {
    if (!is_next(JsonKind::kString)) return false;
    auto text = r_.read_string();
    if (!text) return false;
    out = std::move(*text);
    return true;
  }

  bool optional_string(std::optional<std::string>& out) {
    if (is_next(JsonKind::kNull)) {
      out.reset();
      return r_.read_null().has_value();
    }
    std::string value;
    if (!string(value)) return false;
    out = std::move(value);
    return true;
  }

  bool string_list(std::vector<std::string>& out) {
    if (!is_next(JsonKind::kArray)) return false;
    out.clear();
    std::size_t count = 0;
    return array(std::numeric_limits<std::size_t>::max(), count, [&](std::size_t) {
      std::string item;
      if (!string(item)) return false;
      out.push_back(std::move(item));
      return true;
    });
  }

  // The name as a string, or an object whose only member is the name with the value null.
  template <class E, std::size_t N>
  bool enumeration(const Names<E, N>& names, E& out) {
    std::string name;
    if (is_next(JsonKind::kObject)) {
      if (!r_.begin_object()) return false;
      bool first = true;
      auto more = r_.has_next_key(first);
      if (!more || !*more) return false;
      auto key = r_.read_key();
      if (!key || !r_.read_colon() || !is_next(JsonKind::kNull) || !r_.read_null()) return false;
      more = r_.has_next_key(first);
      if (!more || *more || !r_.end_object()) return false;
      name = std::move(*key);
    } else if (!string(name)) {
      return false;
    }
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return false;
    out = static_cast<E>(it - names.begin());
    return true;
  }

  JsonReader r_;
};

}  // namespace

Result<StateRecord, HkErrorCode> parse_hk_state(std::string_view text) {
  StateRecord record;
  if (!Decoder(text).record(record)) return unexpected(HkErrorCode::kIo);
  return record;
}

Result<std::optional<StateRecord>, HkErrorCode> read_hk_state(const std::string& vault_dir,
                                                              FileOps& ops) {
  std::string path = vault_dir.empty() || vault_dir.back() == '/'
                         ? vault_dir + std::string(kHkStateFile)
                         : vault_dir + "/" + std::string(kHkStateFile);
  auto text = read_file_bounded(path, kStateFileLimit, ops);
  if (!text) return unexpected(HkErrorCode::kIo);
  if (!*text) return std::optional<StateRecord>();
  return std::optional<StateRecord>(TRY(parse_hk_state(**text)));
}

}  // namespace quillbox::hk
