// One vault entry as one item of a CXF (credential exchange) document, for the export's CXF
// archive. It mirrors the CXF import: the fields the import writes travel back as the same
// credential kinds, every other field in a custom-fields credential; attachment data is left
// out with a notice, and an entry that keeps no credential is left out of the document. Pure:
// reads only its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "store/entries/entry.hpp"

namespace quillbox::sync {

struct CxfExportItem {
  // {"credentials", "id", "scope"?, "tags"?, "title"}, members in name order; nothing when the
  // entry is left out.
  std::optional<json::JsonValue> item;
  // "export: ..." texts for the caller to print, in the order they arose.
  std::vector<std::string> notices;
};

// position is the entry's place in the export (from 0): its item's id is "quillbox-{position}".
CxfExportItem write_cxf_export(std::string_view path, const store::EntryData& fields,
                               std::uint64_t position);

}  // namespace quillbox::sync
