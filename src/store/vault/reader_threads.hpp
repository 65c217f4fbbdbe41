// Threads that read many vault files at once (a listing's entry files).
//
// Each reader thread takes a descriptor table of its own (unless asked not to), a copy of the
// process's made as it starts: opening and closing thousands of small files on many threads would
// otherwise queue on the one lock of the shared table. So a reader must close every descriptor it
// opens and hand none to another thread; the descriptors it copied stay usable (the vault root).
// Where the system refuses a table of its own, the reader shares the process's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quillbox::store {

// At most this many reader threads, however many processors there are: past eight, more only
// spend processor time on the kernel's locks and cross-processor flushes, not finish sooner.
inline constexpr std::size_t kMaxReaderThreads = 8;

// How many threads count items call for, at least per_thread items each, at most one per
// processor and kMaxReaderThreads; at least one.
std::size_t reader_thread_count(std::size_t count, std::size_t per_thread);

enum class ReaderDescriptors : std::uint8_t {
  kPrivate,  // each started thread takes a table of its own
  kShared,   // for readers that use descriptors another thread opened
};

// Runs reader on threads threads, the calling one among them, and returns once all are done. A
// thread that cannot be started leaves its share to the others.
void run_reader_threads(std::size_t threads, const std::function<void()>& reader,
                        ReaderDescriptors descriptors = ReaderDescriptors::kPrivate);

}  // namespace quillbox::store
