// The archive importers on arbitrary bytes: the CXF document alone, the CXF archive and the 1PUX
// archive. No crash, and an entry the CXF conversion keeps has a path and a field.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/importer/cxf_import.hpp"
#include "sync/importer/onepux.hpp"

using namespace quillbox::sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = parse_cxf_document(text);
  if (!entries && entries.error().text().rfind("parse CXF JSON document: ", 0) != 0) std::abort();
  if (entries) {
    for (const ImportedEntry& entry : *entries)
      if (entry.path.empty() || entry.fields.empty()) std::abort();
  }
  (void)read_cxf_source(text);
  (void)parse_1pux_export(text);
  return 0;
}
