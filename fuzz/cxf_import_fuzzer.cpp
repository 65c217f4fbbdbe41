// The archive importers on arbitrary bytes: the CXF document alone, the CXF archive and the 1PUX
// archive. No crash, and every entry of the CXF conversion has a field, or is skipped with its
// reason and nothing else.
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
      if (entry.skipped ? !entry.fields.empty() || entry.skipped->empty() : entry.fields.empty())
        std::abort();
  }
  (void)read_cxf_source(text);
  (void)parse_1pux_export(text);
  return 0;
}
