// The Bitwarden importer on arbitrary bytes: no crash, failures are "parse bitwarden export:
// ...", and every item comes back: skipped with its reason and nothing else, or with a field.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/importer/bitwarden.hpp"

using namespace quillbox::sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = parse_bitwarden_export(text);
  if (!entries) {
    if (entries.error().text().rfind("parse bitwarden export: ", 0) != 0) std::abort();
    return 0;
  }
  for (const ImportedEntry& entry : *entries) {
    if (entry.skipped ? !entry.fields.empty() || entry.skipped->empty() : entry.fields.empty())
      std::abort();
  }
  return 0;
}
