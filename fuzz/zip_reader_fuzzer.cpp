// The zip reader on arbitrary bytes: no crash, and a member read whole has its declared size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sync/archive/zip_reader.hpp"

using namespace quillbox;
using namespace quillbox::sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto files = read_go_zip_directory(bytes);
  if (!files) return 0;
  // Members may all point at one body; a few show every path.
  std::size_t count = std::min<std::size_t>(files->size(), 16);
  for (std::size_t i = 0; i < count; ++i) {
    const ZipFile& file = (*files)[i];
    auto contents = read_go_zip_member(bytes, file);
    if (!contents) continue;
    if (contents->size() > kZipMemberLimit) std::abort();
    if (contents->size() < kZipMemberLimit && contents->size() != file.uncompressed_size) {
      std::abort();
    }
  }
  return 0;
}
