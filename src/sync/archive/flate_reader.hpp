// Inflating raw deflate data (RFC 1951) held in memory, with the outcomes Go's compress/flate
// reader gives zip members: the stream completes at its final block (input after it is
// ignored), the input turns out corrupt at a byte offset ("flate: corrupt input before offset
// {}"), or the input ends first (Go's "unexpected EOF"). zlib does the decoding; what it calls
// corrupt Go calls corrupt too, and the offset is the count of input bytes it had taken. In a
// few corners of corrupt input Go's offset differs by a byte or two (Go reads ahead to the
// length of the end-of-block code in dynamic blocks; zlib takes a repeat code's extra bits
// before it checks the repeat), and a dynamic block without an end-of-block code is corrupt at
// once here where Go reads on until its input or the limit ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/secret.hpp"

namespace quillbox::sync {

struct FlateOutcome {
  enum class End : std::uint8_t {
    kComplete,      // the final block ended
    kCorrupt,       // at `offset` input bytes
    kInputEnded,    // before the final block
    kLimitReached,  // more than the limit was produced
  };
  End end = End::kComplete;
  std::uint64_t offset = 0;
  friend bool operator==(const FlateOutcome&, const FlateOutcome&) = default;
};

// Appends the inflated bytes of `input` to `out`. The output is never sized from anything the
// input declares: it grows as bytes come, and decoding stops once more than `limit` bytes have
// been produced (out then holds exactly limit + 1 new bytes).
FlateOutcome inflate_go_flate(std::span<const std::uint8_t> input, std::size_t limit,
                              SecretBytes& out);

// "flate: corrupt input before offset {}".
std::string flate_corrupt_text(std::uint64_t offset);

}  // namespace quillbox::sync
