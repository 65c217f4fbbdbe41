#include "sync/archive/flate_reader.hpp"

#include <zlib.h>

#include <algorithm>

#include "base/panic.hpp"

namespace quillbox::sync {
namespace {

// zlib counts in uInt; no single call is handed more than this.
constexpr std::size_t kZlibStep = std::size_t{1} << 30;
// The first output buffer, before it grows by doubling.
constexpr std::size_t kFirstOutput = 64 * 1024;

class RawInflater {
 public:
  RawInflater() {
    if (inflateInit2(&stream_, -15) != Z_OK) panic("zlib refused an inflater");
  }
  ~RawInflater() { inflateEnd(&stream_); }
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
};

}  // namespace

std::string flate_corrupt_text(std::uint64_t offset) {
  return "flate: corrupt input before offset " + std::to_string(offset);
}

FlateOutcome inflate_go_flate(std::span<const std::uint8_t> input, std::size_t limit,
                              SecretBytes& out) {
  const std::size_t start = out.size();
  const std::size_t wanted = limit + 1;
  RawInflater inflater;
  z_stream& z = inflater.stream();
  std::size_t consumed = 0;
  std::size_t produced = 0;
  std::size_t room = std::min(wanted, kFirstOutput);
  out.resize(start + room);
  FlateOutcome outcome;
  while (true) {
    if (produced == wanted) {
      outcome.end = FlateOutcome::End::kLimitReached;
      break;
    }
    if (produced == room) {
      room = std::min(wanted, room * 2);
      out.resize(start + room);
    }
    const std::size_t in_step = std::min(input.size() - consumed, kZlibStep);
    const std::size_t out_step = std::min(room - produced, kZlibStep);
    z.next_in = const_cast<Bytef*>(input.data() + consumed);
    z.avail_in = static_cast<uInt>(in_step);
    z.next_out = out.data() + start + produced;
    z.avail_out = static_cast<uInt>(out_step);
    const int status = inflate(&z, Z_NO_FLUSH);
    consumed += in_step - z.avail_in;
    produced += out_step - z.avail_out;
    if (status == Z_STREAM_END) {
      outcome.end = FlateOutcome::End::kComplete;
      break;
    }
    if (status == Z_MEM_ERROR) panic("zlib could not allocate its window");
    if (status != Z_OK && status != Z_BUF_ERROR) {
      outcome = {FlateOutcome::End::kCorrupt, consumed};
      break;
    }
    // Without input left and with room for output, zlib has nothing more to give.
    if (consumed == input.size() && z.avail_out != 0) {
      outcome.end = FlateOutcome::End::kInputEnded;
      break;
    }
  }
  out.resize(start + produced);
  return outcome;
}

}  // namespace quillbox::sync
