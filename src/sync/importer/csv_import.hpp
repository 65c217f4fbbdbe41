// CSV exports of other password managers: a generic CSV file read through a column mapping, and
// the Apple Passwords, Chrome and Firefox exports, each with a fixed mapping and recognised by
// its header row. Pure computation on bytes in memory.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sync/importer/imported_entry.hpp"

namespace quillbox::sync {

// Entry field name -> CSV column name, ordered by field name. The field "path" names the entry
// path as it is, "title" a name made into one; "otp", "totp" and "totp.secret" a TOTP text stored
// as "totp"; every other field is stored under its own name. A generic file keeps each column
// the mapping does not name, when its cell is not empty, as a field named by its header.
using CsvMapping = std::map<std::string, std::string, std::less<>>;

// "field=column" pairs separated by ","; blank pieces are skipped, a later pair for a field
// wins. Errors: "invalid mapping pair: {q}", "empty field or column in mapping: {q}".
Result<CsvMapping, std::string> parse_csv_mapping(std::string_view text);

// The given mapping, else the format's default.
CsvMapping default_csv_mapping(ImportFormat format, const std::optional<CsvMapping>& mapping);

// The input's first record by Go's CSV rules, each cell as text; nothing at the end of input or
// on a parse error.
std::optional<std::vector<std::string>> read_csv_header_record(std::string_view input);

// Apple, Chrome or Firefox when the header holds all of that profile's column names (trimmed,
// lower-cased), tried in that order; Csv otherwise.
ImportFormat detect_csv_header_profile(const std::vector<std::string>& header);

// One entry per row that is not blank, in row order. Malformed CSV fails the whole import with
// "read csv header: {}" or "read csv row: {}"; a format outside the CSV family is
// UnsupportedFormat naming the variant. Invalid UTF-8 never fails: the entries carry raw_path and
// raw_field_lengths instead.
Result<std::vector<ImportedEntry>, ImportError> parse_csv_import(
    ImportFormat format, std::string_view input, const std::optional<CsvMapping>& mapping);

}  // namespace quillbox::sync
