#include "yaml/emitter.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "yaml/events.hpp"
#include "yaml/scalar_resolve.hpp"

namespace quillbox::yaml {
namespace {

using json::GoValue;

GoValue str(std::string_view text) { return GoValue::string(std::string(text)); }
GoValue map1(std::string_view key, GoValue value) {
  return GoValue::mapping({{std::string(key), std::move(value)}});
}

// The scalar as the value of a top-level mapping member, without "key: " and the final line feed.
std::string as_value(std::string_view text) {
  std::string doc = to_go_yaml_string(map1("key", str(text)));
  EXPECT_EQ(doc.substr(0, 4), "key:") << doc;
  EXPECT_EQ(doc.back(), '\n') << doc;
  std::size_t start = doc.size() > 4 && doc[4] == ' ' ? 5 : 4;
  return doc.substr(start, doc.size() - 1 - start);
}

TEST(GoYamlEmitter, ChoosesScalarStyles) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  const Case cases[] = {
      // Read back as something else: double-quoted.
      {"true", R"("true")"},
      {"null", R"("null")"},
      {"~", R"("~")"},
      {"123", R"("123")"},
      {"0x1F", R"("0x1F")"},
      {"1.5", R"("1.5")"},
      {".inf", R"(".inf")"},
      {"2024-01-02", R"("2024-01-02")"},
      {"", R"("")"},
      // Read back as something else by a YAML 1.1 reader: double-quoted too.
      {"1:30", R"("1:30")"},
      {"-1_0:59:5.5", R"("-1_0:59:5.5")"},
      {"yes", R"("yes")"},
      {"on", R"("on")"},
      {"N", R"("N")"},
      {"off", R"("off")"},
      // Plain.
      {"abc", "abc"},
      {"hello world", "hello world"},
      {"1.2.3", "1.2.3"},
      {"1:60", "1:60"},
      {"-x", "-x"},
      {"a:b", "a:b"},
      {"x#y", "x#y"},
      {"it's", "it's"},
      {"\u00e9", "\u00e9"},
      {"a, b", "a, b"},
      {"x[1]", "x[1]"},
      {"Yes please", "Yes please"},
      // Indicators and edge spaces: single-quoted, apostrophes doubled.
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"a: b", "'a: b'"},
      {"a:", "'a:'"},
      {"#x", "'#x'"},
      {"x #y", "'x #y'"},
      {"- x", "'- x'"},
      {"? x", "'? x'"},
      {"---x", "'---x'"},
      {"'q'", "'''q'''"},
      {"@home", "'@home'"},
      // Not printable: double-quoted with escapes.
      {"a\tb", R"("a\tb")"},
      {"\U0001F600", R"("\U0001F600")"},
      {"\xEF\xBB\xBFx", R"("\uFEFFx")"},
      {"\x01\x07\x1b\x7f", R"("\x01\a\e\x7F")"},
      {"a\rb", R"("a\rb")"},
      {"\u0085", R"("\N")"},
      {"say \"hi\"\t\\", R"("say \"hi\"\t\\")"},
      {"a\xff", R"("a\xFF")"},  // not UTF-8: escaped, the file stays readable
      // A line feed: a literal block unless the text forbids one.
      {"line1\nline2", "|-\n    line1\n    line2"},
      {"line1\n", "|\n    line1"},
      {"a\n\n", "|+\n    a\n"},
      {"\n", "|4+\n"},
      {"\nabc", "|4-\n\n    abc"},
      {" a\nb", "|4-\n     a\n    b"},
      {"a\n\tb", "|-\n    a\n    \tb"},
      {"a\n\n b", "|-\n    a\n\n     b"},
      {"true\n", "|\n    true"},
      {"a \nb", R"("a \nb")"},
      {"a\nb ", R"("a\nb ")"},
      {"a\n\x01", R"("a\n\x01")"},
      // A block that starts with a tab could not be read back: its first line sets the indent.
      {"\ta\nb", R"("\ta\nb")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(as_value(c.text), c.written) << "text: " << testing::PrintToString(c.text);
  }
}

TEST(GoYamlEmitter, LaysOutBlocks) {
  struct Case {
    std::string_view name;
    GoValue value;
    std::string yaml;
  };
  const GoValue one = GoValue::integer(1), two = GoValue::integer(2);
  const std::string long_key(129, 'k');
  const Case cases[] = {
      {"nested mapping", GoValue::mapping({{"a", one}, {"b", map1("c", str("x"))}}),
       "a: 1\nb:\n    c: x\n"},
      {"sequence in mapping", map1("a", GoValue::sequence({one, two})), "a:\n    - 1\n    - 2\n"},
      {"sequence of mappings", GoValue::sequence({GoValue::mapping({{"a", one}, {"b", two}})}),
       "- a: 1\n  b: 2\n"},
      {"sequence of sequences",
       GoValue::sequence({GoValue::sequence({one, two}), GoValue::sequence({GoValue::integer(3)})}),
       "- - 1\n  - 2\n- - 3\n"},
      {"mappings in a sequence in a mapping",
       map1("a", GoValue::sequence({GoValue::mapping({{"b", one}, {"c", two}})})),
       "a:\n    - b: 1\n      c: 2\n"},
      {"deeper mappings", map1("a", map1("b", map1("c", one))), "a:\n    b:\n        c: 1\n"},
      {"literal in a nested mapping", map1("a", map1("b", str("x\ny"))),
       "a:\n    b: |-\n        x\n        y\n"},
      {"literal in a sequence", GoValue::sequence({str("x\ny")}), "- |-\n  x\n  y\n"},
      {"literal then a key", GoValue::mapping({{"a", str("x\n")}, {"b", one}}),
       "a: |\n    x\nb: 1\n"},
      {"kept breaks then a key", GoValue::mapping({{"a", str("x\n\n")}, {"b", one}}),
       "a: |+\n    x\n\nb: 1\n"},
      {"hinted literal on the grid", map1("a", map1("b", str("\nx"))),
       "a:\n    b: |4-\n\n        x\n"},
      // A reader would look for these lines four columns past the "-" or the key: quoted.
      {"hinted literal in a sequence", GoValue::sequence({str("\nx")}), "- \"\\nx\"\n"},
      {"hinted literal off the grid", GoValue::sequence({map1("a", str(" x\ny"))}),
       "- a: \" x\\ny\"\n"},
      {"empty collections",
       GoValue::mapping({{"m", GoValue::mapping({})}, {"s", GoValue::sequence({})}}),
       "m: {}\ns: []\n"},
      {"empty key", map1("", one), "\"\": 1\n"},
      {"long key", map1(long_key, one), "? " + long_key + "\n: 1\n"},
      {"multiline key", map1("a\nb", one), "? |-\n    a\n    b\n: 1\n"},
      {"top-level empty mapping", GoValue::mapping({}), "{}\n"},
      {"top-level empty sequence", GoValue::sequence({}), "[]\n"},
      {"top-level plain scalar", str("abc"), "abc\n"},
      {"top-level literal", str("a\nb\n"), "|\n    a\n    b\n"},
      {"top-level null", GoValue(), "null\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_go_yaml_string(c.value), c.yaml) << c.name;
  }
}

TEST(GoYamlEmitter, WritesNumbersAndBooleans) {
  struct Case {
    GoValue value;
    std::string_view written;
  };
  const Case cases[] = {
      {GoValue::boolean(true), "true"},
      {GoValue::boolean(false), "false"},
      {GoValue::integer(-5), "-5"},
      {GoValue::integer(INT64_MIN), "-9223372036854775808"},
      {GoValue::floating(3), "3.0"},
      {GoValue::floating(-0.0), "-0.0"},
      {GoValue::floating(1e14), "100000000000000.0"},
      {GoValue::floating(1e15), "1000000000000000"},
      {GoValue::floating(-2.5e20), "-250000000000000000000"},
      {GoValue::floating(0.5), "0.5"},
      {GoValue::floating(1e-7), "0.0000001"},
      {GoValue::floating(0.1 + 0.2), "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_go_yaml_string(map1("v", c.value)), "v: " + std::string(c.written) + "\n")
        << c.written;
  }
}

TEST(GoYamlEmitter, KeysForTheConfigurationWriter) {
  struct Case {
    std::string_view key;
    int indent;
    std::string written;
  };
  const std::string long_key(129, 'k');
  const Case cases[] = {
      {"claude-code", 4, "claude-code:"},
      {"", 4, "\"\":"},
      {"yes", 4, "\"yes\":"},
      {"a b", 12, "a b:"},
      {" lead", 4, "' lead':"},
      {std::string_view(long_key), 4, "? " + long_key + "\n    :"},
      {"a\nb", 4, "? |-\n        a\n        b\n    :"},
      {" a\nb", 4, "? |4-\n         a\n        b\n    :"},
      // A block whose hint the writer's layout cannot carry is double-quoted.
      {"\nab", 4, "? \"\\nab\"\n    :"},
      {"\ta\nb", 4, "? \"\\ta\\nb\"\n    :"},
      {" a\nb", 6, "? \" a\\nb\"\n      :"},
      {"a\nb", 0, "? |-\n    a\n    b\n:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(emit_go_yaml_key(c.key, c.indent), c.written)
        << "key: " << testing::PrintToString(c.key) << " at " << c.indent;
  }
}

TEST(GoYamlEmitter, OlderReaderLookalikes) {
  struct Case {
    std::string_view text;
    bool base60;
  };
  const Case cases[] = {
      {"1:30", true},   {"+1:5", true}, {"-190:20:30.15", true}, {"1_0:00", true}, {"1:30.", true},
      {"1:60", false},  {"1:", false},  {":30", false},          {"1:3a", false},  {"a1:30", false},
      {"1:30:", false}, {"130", false}, {"1:30.5.5", false},     {"1:0_0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_base60_float(c.text), c.base60) << c.text;
  }
  EXPECT_TRUE(is_old_yaml_bool("OFF"));
  EXPECT_FALSE(is_old_yaml_bool("oFF"));
  EXPECT_FALSE(is_old_yaml_bool("true"));
}

// The scalars a reader finds in a document, in order, or the reader's complaint.
struct ReadBack {
  std::vector<std::string> scalars;
  std::string problem;
};

ReadBack read_scalars(std::string_view doc) {
  ReadBack out;
  EventReader reader(doc);
  for (;;) {
    auto event = reader.next();
    if (!event) {
      out.problem = event.error().problem;
      return out;
    }
    if (event->kind == EventKind::StreamEnd) return out;
    if (event->kind != EventKind::Scalar) continue;
    // A plain scalar is only text when the resolver says so.
    if (event->scalar_style == ScalarStyle::Plain &&
        resolve_go_yaml_scalar(event->value).kind != ResolvedScalar::Kind::String) {
      out.problem = "plain scalar is no text: " + event->value;
    }
    out.scalars.push_back(event->value);
  }
}

// Every text, as a key and as a value, at the top and nested, reads back as itself.
TEST(GoYamlEmitter, ReadsBackAsWritten) {
  const std::vector<std::string_view> pieces = {
      "a", " ", "\n", "\t", ":", "#",  "-", "'",      "\"",         "\\",           "\u2028",
      "0", "1", ".",  "?",  "|", "\r", "y", "\u00e9", "\U0001F600", "\xEF\xBB\xBF", "\u0085",
  };
  std::mt19937 random(20240102);
  std::uniform_int_distribution<std::size_t> length(0, 7), pick(0, pieces.size() - 1);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (std::size_t n = length(random); n > 0; --n) text += pieces[pick(random)];
    const std::vector<std::string> member = {text, text}, nested = {"k", text, text};
    const struct {
      GoValue doc;
      const std::vector<std::string>& scalars;
    } docs[] = {
        {map1(text, str(text)), member},
        {map1("k", map1(text, str(text))), nested},
        {map1("k", GoValue::sequence({map1(text, str(text))})), nested},
        {GoValue::sequence({str(text)}), {text}},
    };
    for (const auto& d : docs) {
      const std::string yaml = to_go_yaml_string(d.doc);
      const ReadBack back = read_scalars(yaml);
      ASSERT_EQ(back.problem, "") << testing::PrintToString(text) << "\n" << yaml;
      ASSERT_EQ(back.scalars, d.scalars) << testing::PrintToString(text) << "\n" << yaml;
    }
  }
}

}  // namespace
}  // namespace quillbox::yaml
