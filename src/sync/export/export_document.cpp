#include "sync/export/export_document.hpp"

#include <set>
#include <vector>

#include "json/writer.hpp"
#include "sync/archive/zip_writer.hpp"
#include "sync/csv.hpp"
#include "sync/cxf_export.hpp"

namespace quillbox::sync {
namespace {

void append(SecretString& out, std::string_view text) { out.append(text.data(), text.size()); }

SecretBytes to_bytes(const SecretString& text) { return SecretBytes(as_bytes(text.view())); }

// A JSON string literal with Go's escapes, through a scratch buffer that is wiped afterwards.
void append_go_string(SecretString& out, std::string_view text) {
  std::string literal;
  literal.reserve(text.size() + 16);
  json::append_json_string(literal, text, json::JsonEscaping::kGoHtmlSafe);
  append(out, literal);
  secure_wipe(literal.data(), literal.size());
}

void append_indent(SecretString& out, unsigned depth) {
  for (unsigned i = 0; i < depth; ++i) append(out, "  ");
}

// json.MarshalIndent's layout at the given depth: members in byte order of their keys, one per
// line, empty containers as "{}" and "[]", numbers as their text (rewritten afterwards).
void append_indented(SecretString& out, const json::JsonValue& value, unsigned depth) {
  switch (value.kind()) {
    case json::JsonKind::kNull:
      return append(out, "null");
    case json::JsonKind::kBool:
      return append(out, value.as_bool() ? "true" : "false");
    case json::JsonKind::kNumber:
      return append(out, value.as_number().text());
    case json::JsonKind::kString:
      return append_go_string(out, value.as_string());
    case json::JsonKind::kArray: {
      const json::JsonArray& items = value.as_array();
      if (items.empty()) return append(out, "[]");
      append(out, "[\n");
      for (std::size_t i = 0; i < items.size(); ++i) {
        append_indent(out, depth + 1);
        append_indented(out, items[i], depth + 1);
        append(out, i + 1 < items.size() ? ",\n" : "\n");
      }
      append_indent(out, depth);
      return append(out, "]");
    }
    case json::JsonKind::kObject: {
      std::vector<const json::JsonMember*> members = value.as_object().sorted();
      if (members.empty()) return append(out, "{}");
      append(out, "{\n");
      for (std::size_t i = 0; i < members.size(); ++i) {
        append_indent(out, depth + 1);
        append_go_string(out, members[i]->key);
        append(out, ": ");
        append_indented(out, members[i]->value, depth + 1);
        append(out, i + 1 < members.size() ? ",\n" : "\n");
      }
      append_indent(out, depth);
      return append(out, "}");
    }
  }
}

// One record of the array: {"data": {...}, "path": "..."} one level in.
void append_json_record(SecretString& out, const ExportEntry& entry) {
  append(out, "  {\n    \"data\": ");
  if (entry.data->empty()) {
    append(out, "{}");
  } else {
    append(out, "{\n");
    std::size_t i = 0;
    for (const auto& [name, value] : *entry.data) {
      append(out, "      ");
      append_go_string(out, name);
      append(out, ": ");
      append_indented(out, value, 3);
      append(out, ++i < entry.data->size() ? ",\n" : "\n");
    }
    append(out, "    }");
  }
  append(out, ",\n    \"path\": ");
  append_go_string(out, entry.path);
  append(out, "\n  }");
}

SecretBytes json_document(std::span<const ExportEntry> entries) {
  if (entries.empty()) return SecretBytes(as_bytes(std::string_view("[]")));
  SecretString text;
  append(text, "[\n");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) append(text, ",\n");
    append_json_record(text, entries[i]);
  }
  append(text, "\n]\n");
  return to_bytes(rewrite_export_json_numbers(text.view()));
}

// A text as it is; the TOTP seed as an otpauth URI, which the import reads back; any other
// value as its JSON text, which the import reads back as text, so the notice says so.
SecretString csv_cell(const ExportEntry& entry, std::string_view name, const json::JsonValue& value,
                      std::string& notices) {
  if (value.is_string()) {
    if (value.as_string().empty()) {
      notices += "export: entry " + std::string(entry.path) + ": field \"" + std::string(name) +
                 "\" is empty; CSV cannot tell it from a field the entry does not have\n";
    }
    return SecretString(std::string_view(value.as_string()));
  }
  if (name == "totp") {
    auto uri = totp_export_cell(value);
    if (uri) return std::move(*uri);
    notices +=
        "export: entry " + std::string(entry.path) + ": " + uri.error() + "; TOTP seed omitted\n";
    return {};
  }
  notices += "export: entry " + std::string(entry.path) + ": field \"" + std::string(name) +
             "\" is not text; CSV holds it as JSON text, which an import reads back as text\n";
  json::JsonWriter writer(json::JsonEscaping::kStandard);
  writer.value(value, json::MemberOrder::kSorted);
  return writer.take_secret();
}

SecretBytes generic_csv(std::span<const ExportEntry> entries, const CsvMapping& mapping,
                        std::string& notices) {
  std::set<std::string_view> columns;
  for (const ExportEntry& entry : entries) {
    for (const auto& [name, value] : *entry.data) {
      if (!is_attachment_field(name)) columns.insert(name);
    }
  }
  SecretString csv;
  std::vector<std::string_view> header = {"path"};
  for (std::string_view column : columns) {
    auto renamed = mapping.find(column);
    header.push_back(renamed != mapping.end() ? std::string_view(renamed->second) : column);
  }
  write_go_csv_record(csv, header);
  std::vector<SecretString> values;
  std::vector<std::string_view> cells;
  for (const ExportEntry& entry : entries) {
    values.clear();
    values.reserve(columns.size());  // the cells point into these
    cells.assign({entry.path});
    for (std::string_view column : columns) {
      const json::JsonValue* value = entry.data->find(column);
      if (column == "__path__") {
        cells.push_back(entry.path);
      } else if (value != nullptr) {
        cells.push_back(values.emplace_back(csv_cell(entry, column, *value, notices)).view());
      } else {
        cells.push_back({});
      }
    }
    write_go_csv_record(csv, cells);
    bool has_attachment = false;
    for (const auto& field : *entry.data) has_attachment |= is_attachment_field(field.first);
    if (has_attachment) {
      notices += "attachment data omitted for entry " + std::string(entry.path) +
                 "; use --format json for a lossless export\n";
    }
  }
  return to_bytes(csv);
}

Result<SecretBytes, ExportError> cxf_document(std::span<const ExportEntry> entries,
                                              std::string& notices) {
  json::JsonArray items;
  for (std::size_t m = 0; m < entries.size(); ++m) {
    CxfExportItem item = write_cxf_export(entries[m].path, *entries[m].data, m);
    for (const std::string& notice : item.notices) notices += notice + "\n";
    if (item.item) items.push_back(std::move(*item.item));
  }
  json::JsonObject account;
  account.append_unchecked("collections", json::JsonArray{});
  account.append_unchecked("email", "");
  account.append_unchecked("id", "orvanel-vault");
  account.append_unchecked("items", std::move(items));
  account.append_unchecked("username", "");
  json::JsonObject version;
  version.append_unchecked("major", json::JsonNumber::from_text("1"));
  version.append_unchecked("minor", json::JsonNumber::from_text("0"));
  json::JsonObject document;
  document.append_unchecked("accounts", json::JsonArray{json::JsonValue(std::move(account))});
  document.append_unchecked("version", std::move(version));

  json::JsonWriter writer(json::JsonEscaping::kStandard);
  writer.value(json::JsonValue(std::move(document)), json::MemberOrder::kSorted);
  std::string text = writer.take();
  ZipWriter zip;
  Result<void, ExportError> written;
  if (auto added = zip.add({.name = "cxf.json"}, as_bytes(text)); !added) {
    written = unexpected(ExportError{ExportError::Kind::kZip, added.error().text});
  }
  secure_wipe(text.data(), text.size());
  return finish_export_zip(zip, std::move(written));
}

}  // namespace

std::optional<ExportFormat> parse_export_format(std::string_view name) {
  constexpr std::pair<std::string_view, ExportFormat> kNames[] = {
      {"csv", ExportFormat::kCsv},         {"json", ExportFormat::kJson},
      {"apple", ExportFormat::kApple},     {"chrome", ExportFormat::kChrome},
      {"firefox", ExportFormat::kFirefox}, {"cxf", ExportFormat::kCxf},
  };
  for (const auto& [text, format] : kNames) {
    if (name == text) return format;
  }
  return std::nullopt;
}

bool is_attachment_field(std::string_view name) {
  return (name.size() >= 9 && name.starts_with("file_b64_")) || name == "chunk_count" ||
         name == "chunk_size";
}

Result<ExportDocument, ExportError> export_entries_document(ExportFormat format,
                                                            std::span<const ExportEntry> entries,
                                                            const CsvMapping& mapping) {
  ExportDocument document;
  switch (format) {
    case ExportFormat::kCsv:
      document.bytes = generic_csv(entries, mapping, document.notices);
      break;
    case ExportFormat::kJson:
      document.bytes = json_document(entries);
      break;
    case ExportFormat::kApple:
    case ExportFormat::kChrome:
    case ExportFormat::kFirefox: {
      SecretString csv;
      auto profile = static_cast<CsvExportProfile>(static_cast<std::uint8_t>(format) - 2);
      TRY(write_export_csv(csv, entries, profile, document.notices));
      document.bytes = to_bytes(csv);
      break;
    }
    case ExportFormat::kCxf:
      document.bytes = TRY(cxf_document(entries, document.notices));
      break;
  }
  return document;
}

}  // namespace quillbox::sync
