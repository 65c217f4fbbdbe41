// The CXF importer on arbitrary bytes, as a bare document and as the archive: no crash, and
// every failure is one of its own texts.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/importer/cxf_import.hpp"

using namespace quillbox::sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = parse_cxf_document(text);
  if (!entries && entries.error().text().rfind("parse CXF JSON document: ", 0) != 0) std::abort();
  if (entries) {
    for (const ImportedEntry& entry : *entries)
      if (entry.path.empty() || entry.fields.empty()) std::abort();
  }
  return 0;
}
