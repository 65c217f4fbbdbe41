// What a loose credential file is, and what its review entry should hold: content sniffing by
// the bytes alone (never the name), field suggestions with confidences, and the one-component
// entry name made from a file name. Pure functions: no file system, no clock, no failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secret.hpp"

namespace quillbox::sync {

// The nine source types; the numbers are fixed.
enum class IntakeSourceType : std::uint8_t {
  kText = 0,
  kEnv = 1,
  kJson = 2,
  kCertificate = 3,
  kKey = 4,
  kImage = 5,
  kPdf = 6,
  kArchive = 7,
  kOther = 8,
};

// "text", "env", "json", "certificate", "key", "image", "pdf", "archive" or "other".
std::string_view source_type_name(IntakeSourceType type);

// One suggestion for the review entry of a source. The value is the secret itself: it goes into
// the quarantined entry and never into any output.
struct IntakeSuggestion {
  std::string path;   // the entry name suggested, the same for every suggestion of a source
  std::string field;  // a field name, or "attachment"
  std::optional<SecretString> value;
  std::optional<std::string> warning;
  double confidence = 0.0;
  bool attachment = false;

  IntakeSuggestion clone() const;
};

// Magic numbers first (PNG, JPEG, PDF, zip), then PEM, JSON (a bounded-depth parse, so deeply
// nested input is simply not JSON), KEY=VALUE lines, printable text, else other.
IntakeSourceType sniff_source_type(std::string_view bytes);

// The suggestions for a source; never empty: a source that suggests no field, and every
// certificate, key, image, pdf, archive and other source, gets the single attachment suggestion.
std::vector<IntakeSuggestion> map_intake_fields(std::string_view bytes, IntakeSourceType type,
                                                std::string_view source_name);

// A safe one-component entry name from a file name: the last component without its extension,
// separators, colons and blanks as "_", no "..", no leading or trailing "_" or "."; never empty
// ("entry" when nothing is left).
std::string intake_entry_name(std::string_view name);

// The field and confidence of a machine key (.env and JSON sources): the key trimmed and
// lower-cased, matched exactly. No row: an empty field and 0.6.
std::pair<std::string, double> intake_field_for_key(std::string_view key);

// Path helpers shared by staging: the last component of a path as a path library names it
// (nothing for "", "/", ".." or a path ending in ".."), and its extension (after the last "." that
// is not the first character).
std::optional<std::string_view> path_file_name(std::string_view path);
std::optional<std::string_view> path_extension(std::string_view path);

// The source name of a path: its last component when that is valid UTF-8, else "entry".
std::string intake_source_name(std::string_view path);

}  // namespace quillbox::sync
