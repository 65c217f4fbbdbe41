#include "cli/commands/entry_fields.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/field_kind.hpp"
#include "core/totp.hpp"
#include "json/writer.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kMasked = "***";

// An integer that fits 32 bits, a fractional number truncated toward zero; nothing otherwise.
std::optional<std::int32_t> int32_member(const json::JsonObject& object, std::string_view name) {
  const json::JsonValue* value = object.find(name);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const std::string& text = value->as_number().text();
  if (value->as_number().is_integer()) {
    std::int64_t parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (parsed < std::numeric_limits<std::int32_t>::min() ||
        parsed > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(parsed);
  }
  double parsed = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(parsed)) return std::nullopt;
  double truncated = std::trunc(parsed);
  if (truncated < std::numeric_limits<std::int32_t>::min() ||
      truncated > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(truncated);
}

store::Entry masked_entry(const store::EntryView& view) {
  store::Entry entry;
  entry.path = view.path;
  // The times are not secret: the masked view shows the modified time the full view shows.
  entry.meta.created = view.created;
  entry.meta.updated = view.updated;
  for (const store::EntryViewField& field : view.fields) {
    entry.data.set(field.name, field.totp ? core::totp_params_to_json(*field.totp)
                                          : json::JsonValue(std::string(kMasked)));
  }
  return entry;
}

}  // namespace

EntryLookupError entry_lookup_error(const store::StoreError& error, std::string_view name) {
  switch (error.kind) {
    case store::StoreErrorKind::kEntryNotFound:
      return EntryNotFound{std::string(name)};
    case store::StoreErrorKind::kInvalidEntryPath:
      return InvalidEntryPath{std::string(name)};
    default:
      break;
  }
  if (store::exhausts_budget(error)) return LookupMessage{error.display()};
  return LookupMessage{"cannot read entry: " + error.display()};
}

Result<EntrySelection, EntryLookupError> read_entry_field_value(
    store::UnlockedVault& vault, std::span<const store::ApprovedEntry> approved,
    std::string_view name, std::optional<std::string_view> field) {
  auto read = vault.read_entry_from_approved_set_by_name(approved, name);
  if (!read) return unexpected(entry_lookup_error(read.error(), name));
  store::Entry& entry = read->entry;
  if (!field) return WholeEntry{std::string(name), std::move(entry)};
  const json::JsonValue* value = entry.data.find(*field);
  if (value == nullptr) return unexpected(EntryNotFound{std::string(name)});
  SingleField selection{std::string(name), std::string(*field), {}};
  selection.holder.set(std::string(*field), *value);
  return selection;
}

Result<EntrySelection, EntryLookupError> read_entry_field_metadata(
    store::UnlockedVault& vault, std::string_view name, std::optional<std::string_view> field) {
  auto view = vault.load_entry_view_counted(name);
  if (!view) return unexpected(entry_lookup_error(view.error(), name));
  if (field) {
    bool listed = false;
    for (const store::EntryViewField& f : view->fields) listed = listed || f.name == *field;
    if (!listed) return unexpected(EntryNotFound{std::string(name)});
    SingleField selection{std::string(name), std::string(*field), {}};
    selection.holder.set(std::string(*field), json::JsonValue(std::string(kMasked)));
    return selection;
  }
  return WholeEntry{std::string(name), masked_entry(*view)};
}

Result<std::optional<store::Entry>, std::string> read_entry_optional(store::UnlockedVault& vault,
                                                                     std::string_view name) {
  auto entry = vault.load_entry_counted(name);
  if (entry) return std::optional<store::Entry>(std::move(*entry));
  EntryLookupError error = entry_lookup_error(entry.error(), name);
  if (auto* message = std::get_if<LookupMessage>(&error))
    return unexpected(std::move(message->text));
  return std::optional<store::Entry>();
}

SecretString render_json_value_text(const json::JsonValue& value) {
  if (value.is_string()) return SecretString(std::string_view(value.as_string()));
  json::JsonWriter writer(json::JsonEscaping::kStandard);
  writer.value(value, json::MemberOrder::kSorted);
  std::string text = writer.take();
  SecretString out{std::string_view(text)};
  secure_wipe(text.data(), text.size());
  return out;
}

store::EntryData collect_display_fields(const store::Entry& entry) {
  store::EntryData fields;
  for (const auto& [name, value] : entry.data) {
    std::optional<core::TotpParams> params = core::totp_params_from_json(value);
    fields.set(name, params ? core::totp_params_to_json(*params) : value);
  }
  return fields;
}

Result<std::optional<EntryTotpCode>, std::string> compute_entry_totp_code(
    const store::EntryData& data, std::int64_t now, bool reveal) {
  const json::JsonValue* totp = data.find("totp");
  if (!reveal || totp == nullptr || !totp->is_object()) return std::optional<EntryTotpCode>();
  const json::JsonObject& object = totp->as_object();
  const json::JsonValue* secret = object.find("secret");
  if (secret == nullptr || !secret->is_string() || secret->as_string().empty()) {
    return std::optional<EntryTotpCode>();
  }
  std::string algorithm = "SHA1";
  const json::JsonValue* given = object.find("algorithm");
  if (given != nullptr && given->is_string() && !given->as_string().empty()) {
    algorithm = given->as_string();
  }
  std::int32_t digits = int32_member(object, "digits").value_or(6);
  std::int32_t period = int32_member(object, "period").value_or(30);
  core::TotpCode code = TRY(core::totp_code(secret->as_string(), algorithm, digits, period, now));
  std::int64_t remaining = code.period - (now % code.period + code.period) % code.period;
  return std::optional<EntryTotpCode>(EntryTotpCode{std::move(code.code), code.period, remaining});
}

}  // namespace quillbox::cli
