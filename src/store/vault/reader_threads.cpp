#include "store/vault/reader_threads.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "base/worker_threads.hpp"

namespace quillbox::store {

std::size_t reader_thread_count(std::size_t count, std::size_t per_thread) {
  std::size_t wanted = (count + per_thread - 1) / std::max<std::size_t>(per_thread, 1);
  return std::clamp<std::size_t>(wanted, 1, std::min(processor_count(), kMaxReaderThreads));
}

void run_reader_threads(std::size_t threads, const std::function<void()>& reader,
                        ReaderDescriptors descriptors) {
  if (descriptors == ReaderDescriptors::kShared) return run_on_threads(threads, reader);
  // Only started threads take a table of their own: the calling one keeps the process's.
  const auto self = std::this_thread::get_id();
  run_on_threads(threads, [&reader, self] {
    // Refused only under a sandbox that forbids it; the shared table works, only slower.
    if (std::this_thread::get_id() != self) (void)::unshare(CLONE_FILES);
    reader();
  });
}

}  // namespace quillbox::store
