// The export document: every exported entry, decrypted, in one of six formats, built in memory
// together with the notices of what a format cannot carry. The generic CSV and the JSON array are
// built here; the three password-manager profiles and the CXF items come from export_writers.hpp
// and cxf_export.hpp, the CXF document is wrapped in a one-member zip.
//
// The document holds every secret of the vault: it is a wiped buffer, and so is every copy of a
// value made on the way. Notices name entries and fields, never values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "sync/export/export_writers.hpp"
#include "sync/importer/csv_import.hpp"

namespace quillbox::sync {

enum class ExportFormat : std::uint8_t {
  kCsv = 0,
  kJson = 1,
  kApple = 2,
  kChrome = 3,
  kFirefox = 4,
  kCxf = 5,
};

// "csv", "json", "apple", "chrome", "firefox", "cxf", compared exactly.
std::optional<ExportFormat> parse_export_format(std::string_view name);

// Names of fields that carry an attached file's data: "file_b64_..." (at least 9 bytes),
// "chunk_count" and "chunk_size".
bool is_attachment_field(std::string_view name);

struct ExportDocument {
  SecretBytes bytes;
  std::string notices;  // one line each, each ending in "\n"
};

// The entries sorted by path. The mapping renames the columns of the generic CSV only.
Result<ExportDocument, ExportError> export_entries_document(ExportFormat format,
                                                            std::span<const ExportEntry> entries,
                                                            const CsvMapping& mapping);

}  // namespace quillbox::sync
