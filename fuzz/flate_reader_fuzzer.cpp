// The raw deflate reader on arbitrary bytes: no crash, output within the limit, a corrupt offset
// inside the input.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sync/archive/flate_reader.hpp"

using namespace quillbox;
using namespace quillbox::sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kLimit = 1 << 20;
  SecretBytes out;
  FlateOutcome outcome = inflate_go_flate(std::span(data, size), kLimit, out);
  const bool at_limit = out.size() == kLimit + 1;
  if (out.size() > kLimit + 1) std::abort();
  if (at_limit != (outcome.end == FlateOutcome::End::kLimitReached)) std::abort();
  if (outcome.end == FlateOutcome::End::kCorrupt &&
      (outcome.offset > size || outcome.offset == 0)) {
    std::abort();
  }
  return 0;
}
