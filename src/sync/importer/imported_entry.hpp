// What every importer hands the import command: the entries it read, in source order, or one
// error. The formats, the shared size limit of import sources, and the texts the command builds
// from source and importer failures live here too.
//
// Imported values are secrets from the moment they are read: the fields are an EntryData, which
// wipes every text it held when it lets it go.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/result.hpp"
#include "store/entries/entry.hpp"

namespace quillbox::sync {

// 100 MiB: the largest import source, checked by the command and again by the archive importers.
inline constexpr std::uint64_t kImportSourceLimit = 104857600;

struct ImportedEntry {
  // The proposed path, always UTF-8: source bytes outside valid UTF-8 read as one U+FFFD each.
  std::string path;
  // The source's path bytes, only when they were not valid UTF-8; the command then uses these.
  std::optional<std::string> raw_path;
  store::EntryData fields;
  // Source byte lengths of text fields whose bytes were not valid UTF-8: the field-length check
  // measures those instead of the converted text.
  std::map<std::string, std::uint64_t, std::less<>> raw_field_lengths;
  // A secret-type keyword the command records in the entry's secret metadata after writing it.
  std::optional<std::string> secret_type;
  // What of the item was not kept, and why ("totp: ..."); absent until the first one. The
  // command shows them with the entry's path, so they never quote a value.
  std::optional<std::vector<std::string>> notices;
  // Why nothing of the item could be imported; the command counts it as skipped under `path`,
  // which then names the item.
  std::optional<std::string> skipped;

  void add_notice(std::string notice);
};

enum class ImportFormat : std::uint8_t {
  kCxf,
  kCsv,
  kBitwarden,
  kOnePassword,
  kPass,
  kApple,
  kChrome,
  kFirefox,
};

// The name --format takes and "Import format: {}" prints: "cxf", "csv", "bitwarden",
// "1password", "pass", "apple", "chrome", "firefox".
std::string_view import_format_name(ImportFormat format);
// The variant's own name ("Cxf", "OnePassword"), as "unsupported import format: {}" shows a
// format the CSV importer cannot read.
std::string_view import_format_debug_name(ImportFormat format);
// Csv and the three browser profiles.
bool is_csv_format(ImportFormat format);

struct ImportError {
  enum class Kind : std::uint8_t {
    kUnsupportedFormat,  // "unsupported import format: {}"
    kTooLarge,           // "import exceeds {} bytes"
    kParse,              // "import parse failed: {}"
    kMessage,            // the text itself
    kIo,                 // "import I/O failed: {}"
  };
  Kind kind = Kind::kMessage;
  std::string message;      // the format name, or the parse or plain message
  std::uint64_t limit = 0;  // kTooLarge
  IoError io;               // kIo

  static ImportError unsupported_format(std::string name);
  static ImportError too_large(std::uint64_t limit);
  static ImportError parse(std::string text);
  static ImportError plain(std::string text);
  static ImportError from_io(IoError io);

  std::string text() const;
};

// The format of exactly that name (no trimming, no case folding); UnsupportedFormat carrying the
// text for any other, the empty text included.
Result<ImportFormat, ImportError> parse_import_format_name(std::string_view name);

// "open import source: open {path}: {error}"
std::string import_open_error(std::string_view path, const IoError& error);
// "stat import source: stat {path}: {error}"
std::string import_stat_error(std::string_view path, const IoError& error);
// The read failure's text by format: "parse import source: read csv header: read {}: {}" for
// the CSV formats, "parse import source: read import source: read {}: {}" for CXF and 1PUX,
// "parse import source: parse bitwarden export: read {}: {}" for Bitwarden.
std::string import_read_error(ImportFormat format, std::string_view path, const IoError& error);
// "parse import source: {}": the carried text for Parse and Message, the display text otherwise.
std::string wrap_import_parse_error(const ImportError& error);

}  // namespace quillbox::sync
