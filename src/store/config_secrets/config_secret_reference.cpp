#include "store/config_secrets/config_secret_reference.hpp"

#include <utility>

#include "core/secret_ref.hpp"
#include "json/writer.hpp"
#include "store/vault/unlocked_vault.hpp"

namespace quillbox::store {

namespace {

ConfigReferenceResolution unresolved(std::string detail) {
  ConfigReferenceResolution out;
  out.kind = ConfigReferenceResolution::Kind::kUnresolved;
  out.message = "config_reference_unresolved: " + std::move(detail);
  return out;
}

}  // namespace

ConfigReferenceResolution resolve_config_secret_reference(
    std::string_view reference, const Result<UnlockedVault*, std::string>& vault,
    std::span<const ApprovedEntry> approved) {
  auto parsed = core::parse_secret_ref(reference);
  if (!parsed) return unresolved(parsed.error().message());
  if (!vault) return unresolved("cannot open the vault: " + vault.error());
  if (*vault == nullptr) {
    ConfigReferenceResolution locked;
    locked.kind = ConfigReferenceResolution::Kind::kLocked;
    locked.message = std::string(kConfigVaultLockedText);
    return locked;
  }
  auto entry = (*vault)->read_entry_from_approved_set_by_name(approved, parsed->path);
  if (!entry) return unresolved(parsed->path + ": " + entry.error().display());
  const json::JsonValue* field = entry->entry.data.find(parsed->field);
  ConfigReferenceResolution out;
  if (field != nullptr && field->kind() == json::JsonKind::kString) {
    out.value = SecretString(std::string_view(field->as_string()));
  } else if (field != nullptr) {
    json::JsonWriter writer(json::JsonEscaping::kStandard);
    writer.value(*field, json::MemberOrder::kAsStored);
    out.value = writer.take_secret();
  }
  if (out.value.empty()) return unresolved(parsed->path + " has no field " + parsed->field);
  out.kind = ConfigReferenceResolution::Kind::kValue;
  return out;
}

}  // namespace quillbox::store
