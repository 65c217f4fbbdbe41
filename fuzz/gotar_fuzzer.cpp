// The tar reader on arbitrary bytes: no crash, bounded memory, and every step after the end or a
// failure repeats it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sync/archive/gotar.hpp"

using namespace quillbox;
using namespace quillbox::sync;

namespace {

class BytesSource final : public ByteSource {
 public:
  explicit BytesSource(std::span<const std::uint8_t> data) : data_(data) {}
  Result<std::size_t, StreamError> read(std::span<std::uint8_t> out) override {
    // Short reads, as a pipe or the gzip reader gives them.
    std::size_t n = std::min({out.size(), data_.size() - pos_, std::size_t{777}});
    std::copy_n(data_.data() + pos_, n, out.data());
    pos_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BytesSource source(std::span(data, size));
  GoTarReader reader(source);
  std::uint8_t buffer[4096];
  for (int members = 0; members < 1000; ++members) {
    auto member = reader.next();
    if (!member || !*member) {
      auto again = reader.next();
      if (member.has_value() != again.has_value()) std::abort();
      if (!member && again.error().text() != member.error().text()) std::abort();
      return 0;
    }
    std::uint64_t limit = static_cast<std::uint64_t>(std::max<std::int64_t>(0, (*member)->size));
    limit = std::min<std::uint64_t>(limit, 1 << 20);
    while (true) {
      auto got = reader.read_with_byte_limit(limit, buffer);
      if (!got || *got == 0) break;
    }
  }
  return 0;
}
