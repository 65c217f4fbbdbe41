// What the export command writes, as the earlier tool wrote it: the CSV of the three password
// manager profiles (Go's encoding/csv through sync/csv.hpp, TOTP seeds as otpauth URIs, a
// notice for everything a profile cannot hold), field values as Go's fmt prints a decoded JSON
// value, the export JSON with its numbers as Go's encoding/json writes them, the finishing of the
// CXF zip, and the export's error texts.
//
// Values are secrets: cells, value texts and documents are wiped buffers. Notices name entries
// and fields, never values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "json/value.hpp"
#include "store/entries/entry.hpp"
#include "sync/archive/zip_writer.hpp"

namespace quillbox::sync {

struct ExportError {
  enum class Kind : std::uint8_t { kZip, kIo, kCsv, kJson };
  Kind kind = Kind::kIo;
  std::string cause;
};

// "export zip failed: {}", "export I/O failed: {}", "export CSV failed: {}", "export JSON
// failed: {}".
std::string fmt_export_error(const ExportError& error);

// One entry to export: its path and its fields (in byte order of their names).
struct ExportEntry {
  std::string_view path;
  const store::EntryData* data = nullptr;
};

enum class CsvExportProfile : std::uint8_t { kApple = 0, kChrome = 1, kFirefox = 2 };

// "apple", "chrome", "firefox".
std::string_view csv_profile_name(CsvExportProfile profile);
// The header record of the profile.
std::span<const std::string_view> csv_profile_columns(CsvExportProfile profile);

struct CsvProfileRow {
  std::vector<SecretString> cells;   // in column order
  std::vector<std::string> notices;  // "export: entry ...", in order
};

// The entry's cells in the profile's columns, and a notice for each field the profile loses.
CsvProfileRow export_csv_profile_fields(const ExportEntry& entry, CsvExportProfile profile);

// The header and one record per entry into csv, each entry's notices (each with a line feed)
// into notices. No entries write nothing, not even the header.
Result<void, ExportError> write_export_csv(SecretString& csv, std::span<const ExportEntry> entries,
                                           CsvExportProfile profile, std::string& notices);

// The "totp" field as one cell: an otpauth URI copied as it is, a bare seed as it is, a seed
// object as an otpauth URI labelled with its own issuer and account_name; the reason when the
// field holds no seed.
Result<SecretString, std::string> totp_export_cell(const json::JsonValue& totp);

// A string as it is, true and false, a number as Go's %v prints a float64; nothing for null,
// arrays and objects.
std::optional<SecretString> export_scalar_text(const json::JsonValue& value);

// Go's %v of a value decoded from JSON: "<nil>", "[a b]", "map[k:v]" (keys in byte order).
SecretString format_export_value(const json::JsonValue& value);

// The serialised export document with every number outside strings written as Go's
// encoding/json writes a float64 (3.0 as 3, 0.0000001 as 1e-7, 1e21 as 1e+21).
SecretString rewrite_export_json_numbers(std::string_view json_text);

// A float64 in its shortest round-trip digits: positional when the decimal exponent of the
// first digit lies in [lowest_plain, first_scientific), otherwise as d.ddde+XX with the
// exponent padded to two digits when asked ("1e+06") or not ("1e-7"). "-0" for negative zero.
// Go's %v is (-4, 6, padded); its encoding/json is (-6, 21, unpadded).
std::string format_export_float(double value, int lowest_plain, int first_scientific,
                                bool padded_exponent);

// RFC 3986 unreserved bytes (letters, digits, "-", ".", "_", "~") as they are, every other byte
// as "%" and two upper-case hexadecimal digits.
std::string percent_escape_unreserved(std::string_view text);

// Finishes the CXF zip. When writing it already failed, the writer is still finished, its own
// failure dropped, and the first failure returned.
Result<SecretBytes, ExportError> finish_export_zip(ZipWriter& zip,
                                                   Result<void, ExportError> written);

}  // namespace quillbox::sync
