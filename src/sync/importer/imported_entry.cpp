#include "sync/importer/imported_entry.hpp"

#include <array>

#include "sync/importer/import_helpers.hpp"

namespace quillbox::sync {
namespace {

struct FormatNames {
  ImportFormat format;
  std::string_view name;
  std::string_view debug_name;
};

constexpr std::array<FormatNames, 8> kFormats = {{
    {ImportFormat::kCxf, "cxf", "Cxf"},
    {ImportFormat::kCsv, "csv", "Csv"},
    {ImportFormat::kBitwarden, "bitwarden", "Bitwarden"},
    {ImportFormat::kOnePassword, "1password", "OnePassword"},
    {ImportFormat::kPass, "pass", "Pass"},
    {ImportFormat::kApple, "apple", "Apple"},
    {ImportFormat::kChrome, "chrome", "Chrome"},
    {ImportFormat::kFirefox, "firefox", "Firefox"},
}};

std::string source_error(std::string_view op, std::string_view path, const IoError& error) {
  return std::string(op) + " " + bytes_to_text_lossy(path) + ": " + go_style_io_error_text(error);
}

}  // namespace

void ImportedEntry::add_notice(std::string notice) {
  if (!notices) notices.emplace();
  notices->push_back(std::move(notice));
}

std::string_view import_format_name(ImportFormat format) {
  return kFormats[static_cast<std::size_t>(format)].name;
}

std::string_view import_format_debug_name(ImportFormat format) {
  return kFormats[static_cast<std::size_t>(format)].debug_name;
}

bool is_csv_format(ImportFormat format) {
  return format == ImportFormat::kCsv || format == ImportFormat::kApple ||
         format == ImportFormat::kChrome || format == ImportFormat::kFirefox;
}

ImportError ImportError::unsupported_format(std::string name) {
  return {Kind::kUnsupportedFormat, std::move(name), 0, {}};
}
ImportError ImportError::too_large(std::uint64_t limit) { return {Kind::kTooLarge, {}, limit, {}}; }
ImportError ImportError::parse(std::string text) { return {Kind::kParse, std::move(text), 0, {}}; }
ImportError ImportError::plain(std::string text) {
  return {Kind::kMessage, std::move(text), 0, {}};
}
ImportError ImportError::from_io(IoError io) { return {Kind::kIo, {}, 0, std::move(io)}; }

std::string ImportError::text() const {
  switch (kind) {
    case Kind::kUnsupportedFormat:
      return "unsupported import format: " + message;
    case Kind::kTooLarge:
      return "import exceeds " + std::to_string(limit) + " bytes";
    case Kind::kParse:
      return "import parse failed: " + message;
    case Kind::kMessage:
      return message;
    case Kind::kIo:
      return "import I/O failed: " + io.text();
  }
  return message;
}

Result<ImportFormat, ImportError> parse_import_format_name(std::string_view name) {
  for (const FormatNames& f : kFormats)
    if (f.name == name) return f.format;
  return unexpected(ImportError::unsupported_format(std::string(name)));
}

std::string import_open_error(std::string_view path, const IoError& error) {
  return "open import source: " + source_error("open", path, error);
}

std::string import_stat_error(std::string_view path, const IoError& error) {
  return "stat import source: " + source_error("stat", path, error);
}

std::string import_read_error(ImportFormat format, std::string_view path, const IoError& error) {
  std::string_view step = "read import source";
  if (is_csv_format(format)) step = "read csv header";
  if (format == ImportFormat::kBitwarden) step = "parse bitwarden export";
  return "parse import source: " + std::string(step) + ": " + source_error("read", path, error);
}

std::string wrap_import_parse_error(const ImportError& error) {
  bool carried =
      error.kind == ImportError::Kind::kParse || error.kind == ImportError::Kind::kMessage;
  return "parse import source: " + (carried ? error.message : error.text());
}

}  // namespace quillbox::sync
