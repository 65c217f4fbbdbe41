// The engine's bounds on what a template may make it do.
#include <gtest/gtest.h>

#include <string>

#include "gotemplate/executor.hpp"
#include "gotemplate/parser.hpp"
#include "gotemplate/render.hpp"
#include "testing/template_data.hpp"

namespace quillbox::gotemplate {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string render_error(std::string_view text) {
  RenderData data = test::render_data("app", {});
  auto out = render_go_template("t", text, data);
  return out ? std::string("no error") : out.error().message;
}

TEST(EngineLimits, ParenthesesNestTenThousandDeep) {
  RenderData data = test::render_data("app", {});
  std::string ok = "{{" + repeat("(", 10000) + "1" + repeat(")", 10000) + "}}";
  auto out = render_go_template("t", ok, data);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(out->view(), "1");
  std::string deeper = "{{" + repeat("(", 10001) + "1" + repeat(")", 10001) + "}}";
  EXPECT_EQ(render_error(deeper),
            "parse template \"t\": template: t:1: max expression depth exceeded");
}

TEST(EngineLimits, TemplateCallsNestAHundredThousandDeep) {
  EXPECT_EQ(render_error("{{define `r`}}{{template `r`}}{{end}}{{template `r`}}"),
            "execute template \"t\": template: t:1:25: executing \"r\" at <{{template \"r\"}}>: "
            "exceeded maximum template depth (100000)");
}

TEST(EngineLimits, NestingIsBoundedByTheStack) {
  // Blocks have no level limit of their own; the stack they use is.
  const std::size_t n = 300;  // the test thread has an ordinary 8 MiB stack
  std::string nested = repeat("{{if 1}}", n) + "x" + repeat("{{end}}", n);
  ParseOptions small;
  small.stack_budget = 64 << 10;
  auto parsed = parse_template_set("t", nested, small);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_TRUE(parsed.error().ends_with(": exceeded maximum nesting depth")) << parsed.error();

  auto set = parse_template_set("t", nested, ParseOptions{nullptr, 6 << 20});
  ASSERT_TRUE(set.has_value()) << set.error();
  ExecOptions tight;
  tight.stack_budget = 64 << 10;
  auto run = execute_template(*set, "t", TemplateValue(), tight);
  ASSERT_FALSE(run.has_value());
  EXPECT_TRUE(run.error().ends_with(": exceeded maximum nesting depth")) << run.error();
  ExecOptions roomy;
  roomy.stack_budget = 6 << 20;
  auto full = execute_template(*set, "t", TemplateValue(), roomy);
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->view(), "x");
}

TEST(EngineLimits, StepsAndOutputAreBounded) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"{{range 1000000000}}{{end}}", "exceeded maximum execution steps (1000)"},
      {"{{range 100}}0123456789{{end}}", "exceeded maximum output size (256 bytes)"},
      {"{{printf \"%300d\" 1}}", "exceeded maximum output size (256 bytes)"},
      {"{{range 10}}{{$x := printf \"%50d\" 1}}{{end}}",
       "exceeded maximum output size (256 bytes)"},
      {"{{printf \"%1000000000d\" 1}}", "no error"},
  };
  ExecOptions options;
  options.max_steps = 1000;
  options.max_output = 256;
  for (const Case& c : cases) {
    auto set = parse_template_set("t", c.text);
    ASSERT_TRUE(set.has_value()) << c.text;
    auto out = execute_template(*set, "t", TemplateValue(), options);
    std::string message = out ? "no error" : out.error();
    EXPECT_TRUE(message.ends_with(c.message)) << c.text << ": " << message;
  }
}

}  // namespace
}  // namespace quillbox::gotemplate
