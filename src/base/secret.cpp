#include "base/secret.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace quillbox {

void secure_wipe(void* data, std::size_t size) {
  // The C library's memset behind a barrier the compiler keeps: it writes wide stores, where
  // OpenSSL's cleanse writes a word at a time, and a decrypted 64 MiB file is wiped on release.
  if (data != nullptr && size != 0) ::explicit_bzero(data, size);
}

void advise_huge_pages(void* data, std::size_t size) {
  constexpr auto kHugePage = static_cast<std::uintptr_t>(kHugePageSize);
  if (data == nullptr || size < kHugePageBufferMin) return;
  auto begin = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (first >= last) return;
  // A hint: a kernel without transparent huge pages, or set against them, keeps 4 KiB pages.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void prefault_pages(void* data, std::size_t size) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (data == nullptr || size == 0) return;
  auto begin = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t first = begin & ~(page - 1);
  std::uintptr_t last = (begin + size + page - 1) & ~(page - 1);
  // The pages at either end hold only this buffer's bytes or other live allocations, whose
  // mapping this leaves as it is. Kernels before 5.14 refuse the request.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

}  // namespace quillbox
