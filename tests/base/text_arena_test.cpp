#include "base/text_arena.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quillbox {
namespace {

// Every text kept stays where it was put, as it was, while many more are kept (past several
// blocks, one of them longer than a block) and after the arena moves.
TEST(TextArena, KeptTextsStayWhereTheyArePut) {
  TextArena arena;
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) texts.push_back("entries/team" + std::to_string(i) + ".age");
  texts.insert(texts.begin() + 5000, std::string(200000, 'x'));
  texts.insert(texts.begin() + 7000, "");
  std::vector<std::string_view> kept;
  for (const std::string& text : texts) kept.push_back(arena.keep(text));
  std::vector<const char*> where;
  for (std::string_view view : kept) where.push_back(view.data());

  TextArena moved = std::move(arena);
  std::string_view after = moved.keep("one more after the move");
  // The arena moved from starts afresh instead of writing into the blocks it gave away.
  EXPECT_EQ(arena.keep("its own text"), "its own text");  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(after, "one more after the move");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(kept[i], texts[i]) << i;
    ASSERT_EQ(kept[i].data(), where[i]) << i;
  }
}

}  // namespace
}  // namespace quillbox
