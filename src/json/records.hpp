// The machine-readable records of the hidden value-access interface: the error envelope, the
// status record and the field list of one entry. Compact, members in a fixed order, standard
// JSON escapes (no HTML-safe ones).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::json {

// {"schema_version":1,"error":{"code":...,"exit_code":...,"message":...}}
std::string write_error_envelope_json(std::uint32_t schema_version, std::string_view code,
                                      std::uint8_t exit_code, std::string_view message);

struct KeychainStatus {
  std::string hardening;  // "ok", "unavailable", "migrating", "needs_attention"
  std::string origin;
  std::string passphrase_presence;  // "migrated", "absent", "declined"
  std::uint8_t presence_slots = 0;
  std::uint64_t generation = 0;
  std::string rotation;  // "none", "in_progress", "incomplete", "postcheck_failed"
  std::uint64_t legacy_pending = 0;
};

struct AccessCapabilities {
  std::uint32_t schema_version = 1;
  bool value_gate_required = false;  // written "required" or "off"
  std::string approval;  // "touch_id", "device_password", "passphrase_tty", "none", "unavailable"
  std::string idle_lock;
  std::string hardening_state;
  bool fields = false;
  bool reveal = false;
  bool copy = false;
  bool totp = false;
  bool set = false;
  bool create = false;
  std::vector<std::string> features;  // the member is left out when empty
  KeychainStatus keychain;
};
std::string write_access_capabilities_json(const AccessCapabilities& record);

struct FieldDescriptor {
  std::string name;
  std::string kind;  // "string", "totp", "attachment", "object"
  bool revealable = false;
};

struct EntryFieldsRecord {
  std::uint32_t schema_version = 1;
  std::string path;
  std::uint64_t version = 0;  // written with format_hex_u64
  std::uint64_t field_count = 0;
  std::vector<FieldDescriptor> fields;
};
std::string write_entry_fields_json(const EntryFieldsRecord& record);

// The OAuth request record's PKCE method; the only one accepted.
inline constexpr std::string_view kCodeChallengeMethod = "S256";

}  // namespace quillbox::json
