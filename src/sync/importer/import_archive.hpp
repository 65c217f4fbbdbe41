// What the archive importers (CXF, 1PUX) share: the size check of the source, the zip directory
// and one member's contents, with the import's error texts around the zip reader's.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "sync/archive/zip_reader.hpp"
#include "sync/importer/imported_entry.hpp"

namespace quillbox::sync {

struct ZipSource {
  std::span<const std::uint8_t> bytes;
  std::vector<ZipFile> files;
};

// "import source exceeds maximum size of {} bytes" at the limit or above; "open {kind} zip: {}"
// when the directory cannot be read.
Result<ZipSource, ImportError> open_import_zip(std::string_view data, std::string_view kind);

// The member's contents: "open {name}: {}" when it cannot be opened, "read {name}: {}" when
// reading fails, "zip entry exceeds maximum size of {} bytes" when it reaches the limit.
Result<SecretBytes, ImportError> read_import_zip_member(const ZipSource& source,
                                                        const ZipFile& file, std::string_view name);

}  // namespace quillbox::sync
