// The texts of the embedded command document against the command table: every text belongs to a
// command the table or the earlier tool's document has, and the document holds a page for every
// row but the ones kept outside it, with the row's summary.
#include "cli/help/document_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cli/help/cli_artifact.hpp"
#include "cli/tree/table.hpp"

namespace quillbox::cli::authoring {
namespace {

bool is_document_only(std::string_view path) {
  return std::ranges::any_of(document_only_commands(),
                             [&](const DocumentCommand& c) { return c.path == path; });
}

std::string full_path(std::string_view path) {
  return path.empty() ? std::string(kProgramPath) : "quillbox " + std::string(path);
}

TEST(DocumentTexts, EveryTextNamesACommand) {
  auto known = [](std::string_view path) {
    return tree::find_command(path).has_value() || is_document_only(path);
  };
  for (const FlagText& text : flag_texts()) EXPECT_TRUE(known(text.path)) << text.path;
  for (const FlagRef& ref : table_only_flags()) EXPECT_TRUE(known(ref.path)) << ref.path;
  for (const FlagRef& ref : int64_flags()) EXPECT_TRUE(known(ref.path)) << ref.path;
  for (const DocumentFlag& flag : document_only_flags()) EXPECT_TRUE(known(flag.path)) << flag.path;
  for (const FlagDefault& d : document_defaults()) EXPECT_TRUE(known(d.path)) << d.path;
  for (const DocumentCommand& c : document_only_commands()) {
    EXPECT_FALSE(tree::find_command(c.path).has_value()) << c.path;
  }
}

TEST(DocumentTexts, EveryDocumentedRowHasItsPageAndSummary) {
  const CliArtifact& artifact = load_cli_artifact();
  for (const tree::CommandSpec& spec : tree::command_table()) {
    std::string path = full_path(spec.path);
    const ArtifactCommand* record = find_artifact_command(artifact, path);
    if (spec.has(tree::kOutsideDocument)) {
      EXPECT_EQ(record, nullptr) << path;
      EXPECT_FALSE(artifact.help.contains(path)) << path;
      continue;
    }
    ASSERT_NE(record, nullptr) << path;
    EXPECT_EQ(record->short_text, spec.summary) << path;
    EXPECT_TRUE(artifact.help.contains(path)) << path;
  }
}

}  // namespace
}  // namespace quillbox::cli::authoring
