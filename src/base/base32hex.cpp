#include "base/base32hex.hpp"

#include <cassert>
#include <cstdint>

namespace quillbox {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

}  // namespace

std::size_t base32hex_encoded_size(std::size_t size) { return (size * 8 + 4) / 5; }

void base32hex_encode_to(ByteView data, std::span<char> out) {
  assert(out.size() == base32hex_encoded_size(data.size()));
  // Most significant bit first: bits enter at the bottom of the accumulator and leave five at a
  // time from the top.
  std::uint32_t bits = 0;
  int held = 0;
  std::size_t at = 0;
  for (std::uint8_t byte : data) {
    bits = (bits << 8) | byte;
    held += 8;
    while (held >= 5) {
      held -= 5;
      out[at++] = kAlphabet[(bits >> held) & 31];
    }
  }
  if (held > 0) out[at++] = kAlphabet[(bits << (5 - held)) & 31];
}

}  // namespace quillbox
