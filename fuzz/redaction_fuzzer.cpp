// Redaction on arbitrary text: no crash, no runaway work, and a text without finds comes back
// as it was. Input: known values separated by NUL bytes, then the text after the last one.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/redaction.hpp"

using namespace quillbox::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> values;
  std::size_t nul;
  while ((nul = input.find('\0')) != std::string_view::npos) {
    values.push_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }

  Redacted known = redact_secret_values(input, values);
  if (known.count == 0 && known.text != input) std::abort();

  static const CredentialPatternDetector detector = build_redaction_detectors();
  Redacted found = detector.redact_matches(input);
  if (found.count == 0 && found.text != input) std::abort();
  if (found.count != 0 && found.text.find("[REDACTED]") == std::string_view::npos) std::abort();
  return 0;
}
