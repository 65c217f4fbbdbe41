#include "store/vault/reader_threads.hpp"

#include <sched.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace quillbox::store {

std::size_t reader_thread_count(std::size_t count, std::size_t per_thread) {
  // The system answers by reading a file each time.
  static const std::size_t processors =
      std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  std::size_t wanted = (count + per_thread - 1) / std::max<std::size_t>(per_thread, 1);
  return std::clamp<std::size_t>(wanted, 1, std::min(processors, kMaxReaderThreads));
}

void run_reader_threads(std::size_t threads, const std::function<void()>& reader,
                        ReaderDescriptors descriptors) {
  std::vector<std::jthread> helpers;
  try {
    for (std::size_t t = 1; t < threads; ++t) {
      helpers.emplace_back([&reader, descriptors] {
        // Refused only under a sandbox that forbids it; the shared table works, only slower.
        if (descriptors == ReaderDescriptors::kPrivate) (void)::unshare(CLONE_FILES);
        reader();
      });
    }
  } catch (const std::system_error&) {
    // Fewer threads; those started and this one read the rest.
  }
  reader();
}

}  // namespace quillbox::store
