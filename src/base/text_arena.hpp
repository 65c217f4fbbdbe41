// TextArena: copies of many short texts, each kept where it was put until the arena goes. A
// listing keeps the path of every file it walks: thousands of allocations of a few dozen bytes
// would each take a fresh piece of memory and then be freed one by one.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbox {

class TextArena {
 public:
  TextArena() = default;
  // The texts stay where they are; the arena moved from is left empty.
  TextArena(TextArena&& other) noexcept { *this = std::move(other); }
  TextArena& operator=(TextArena&& other) noexcept {
    blocks_ = std::move(other.blocks_);
    next_ = std::exchange(other.next_, nullptr);
    left_ = std::exchange(other.left_, 0);
    return *this;
  }

  // A copy of text, valid as long as the arena, even while other threads read texts kept
  // before (moving the arena keeps them where they are). Not safe to call from two threads.
  std::string_view keep(std::string_view text);

 private:
  static constexpr std::size_t kBlockSize = std::size_t{64} << 10;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;  // bytes free at next_
};

}  // namespace quillbox
