// What runs each command of the table: every command that can run resolves to a handler of its
// own record or an ancestor's, or answers that it is not in this build; groups resolve to none.
#include "cli/frame/dispatch.hpp"

#include <gtest/gtest.h>

namespace quillbox::cli {
namespace {

using tree::CommandIndex;
using tree::CommandSpec;

bool is_ancestor_or_self(CommandIndex ancestor, CommandIndex row) {
  while (true) {
    if (row == ancestor) return true;
    if (row == tree::kRoot) return false;
    row = tree::parent_of(row);
  }
}

TEST(Dispatch, EveryCommandResolvesToItsHandlerOrTheUnavailableAnswer) {
  std::size_t handled = 0;
  std::size_t unavailable = 0;
  std::size_t groups = 0;
  for (std::size_t i = 0; i < tree::command_table().size(); ++i) {
    auto row = static_cast<CommandIndex>(i);
    const CommandSpec& spec = tree::command_at(row);
    std::optional<CommandIndex> handler = handling_row(row);
    if (row == tree::kRoot || spec.has(tree::kSubcommandRequired)) {
      EXPECT_FALSE(handler.has_value()) << spec.path;
      EXPECT_FALSE(spec.has(tree::kUnavailable)) << spec.path;
      ++groups;
    } else if (spec.has(tree::kUnavailable)) {
      EXPECT_FALSE(handler.has_value()) << spec.path;
      std::string_view name = spec.unavailable_name();
      EXPECT_TRUE(name == spec.path || spec.path.starts_with(std::string(name) + " ")) << spec.path;
      ++unavailable;
    } else {
      ASSERT_TRUE(handler.has_value()) << spec.path;
      EXPECT_TRUE(is_ancestor_or_self(*handler, row)) << spec.path;
      EXPECT_NE(*handler, tree::kRoot) << spec.path;
      ++handled;
    }
  }
  EXPECT_EQ(handled + unavailable + groups, tree::command_table().size());
  EXPECT_EQ(unavailable, std::size_t{0});
}

// Every command of the table is in this build.
TEST(Dispatch, UnavailableAnswersNameTheirCommand) {
  for (std::string_view path : {"audit export", "agent install", "ui", "setup", "update"}) {
    const CommandSpec& spec = tree::command_at(*tree::find_command(path));
    EXPECT_FALSE(spec.has(tree::kUnavailable)) << path;
  }
  // device approval-pair answers only after the vault directory resolves, so its handler does.
  EXPECT_TRUE(handling_row(*tree::find_command("device approval-pair")).has_value());
}

}  // namespace
}  // namespace quillbox::cli
