#include "json/records.hpp"

#include "base/hex.hpp"
#include "json/writer.hpp"

namespace quillbox::json {
namespace {

void string_member(JsonWriter& w, std::string_view name, std::string_view value) {
  w.key(name);
  w.string(value);
}

}  // namespace

std::string write_error_envelope_json(std::uint32_t schema_version, std::string_view code,
                                      std::uint8_t exit_code, std::string_view message) {
  JsonWriter w(JsonEscaping::kStandard);
  w.begin_object();
  w.key("schema_version");
  w.unsigned_integer(schema_version);
  w.key("error");
  w.begin_object();
  string_member(w, "code", code);
  w.key("exit_code");
  w.unsigned_integer(exit_code);
  string_member(w, "message", message);
  w.end_object();
  w.end_object();
  return w.take();
}

std::string write_access_capabilities_json(const AccessCapabilities& r) {
  JsonWriter w(JsonEscaping::kStandard);
  w.begin_object();
  w.key("schema_version");
  w.unsigned_integer(r.schema_version);
  string_member(w, "value_gate", r.value_gate_required ? "required" : "off");
  string_member(w, "approval", r.approval);
  string_member(w, "idle_lock", r.idle_lock);
  string_member(w, "hardening_state", r.hardening_state);
  w.key("capabilities");
  w.begin_object();
  const std::pair<std::string_view, bool> flags[] = {{"fields", r.fields}, {"reveal", r.reveal},
                                                     {"copy", r.copy},     {"totp", r.totp},
                                                     {"set", r.set},       {"create", r.create}};
  for (const auto& [name, flag] : flags) {
    w.key(name);
    w.boolean(flag);
  }
  w.end_object();
  if (!r.features.empty()) {
    w.key("features");
    w.begin_array();
    for (const std::string& f : r.features) w.string(f);
    w.end_array();
  }
  const KeychainStatus& k = r.keychain;
  w.key("keychain");
  w.begin_object();
  string_member(w, "hardening", k.hardening);
  string_member(w, "origin", k.origin);
  string_member(w, "passphrase_presence", k.passphrase_presence);
  w.key("presence_slots");
  w.unsigned_integer(k.presence_slots);
  w.key("generation");
  w.unsigned_integer(k.generation);
  string_member(w, "rotation", k.rotation);
  w.key("legacy_pending");
  w.unsigned_integer(k.legacy_pending);
  w.end_object();
  w.end_object();
  return w.take();
}

std::string write_entry_fields_json(const EntryFieldsRecord& r) {
  JsonWriter w(JsonEscaping::kStandard);
  w.begin_object();
  w.key("schema_version");
  w.unsigned_integer(r.schema_version);
  string_member(w, "path", r.path);
  string_member(w, "version", format_hex_u64(r.version));
  w.key("field_count");
  w.unsigned_integer(r.field_count);
  w.key("fields");
  w.begin_array();
  for (const FieldDescriptor& f : r.fields) {
    w.begin_object();
    string_member(w, "name", f.name);
    string_member(w, "kind", f.kind);
    w.key("revealable");
    w.boolean(f.revealable);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace quillbox::json
