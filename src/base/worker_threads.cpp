#include "base/worker_threads.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace quillbox {

std::size_t processor_count() {
  // The system answers by reading a file each time.
  static const std::size_t processors =
      std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  return processors;
}

void run_on_threads(std::size_t threads, const std::function<void()>& work) {
  std::vector<std::jthread> helpers;
  try {
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads; those started and this one do the rest.
  }
  work();
}

}  // namespace quillbox
