#include "sync/importer/csv_import.hpp"

#include <set>

#include "base/go_quote.hpp"
#include "base/secret.hpp"
#include "base/unicode_space.hpp"
#include "sync/csv.hpp"
#include "sync/importer/import_helpers.hpp"
#include "sync/importer/totp.hpp"

namespace quillbox::sync {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

CsvMapping mapping_of(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  CsvMapping mapping;
  for (const auto& [field, column] : pairs) mapping.emplace(field, column);
  return mapping;
}

// Column key -> index: each header cell by its trimmed bytes and by its lower-cased text.
using HeaderIndex = std::map<std::string, std::size_t, std::less<>>;

HeaderIndex build_header_index(const CsvRecord& header) {
  HeaderIndex index;
  for (std::size_t i = 0; i < header.size(); ++i) {
    std::string_view trimmed = trim_space_bytes(header[i]);
    if (trimmed.empty()) continue;
    index[std::string(trimmed)] = i;
    index[go_to_lower(bytes_to_text_lossy(trimmed))] = i;
  }
  return index;
}

std::optional<std::size_t> find_column(const HeaderIndex& index, std::string_view column) {
  if (auto it = index.find(column); it != index.end()) return it->second;
  if (auto it = index.find(go_to_lower(column)); it != index.end()) return it->second;
  return std::nullopt;
}

bool is_blank_row(const CsvRecord& row) {
  for (std::size_t i = 0; i < row.size(); ++i)
    if (!trim_space_bytes(row[i]).empty()) return false;
  return true;
}

// The host of a browser export's URL cell, as the entry path of a row without a name.
std::string host_path(std::string_view url) {
  std::string_view rest = trim_unicode_space(url);
  if (std::size_t scheme = rest.find("://"); scheme != std::string_view::npos)
    rest.remove_prefix(scheme + 3);
  if (std::size_t at = rest.find('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  std::size_t close = rest.find(']');
  if (!rest.empty() && rest[0] == '[' && close != std::string_view::npos) {
    rest = rest.substr(0, close + 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  return sanitize_import_path_bytes(sanitize_import_path(go_to_lower(rest)));
}

// A field value copied into the entry in place, so that no stray copy of it is left behind.
struct WipedText {
  std::string text;
  explicit WipedText(std::string value) : text(std::move(value)) {}
  ~WipedText() { secure_wipe(text.data(), text.capacity()); }
};

// names: the header's cells, trimmed.
ImportedEntry convert_row(ImportFormat format, const CsvRecord& row,
                          const std::vector<std::string>& names, const HeaderIndex& index,
                          const CsvMapping& mapping) {
  ImportedEntry entry;
  std::string path;
  std::vector<bool> used(names.size(), false);
  for (const auto& [field, column] : mapping) {
    std::optional<std::size_t> at = find_column(index, column);
    if (at && *at < used.size()) used[*at] = true;
    if (!at || *at >= row.size()) continue;
    std::string_view cell = row[*at];
    if (field == "otp" || field == "totp" || field == "totp.secret") {
      WipedText text(bytes_to_text_lossy(cell));
      if (!text.text.empty()) add_imported_totp(entry, text.text);
    } else if (field == "path") {
      // A vault path, as the export wrote it: only the blanks and slashes around it go.
      std::string_view trimmed = trim_space_bytes(cell);
      while (trimmed.starts_with('/')) trimmed.remove_prefix(1);
      while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
      if (path.empty()) path = std::string(trimmed);
    } else if (field == "title") {
      if (path.empty() && !cell.empty()) path = sanitize_import_path_bytes(cell);
    } else if (!cell.empty() || format != ImportFormat::kCsv) {
      // A generic file cannot tell an empty cell from a field the entry did not have.
      set_imported_field_bytes(entry, field, cell);
    }
  }
  // A generic file keeps every other column that has a value, under the column's name.
  for (std::size_t i = 0; format == ImportFormat::kCsv && i < row.size() && i < names.size(); ++i) {
    if (used[i] || names[i].empty() || row[i].empty() || entry.fields.contains(names[i])) continue;
    set_imported_field_bytes(entry, names[i], row[i]);
  }
  if (path.empty() && (format == ImportFormat::kChrome || format == ImportFormat::kFirefox)) {
    if (auto url = find_column(index, "url")) {
      std::string_view cell = *url < row.size() ? row[*url] : std::string_view{};
      path = host_path(bytes_to_text_lossy(cell));
    }
  }
  set_imported_path_bytes(entry, path);
  return entry;
}

// Browser exports name many rows after one host: later ones become "host-2", "host-3", ...
void make_unique(std::string& path, std::set<std::string, std::less<>>& used) {
  if (path.empty()) return;
  std::string candidate = path;
  for (std::uint64_t n = 2; used.count(candidate) != 0; ++n)
    candidate = path + "-" + std::to_string(n);
  used.insert(candidate);
  path = std::move(candidate);
}

// The input without the CR of each CR LF and without a final CR; other CRs are data.
SecretString normalize_line_ends(std::string_view input) {
  SecretString out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r' && (i + 1 == input.size() || input[i + 1] == '\n')) continue;
    out.push_back(input[i]);
  }
  return out;
}

ImportError read_error(bool header, const GoCsvParseError& error, bool as_parse) {
  std::string text = std::string("read csv ") + (header ? "header" : "row") + ": " + error.text();
  return as_parse ? ImportError::parse(std::move(text)) : ImportError::plain(std::move(text));
}

}  // namespace

Result<CsvMapping, std::string> parse_csv_mapping(std::string_view text) {
  CsvMapping mapping;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string_view piece = trim_unicode_space(text.substr(start, comma - start));
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos)
      return unexpected("invalid mapping pair: " + quote_go_string(piece));
    std::string_view field = trim_unicode_space(piece.substr(0, eq));
    std::string_view column = trim_unicode_space(piece.substr(eq + 1));
    if (field.empty() || column.empty())
      return unexpected("empty field or column in mapping: " + quote_go_string(piece));
    mapping[std::string(field)] = std::string(column);
  }
  return mapping;
}

CsvMapping default_csv_mapping(ImportFormat format, const std::optional<CsvMapping>& mapping) {
  if (mapping) return *mapping;
  switch (format) {
    case ImportFormat::kApple:
      return mapping_of({{"title", "Title"},
                         {"username", "Username"},
                         {"password", "Password"},
                         {"url", "URL"},
                         {"notes", "Notes"},
                         {"otp", "OTPAuth"}});
    case ImportFormat::kChrome:
      return mapping_of({{"title", "name"},
                         {"username", "username"},
                         {"password", "password"},
                         {"url", "url"},
                         {"notes", "note"}});
    case ImportFormat::kFirefox:
      return mapping_of({{"username", "username"}, {"password", "password"}, {"url", "url"}});
    default:
      return mapping_of({{"path", "path"},
                         {"title", "title"},
                         {"username", "username"},
                         {"password", "password"},
                         {"url", "url"},
                         {"notes", "notes"},
                         {"otp", "otp"},
                         {"totp", "totp"}});
  }
}

std::optional<std::vector<std::string>> read_csv_header_record(std::string_view input) {
  GoCsvReader reader(input);
  CsvRecord record;
  auto read = reader.read(record);
  if (!read || !*read) return std::nullopt;
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < record.size(); ++i) cells.push_back(bytes_to_text_lossy(record[i]));
  return cells;
}

ImportFormat detect_csv_header_profile(const std::vector<std::string>& header) {
  std::set<std::string, std::less<>> names;
  for (const std::string& cell : header) names.insert(go_to_lower(trim_unicode_space(cell)));
  auto has_all = [&](std::initializer_list<std::string_view> required) {
    for (std::string_view name : required)
      if (names.count(name) == 0) return false;
    return true;
  };
  if (has_all({"title", "url", "username", "password", "otpauth"})) return ImportFormat::kApple;
  if (has_all({"name", "url", "username", "password", "note"})) return ImportFormat::kChrome;
  if (has_all({"url", "username", "password", "httprealm"})) return ImportFormat::kFirefox;
  return ImportFormat::kCsv;
}

Result<std::vector<ImportedEntry>, ImportError> parse_csv_import(
    ImportFormat format, std::string_view input, const std::optional<CsvMapping>& mapping) {
  if (!is_csv_format(format))
    return unexpected(
        ImportError::unsupported_format(std::string(import_format_debug_name(format))));

  // Go's reader judges the whole input first, so a malformed row fails before any entry exists.
  CsvRecord record;
  {
    GoCsvReader checker(input);
    for (bool header = true;; header = false) {
      auto read = checker.read(record);
      if (!read) return unexpected(read_error(header, read.error(), false));
      if (!*read) break;
    }
  }

  const CsvMapping effective = default_csv_mapping(format, mapping);
  SecretString normalized = normalize_line_ends(input);
  std::string_view text = normalized.view();
  const bool bom = text.substr(0, kBom.size()) == kBom;
  if (bom) text.remove_prefix(kBom.size());

  std::vector<ImportedEntry> entries;
  GoCsvReader reader(text);
  auto header_read = reader.read(record);
  if (!header_read) return unexpected(read_error(true, header_read.error(), true));
  if (!*header_read) return entries;
  // The mark belongs to the first column name, as Go's reader gives it.
  if (bom) record.prepend_to_first(kBom);
  const HeaderIndex index = build_header_index(record);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < record.size(); ++i)
    names.push_back(bytes_to_text_lossy(trim_space_bytes(record[i])));

  const bool dedup = format != ImportFormat::kCsv;
  std::set<std::string, std::less<>> used;
  while (true) {
    auto read = reader.read(record);
    if (!read) return unexpected(read_error(false, read.error(), true));
    if (!*read) break;
    if (is_blank_row(record)) continue;
    ImportedEntry entry = convert_row(format, record, names, index, effective);
    if (dedup) {
      std::string path = entry.raw_path ? *entry.raw_path : entry.path;
      make_unique(path, used);
      set_imported_path_bytes(entry, path);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace quillbox::sync
