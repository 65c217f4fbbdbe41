// Intake sniffing and field mapping on arbitrary bytes: never a crash (a deep JSON nest
// included), always a type, always at least one suggestion, every suggestion naming one safe
// entry component and holding a value exactly when it is not the attachment suggestion.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sync/intake/intake_sniff.hpp"

using namespace quillbox;
using namespace quillbox::sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  IntakeSourceType sniffed = sniff_source_type(bytes);
  // The first line doubles as a file name, so names meet the same bytes.
  std::string_view name = bytes.substr(0, bytes.find('\n'));
  for (IntakeSourceType type : {sniffed, IntakeSourceType::kText, IntakeSourceType::kEnv,
                                IntakeSourceType::kJson}) {
    auto suggestions = map_intake_fields(bytes, type, name);
    if (suggestions.empty()) std::abort();
    for (const IntakeSuggestion& s : suggestions) {
      if (s.path.empty() || s.path.find('/') != std::string::npos ||
          s.path.find("..") != std::string::npos) {
        std::abort();
      }
      if (s.attachment == s.value.has_value()) std::abort();
      if (s.confidence < 0.5 || s.confidence > 1.0) std::abort();
    }
  }
  return 0;
}
