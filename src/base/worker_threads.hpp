// Work spread over a few threads for one call: the calling thread works too, and the call
// returns once every thread is done.
#pragma once

#include <cstddef>
#include <functional>

namespace quillbox {

// The processors this process may run on, at least one; read once.
std::size_t processor_count();

// Runs work on `threads` threads, the calling one among them. A thread that cannot be started
// leaves its share to the others, so work takes its items from a shared counter rather than by
// the thread it runs on.
void run_on_threads(std::size_t threads, const std::function<void()>& work);

}  // namespace quillbox
