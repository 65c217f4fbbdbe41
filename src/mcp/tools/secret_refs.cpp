#include "mcp/tools/secret_refs.hpp"

#include <optional>

#include "mcp/runtime/store_adapter.hpp"
#include "mcp/tools/shaping.hpp"

namespace quillbox::mcp {
namespace {

struct Split {
  std::string path;
  std::string field;
  store::Entry entry;
};

// The reference read as "{entry}.{field}" when the entry before the last "." holds that field.
Result<std::optional<Split>, std::string> split_reference(StoreAdapter& adapter, CallStore& opened,
                                                          const ApprovedReadSet& approved,
                                                          std::string_view reference) {
  std::size_t dot = reference.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::optional<Split>();
  std::string path(reference.substr(0, dot));
  std::string field(reference.substr(dot + 1));
  auto entry = TRY(adapter.read_approved_entry_or_skip(opened, approved, path));
  if (!entry || !entry->data.contains(field)) return std::optional<Split>();
  return std::optional<Split>(Split{std::move(path), std::move(field), std::move(*entry)});
}

void render_into(const json::JsonValue& value, std::string& out) {
  if (value.is_null()) {
    out += "<nil>";
  } else if (value.is_bool()) {
    out += value.as_bool() ? "true" : "false";
  } else if (value.is_number()) {
    out += value.as_number().text();
  } else if (value.is_string()) {
    out += value.as_string();
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const json::JsonValue& item : value.as_array()) {
      if (!first) out += ' ';
      first = false;
      render_into(item, out);
    }
    out += ']';
  } else {
    out += "map[";
    bool first = true;
    for (const json::JsonMember* member : value.as_object().sorted()) {
      if (!first) out += ' ';
      first = false;
      out += member->key;
      out += ':';
      render_into(member->value, out);
    }
    out += ']';
  }
}

}  // namespace

SecretString render_go_value(const json::JsonValue& value) {
  std::string text;
  render_into(value, text);
  SecretString out{std::string_view(text)};
  std::fill(text.begin(), text.end(), '\0');
  return out;
}

Result<SecretString, std::string> select_secret_ref_field(std::string_view reference,
                                                          std::string_view entry_path,
                                                          const store::EntryData& data) {
  (void)entry_path;
  if (data.size() == 1) return render_go_value(data.begin()->second);
  std::vector<std::string> names;
  for (const auto& [name, value] : data) names.push_back(name);
  return unexpected(describe_fieldless_secret_ref(reference, names));
}

Result<std::string, std::string> secret_ref_entry_path(StoreAdapter& adapter, CallStore& opened,
                                                       const ApprovedReadSet& approved,
                                                       std::string_view reference) {
  auto split = TRY(split_reference(adapter, opened, approved, reference));
  if (split) return std::move(split->path);
  return std::string(reference);
}

Result<SecretString, std::string> resolve_secret_ref(StoreAdapter& adapter, CallStore& opened,
                                                     const ApprovedReadSet& approved,
                                                     std::string_view reference,
                                                     std::string_view expected) {
  constexpr std::string_view kChanged = "secret ref target changed during resolution";
  auto split = TRY(split_reference(adapter, opened, approved, reference));
  if (split) {
    if (split->path != expected) return unexpected(std::string(kChanged));
    if (split->field.empty())
      return select_secret_ref_field(reference, expected, split->entry.data);
    return render_go_value(*split->entry.data.find(split->field));
  }
  if (reference != expected) return unexpected(std::string(kChanged));
  auto entry = TRY(adapter.read_approved_entry_or_skip(opened, approved, reference));
  if (!entry) return unexpected("secret ref not found: " + std::string(reference));
  return select_secret_ref_field(reference, reference, entry->data);
}

}  // namespace quillbox::mcp
