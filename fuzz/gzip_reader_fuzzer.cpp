// The multi-member gzip reader on arbitrary bytes: no crash, and a failure is repeated.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "sync/archive/gzip_multistream.hpp"

using namespace quillbox;
using namespace quillbox::sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = memfd_create("gzip", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::lseek(fd, 0, SEEK_SET);
  GzipMultistreamReader reader{UniqueFd(fd, real_file_ops())};
  std::uint8_t buffer[4096];
  std::size_t total = 0;
  if (!reader.start()) return 0;
  while (total < (64u << 20)) {
    auto got = reader.read(buffer);
    if (!got) {
      auto again = reader.read(buffer);
      if (again || again.error().text() != got.error().text()) std::abort();
      return 0;
    }
    if (*got == 0) return 0;
    total += *got;
  }
  return 0;
}
