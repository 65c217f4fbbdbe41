#include "store/hk/state_record.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "base/files.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"

namespace quillbox::store::hk {
namespace {

using json::JsonError;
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

constexpr json::RecordFields<22> kRecordFields{
    {"schema_version",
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
     "updated_at"},
    {false, true, true, true, true, true, true, true, true, true, true,
     true,  true, true, true, true, true, true, true, true, true, true},
    1};
constexpr json::RecordFields<3> kRotationFields{{"state", "phase", "at"}, {true, true, true}, 0};

template <class T>
Result<T, JsonError> read_number(JsonReader& r, std::string_view expected) {
  return static_cast<T>(TRY(json::read_typed_unsigned(r, std::numeric_limits<T>::max(), expected)));
}

Result<bool, JsonError> take_null(JsonReader& r) {
  if (TRY(r.peek_kind()) != JsonKind::kNull) return false;
  TRY(r.read_null());
  return true;
}

Result<std::optional<std::string>, JsonError> read_optional_string(JsonReader& r) {
  if (TRY(take_null(r))) return std::optional<std::string>();
  return std::optional<std::string>(TRY(json::read_typed_string(r)));
}

// The name as a string, or an object whose only member is the name with the value null.
template <class E, std::size_t N>
Result<void, JsonError> read_enumeration(JsonReader& r, const Names<E, N>& names, E& out) {
  std::string name;
  if (TRY(r.peek_kind()) == JsonKind::kObject) {
    TRY(r.begin_object());
    bool first = true;
    if (!TRY(r.has_next_key(first))) return unexpected(r.error_at_position("expected a variant"));
    name = TRY(r.read_key());
    TRY(r.read_colon());
    if (!TRY(take_null(r))) return unexpected(r.error_at_position("expected unit variant"));
    if (TRY(r.has_next_key(first))) return unexpected(r.error_at_position("expected one variant"));
    TRY(r.end_object());
  } else {
    name = TRY(json::read_typed_string(r));
  }
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return unexpected(r.error_at_position("unknown variant `" + name + "`"));
  out = static_cast<E>(it - names.begin());
  return {};
}

Result<void, JsonError> read_rotation(JsonReader& r, RotationMarker& out) {
  return json::read_record(r, "struct RotationMarker", kRotationFields,
                           [&out](JsonReader& v, std::size_t i) -> Result<void, JsonError> {
                             if (i == 0) {
                               TRY(read_enumeration(v, kRotationStates, out.state));
                             } else if (i == 1) {
                               out.phase = TRY(json::read_typed_string(v));
                             } else {
                               out.at = TRY(read_optional_string(v));
                             }
                             return {};
                           });
}

Result<void, JsonError> read_field(JsonReader& r, std::size_t index, StateRecord& out) {
  switch (index) {
    case 0:
      out.schema_version = TRY(read_number<std::uint32_t>(r, "u32"));
      break;
    case 1:
      TRY(read_enumeration(r, kVaultKinds, out.vault_kind));
      break;
    case 2:
      TRY(read_enumeration(r, kHardeningStates, out.state));
      break;
    case 3:
      out.origin = TRY(json::read_typed_string(r));
      break;
    case 4:
      TRY(read_enumeration(r, kPresences, out.passphrase_presence));
      break;
    case 5:
      out.presence_slots = TRY(read_number<std::uint8_t>(r, "u8"));
      break;
    case 6:
      out.generation = TRY(read_number<std::uint64_t>(r, "u64"));
      break;
    case 7:
      if (TRY(take_null(r))) {
        out.active_slot.reset();
      } else {
        out.active_slot = TRY(read_number<std::uint8_t>(r, "u8"));
      }
      break;
    case 8:
      TRY(read_rotation(r, out.rotation));
      break;
    case 9:
      out.last_rotated = TRY(read_optional_string(r));
      break;
    case 10:
      out.legacy_pending = TRY(json::read_typed_string_list(r));
      break;
    case 11:
      out.legacy_ignored = TRY(json::read_typed_string_list(r));
      break;
    case 12:
      out.legacy_conflict = TRY(json::read_typed_string_list(r));
      break;
    case 13:
      out.canary = TRY(json::read_typed_string(r));
      break;
    case 14:
      out.identity_source = TRY(json::read_typed_string(r));
      break;
    case 15:
      out.passphrase_source = TRY(json::read_typed_string(r));
      break;
    case 16:
      out.error_codes = TRY(json::read_typed_string_list(r));
      break;
    case 17:
      out.migration_prompts = TRY(read_number<std::uint64_t>(r, "u64"));
      break;
    case 18:
      out.written_targets = TRY(json::read_typed_string_list(r));
      break;
    case 19:
      out.mac = TRY(read_optional_string(r));
      break;
    case 20:
      out.created_at = TRY(read_optional_string(r));
      break;
    default:
      out.updated_at = TRY(read_optional_string(r));
      break;
  }
  return {};
}

Result<StateRecord, JsonError> decode(std::string_view text) {
  JsonReader r(text);
  bool object = TRY(r.peek_kind()) == JsonKind::kObject;
  StateRecord record;
  TRY(json::read_record(
      r, "struct StateRecord", kRecordFields,
      [&record](JsonReader& v, std::size_t i) { return read_field(v, i, record); }));
  TRY(r.finish());
  // Schema 2 lacked the rotation marker, whose default is what the upgrade adds.
  if (object && record.schema_version == 2) record.schema_version = 3;
  return record;
}

}  // namespace

Result<StateRecord, HkErrorCode> parse_hk_state(std::string_view text) {
  auto record = decode(text);
  if (!record) return unexpected(HkErrorCode::kIo);
  return std::move(*record);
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

}  // namespace quillbox::store::hk
