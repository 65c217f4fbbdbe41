// How deep a parse or an execution may recurse: measured in bytes of the thread's stack rather
// than in levels, since every kind of nesting (blocks, parentheses, template calls) costs a
// different amount and a crafted template can combine them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillbox::gotemplate {

// Renders run on a thread with a 1 GiB stack; this much of it may be used, the rest is a margin
// for the leaves of the recursion (formatting, functions) and the sanitizers' larger frames.
inline constexpr std::size_t kEngineStackBudget = std::size_t{896} << 20;
// For a caller on an ordinary thread (8 MiB by default on Linux).
inline constexpr std::size_t kDefaultStackBudget = std::size_t{2} << 20;

class StackGuard {
 public:
  explicit StackGuard(std::size_t budget) : base_(here()), budget_(budget) {}

  // Whether the stack below the guard's creation has grown past the budget.
  bool exhausted() const {
    std::uintptr_t now = here();
    return base_ > now && base_ - now > budget_;
  }

 private:
  __attribute__((noinline)) static std::uintptr_t here() {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  }
  std::uintptr_t base_;
  std::size_t budget_;
};

}  // namespace quillbox::gotemplate
