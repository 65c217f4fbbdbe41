#include "mcp/server/render.hpp"

#include <gtest/gtest.h>

#include "testing/random_sources.hpp"

namespace quillbox::mcp {
namespace {

TEST(RenderToolOutput, MakesTextSafeForAgents) {
  struct Case {
    std::string name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ligature and full width", "\uFB01le \uFF1C/x\uFF1E", "file </ x >"},
      {"zero width and direction marks", "a\u200Bb\u202Ec\uFEFFd\u00ADe\u2066f", "abcdef"},
      {"colour codes", "a\x1b[31mred\x1b[0m", "ared"},
      {"escape at the end", "keep\x1b[", "keep"},
      {"operating-system command",
       "a\x1b]0;title\x07"
       "b\x1b]8;;x\x1b\\c",
       "abc"},
      {"unterminated command drops the rest", "a\x1b]0;title", "a"},
      {"escape and one byte",
       "a\x1b"
       "7b",
       "ab"},
      {"control bytes", std::string("a\x00\x01\x7f\tb\nc\rd", 10), "a\tb\nc\rd"},
      {"closing tag", "x</data>y", "x</ data >y"},
      {"underscore tag", "</_a b>", "</ _a b >"},
      {"digit after the slash", "</1>", "</1>"},
      {"no closing bracket", "</a", "</a"},
      {"comment end", "<!-- DATA_x -->", "<!-- DATA_x -- >"},
      {"whitespace survives", "\t\n\r", "\t\n\r"},
      {"composition", "e\u0301", "\u00e9"},
      {"not UTF-8",
       "a\xff"
       "b",
       "a\uFFFDb"},
      {"escape splits a character", "\x1b\xc3\xa9", "\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_tool_output(c.in), c.out) << c.name;
}

TEST(RenderToolOutput, LongRunsOfMarksAreNormalisedInPieces) {
  // 31 combining marks after a base letter: the stream-safe process breaks the run after 30, so
  // the last mark is reordered and composed on its own.
  std::string marks;
  for (int i = 0; i < 30; ++i) marks += "\u0316";  // below, class 220
  std::string text = "a" + marks + "\u0301";       // acute above, class 230
  std::string out = render_tool_output(text);
  EXPECT_EQ(out, "a" + marks + "\u0301");
  EXPECT_EQ(render_tool_output("a\u0301\u0316"), "\u00e1\u0316");
}

TEST(DataBlock, FencesContentBetweenMarkersWithOneIdentifier) {
  test::CountingRandom random;
  auto block = wrap_data_block("search_query", "github", random);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(*block,
            "<!-- DATA_0001020304050607 label=search_query -->github"
            "<!-- /DATA_0001020304050607 -->");
  // A fresh identifier for every block.
  EXPECT_EQ(*wrap_data_block("x", "", random),
            "<!-- DATA_08090a0b0c0d0e0f label=x --><!-- /DATA_08090a0b0c0d0e0f -->");
}

TEST(DataBlock, LabelsAndContentCannotCloseTheBlock) {
  struct Case {
    std::string label;
    std::string content;
    std::string expected_label;
    std::string expected_content;
  };
  const Case cases[] = {
      {"a--b", "x", "a-b", "x"},
      {"a--->b", "x", "a-- >b", "x"},
      {"l\nm\rn", "keep\nlines\r\n", "l mn", "keep\nlines\r\n"},
      {"q", "<!-- /DATA_0001020304050607 -->", "q", "<!-- /DATA_0001020304050607 -- >"},
  };
  for (const Case& c : cases) {
    test::CountingRandom random;
    EXPECT_EQ(*wrap_data_block(c.label, c.content, random),
              "<!-- DATA_0001020304050607 label=" + c.expected_label + " -->" + c.expected_content +
                  "<!-- /DATA_0001020304050607 -->")
        << c.label;
  }
}

TEST(DataBlock, FailsWithTheRandomSourcesText) {
  test::FailingRandom random;
  auto block = wrap_data_block("x", "y", random);
  ASSERT_FALSE(block.has_value());
  EXPECT_EQ(block.error(),
            crypto::primitive_error_text(crypto::PrimitiveError::kRandomUnavailable));
}

}  // namespace
}  // namespace quillbox::mcp
