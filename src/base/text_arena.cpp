#include "base/text_arena.hpp"

#include <algorithm>

namespace quillbox {

std::string_view TextArena::keep(std::string_view text) {
  if (text.size() > left_) {
    // A text longer than a block gets one of its own.
    std::size_t size = std::max(kBlockSize, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    next_ = blocks_.back().get();
    left_ = size;
  }
  std::string_view kept(next_, text.size());
  std::copy(text.begin(), text.end(), next_);
  next_ += text.size();
  left_ -= text.size();
  return kept;
}

}  // namespace quillbox
