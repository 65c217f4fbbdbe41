#include "yaml/typed_decode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox::yaml {
namespace {

// A small stand-in for a configuration model.
constexpr GoField kServerFields[] = {
    {"port", "int"},       {"bind", "string"},  {"timeout", "time.Duration"},
    {"when", "time.Time"}, {"enabled", "bool"}, {"flag", "*bool"},
};
constexpr GoField kAgentFields[] = {
    {"tier", "*string"},
    {"canWrite", "*bool"},
    {"allowedPaths", "[]string"},
    {"approvalTimeout", "*time.Duration"},
    {"max", "*int"},
};
constexpr GoField kProfileFields[] = {{"vault", "string"}};
constexpr GoField kRootFields[] = {
    {"agents", "map[string]Agent"},
    {"server", "*Server"},
    {"sessionTimeout", "time.Duration"},
    {"useTouchID", "*bool"},
    {"names", "[]string"},
    {"profiles", "map[string]*Profile"},
    {"count", "int64"},
    {"name", "string"},
    {"matrix", "[][]string"},
    {"nested", "[][][][][][][][][]string"},
    {"servers", "[]Server"},
    {"tree", "*Tree"},
};
constexpr GoField kTreeFields[] = {{"child", "*Tree"}, {"leaf", "int"}};
constexpr GoRecordType kRecords[] = {
    {"Agent", kAgentFields},   {"Profile", kProfileFields}, {"Root", kRootFields},
    {"Server", kServerFields}, {"Tree", kTreeFields},
};
constexpr GoTypeRegistry kTypes{"config", kRecords};

std::string errors(std::initializer_list<const char*> lines) {
  std::string out = "yaml: unmarshal errors:";
  for (const char* line : lines) out += std::string("\n  ") + line;
  return out;
}

std::string list_of(std::string_view item, std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += item;
  }
  return out + "]";
}

TEST(UnmarshalGoYaml, GivesTheEarlierToolsTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // empty: no error
  } cases[] = {
      {"empty text", "", ""},
      {"only comments", "# nothing here\n", ""},
      {"good document",
       "sessionTimeout: 15m\nuseTouchID: yes\nserver:\n  port: 8080.9\n  enabled: \"on\"\n", ""},
      {"sequence into a map", "agents: []\n",
       errors({"line 1: cannot unmarshal !!seq into map[string]config.Agent"})},
      {"number into a duration", "sessionTimeout: 30\n",
       errors({"line 1: cannot unmarshal !!int `30` into time.Duration"})},
      {"mapping into a string", "name:\n  a: 1\n",
       errors({"line 2: cannot unmarshal !!map into string"})},
      {"long values are shortened", "count: abcdefghijk\nname: [1]\n",
       errors({"line 1: cannot unmarshal !!str `abcdefg...` into int64",
               "line 2: cannot unmarshal !!seq into string"})},
      {"ten bytes are shown whole", "count: abcdefghij\n",
       errors({"line 1: cannot unmarshal !!str `abcdefghij` into int64"})},
      {"the cut counts bytes", "count: ééééééé\n",
       errors({"line 1: cannot unmarshal !!str `ééé\xC3...` into int64"})},
      {"a word that is not a boolean", "useTouchID: maybe\n",
       errors({"line 1: cannot unmarshal !!str `maybe` into bool"})},
      {"a quoted number is a string", "server:\n  port: \"8080\"\n",
       errors({"line 2: cannot unmarshal !!str `8080` into int"})},
      {"errors in document order", "servers:\n- port: x\n- timeout: 5\n",
       errors({"line 2: cannot unmarshal !!str `x` into int",
               "line 3: cannot unmarshal !!int `5` into time.Duration"})},
      {"a pointer record takes null", "server: null\n", ""},
      {"null into int is silently not stored", "server: {port: null, port2: ~}\n", ""},
      {"duplicate key", "server:\n  port: 1\n  bind: x\n  port: 2\n",
       errors({"line 4: mapping key \"port\" already defined at line 2"})},
      {"duplicate keys pair every earlier key with every later one",
       "server: {a: 1, b: 2, a: 3, a: 4, b: 5}\n",
       errors({"line 1: mapping key \"a\" already defined at line 1",
               "line 1: mapping key \"a\" already defined at line 1",
               "line 1: mapping key \"b\" already defined at line 1",
               "line 1: mapping key \"a\" already defined at line 1"})},
      {"a key on the line after its anchor reports its own line",
       "server:\n  &s\n  port: 1\n  port: 2\n",
       errors({"line 4: mapping key \"port\" already defined at line 3"})},
      {"a value mapping reports the line of its anchor", "name: &n\n  a: 1\n",
       errors({"line 1: cannot unmarshal !!map into string"})},
      {"the same field through two keys", "server: {port: 1, !!binary cG9ydA==: 2}\n",
       errors({"line 1: field port already set in type config.Server"})},
      {"explicit tag that disagrees", "server: {port: !!int abc}\n",
       "yaml: cannot decode !!str `abc` as a !!int"},
      {"an integer under a float tag", "server: {port: !!float 1}\n", ""},
      {"bad base64", "name: !!binary '!!!'\n", "yaml: !!binary value contains invalid base64 data"},
      {"a time field", "server: {when: 2024-01-02T03:04:05Z}\n", ""},
      {"a time field with another text", "server:\n  when: not-a-time\n",
       "parsing time \"not-a-time\" as \"2006-01-02T15:04:05Z07:00\": cannot parse "
       "\"not-a-time\" as \"2006\""},
      {"merge of a scalar", "server:\n  <<: 5\n",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"merge of a list holding a scalar", "base: &b {port: 1}\nserver:\n  <<: [*b, 5]\n",
       "yaml: map merge requires map or sequence of maps as the value"},
      {"a merge into itself", "server: &x\n  port: 1\n  <<: *x\n",
       "yaml: anchor 'x' value contains itself"},
      {"a list that contains itself", "matrix: &x [*x]\n",
       "yaml: anchor 'x' value contains itself"},
      {"a type error inside a merged mapping", "base: &b {port: x}\nserver:\n  <<: *b\n",
       errors({"line 1: cannot unmarshal !!str `x` into int"})},
      {"merged keys do not count as duplicates",
       "base: &b {port: 1}\nserver:\n  <<: *b\n  port: 2\n", ""},
      {"unknown keys are ignored", "sesionTimeout: 30\n", ""},
      {"a document that is not a mapping", "- a\n",
       errors({"line 1: cannot unmarshal !!seq into config.Root"})},
      {"a scalar document", "hello\n",
       errors({"line 1: cannot unmarshal !!str `hello` into config.Root"})},
      {"only the first document counts", "name: x\n---\nname: [1]\n", ""},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = unmarshal_go_yaml(c.text, kTypes, "Root");
    EXPECT_EQ(got.value_or(""), c.expected) << c.name;
  }
}

TEST(UnmarshalGoYaml, ExcessiveAliasingIsCutOff) {
  // One anchor of 1000 items expanded through aliases: nearly all the work is aliasing.
  std::string anchored = "a: &a " + list_of("x", 1000) + "\nmatrix: " + list_of("*a", 200) + "\n";
  EXPECT_EQ(unmarshal_go_yaml(anchored, kTypes, "Root").value_or(""),
            "yaml: document contains excessive aliasing");

  // The classic exponential document: nine levels of ten aliases each.
  std::string laughs = "l0: &l0 " + list_of("lol", 10) + "\n";
  for (int level = 1; level <= 8; ++level) {
    laughs += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " " +
              list_of("*l" + std::to_string(level - 1), 10) + "\n";
  }
  laughs += "nested: " + list_of("*l8", 10) + "\n";
  EXPECT_EQ(unmarshal_go_yaml(laughs, kTypes, "Root").value_or(""),
            "yaml: document contains excessive aliasing");

  // A few aliases are ordinary.
  std::string few = "a: &a " + list_of("x", 10) + "\nmatrix: " + list_of("*a", 5) + "\n";
  EXPECT_FALSE(unmarshal_go_yaml(few, kTypes, "Root"));
}

TEST(UnmarshalGoYaml, DeepDocumentsAreBounded) {
  std::string deep10000;
  for (int level = 0; level < 9999; ++level) deep10000 += "- ";
  EXPECT_EQ(unmarshal_go_yaml("name:\n" + deep10000 + "x\n", kTypes, "Root").value_or(""),
            errors({"line 2: cannot unmarshal !!seq into string"}));
  // A record that contains itself follows the document down to the decoding bound.
  auto tree = [](int depth) {
    std::string text = "tree: ";
    for (int level = 0; level < depth; ++level) text += "{child: ";
    return text + "{leaf: x}" + std::string(depth, '}') + "\n";
  };
  EXPECT_EQ(unmarshal_go_yaml(tree(990), kTypes, "Root").value_or(""),
            errors({"line 1: cannot unmarshal !!str `x` into int"}));
  EXPECT_EQ(unmarshal_go_yaml(tree(1000), kTypes, "Root").value_or(""),
            "yaml: exceeded max depth of 1000");
  std::optional<YamlNodeTree> built = build_yaml_node_tree(tree(1500));
  ASSERT_TRUE(built);
  std::optional<Value> normalized = normalize_yaml_value(*built, kTypes, built->root, "Root", true);
  ASSERT_TRUE(normalized);
  EXPECT_TRUE(normalized->find("tree"));  // cut where the bound is reached
  // So does a long chain of merges, with types that do not nest.
  std::string chain = "m0: &m0 {port: 1}\n";
  for (int i = 1; i <= 3000; ++i) {
    chain += "m" + std::to_string(i) + ": &m" + std::to_string(i) + " {<<: *m" +
             std::to_string(i - 1) + "}\n";
  }
  EXPECT_EQ(unmarshal_go_yaml(chain + "server: *m3000\n", kTypes, "Root").value_or(""),
            "yaml: exceeded max depth of 1000");
  // A text that skipped the document check still gets the depth error, not a deep walk.
  std::string deep;
  for (int level = 0; level < 25000; ++level) deep += "- ";
  EXPECT_EQ(unmarshal_go_yaml(deep + "x\n", kTypes, "Root").value_or(""),
            "yaml: exceeded max depth of 10000");
}

TEST(UnmarshalGoYaml, TypeErrorsAreBounded) {
  std::string text = "server:\n";
  for (int i = 0; i < 3000; ++i) text += "  a: 1\n";
  std::optional<std::string> got = unmarshal_go_yaml(text, kTypes, "Root");
  ASSERT_TRUE(got);
  EXPECT_EQ(std::count(got->begin(), got->end(), '\n'), static_cast<long>(kMaxYamlTypeErrors));
}

TEST(QualifiedGoTypeName, PrefixesRecordTypes) {
  struct Case {
    const char* type;
    const char* expected;
  } cases[] = {
      {"map[string]Agent", "map[string]config.Agent"},
      {"*Server", "*config.Server"},
      {"[]Profile", "[]config.Profile"},
      {"Root", "config.Root"},
      {"time.Duration", "time.Duration"},
      {"*bool", "*bool"},
      {"map[string][]string", "map[string][]string"},
      {"Unknown", "Unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qualified_go_type_name(kTypes, c.type), c.expected) << c.type;
  }
}

std::string normalized(std::string_view text, bool record_keys = false) {
  std::optional<YamlNodeTree> tree = build_yaml_node_tree(text);
  if (!tree) return "<no tree>";
  std::optional<Value> value = normalize_yaml_value(*tree, kTypes, tree->root, "Root", record_keys);
  return value ? describe_value(*value) : "<nothing>";
}

TEST(NormalizeYamlValue, ShapesValuesAsTheRecordsWouldHoldThem) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  } cases[] = {
      {"durations become nanoseconds", "sessionTimeout: 15m\n",
       "{\"sessionTimeout\": 900000000000}"},
      {"yes words become booleans", "useTouchID: yes\nserver: {enabled: \"on\", flag: maybe}\n",
       "{\"useTouchID\": true, \"server\": {\"enabled\": true, \"flag\": false}}"},
      {"floats are cut toward zero", "server: {port: 8080.9}\ncount: -1e300\n",
       "{\"server\": {\"port\": 8080}, \"count\": -9223372036854775808}"},
      {"what decoding refuses is left out",
       "count: \"12\"\nsessionTimeout: 30\nuseTouchID: 1\nname: [x]\n", "{}"},
      {"null values stay", "server: {port: null}\n", "{\"server\": {\"port\": null}}"},
      {"unknown keys are dropped", "sesionTimeout: 1s\nname: x\n", "{\"name\": \"x\"}"},
      {"null list items are dropped for plain elements", "names: [a, ~, b, '']\n",
       "{\"names\": [\"a\", \"b\", \"\"]}"},
      {"scalars keep their text for strings", "name: 0x1F\nnames: [true, 1.50]\n",
       "{\"name\": \"0x1F\", \"names\": [\"true\", \"1.50\"]}"},
      {"own keys win over merged ones",
       "a: &a {port: 1, bind: x}\nb: &b {port: 2, bind: y, enabled: true}\n"
       "server:\n  <<: [*a, *b]\n  port: 3\n",
       "{\"server\": {\"port\": 3, \"bind\": \"x\", \"enabled\": true}}"},
      {"maps take every key", "agents:\n  bot: {tier: admin, max: 5}\n  other: {}\n",
       "{\"agents\": {\"bot\": {\"tier\": \"admin\", \"max\": 5}, \"other\": {}}}"},
      {"aliases are followed", "x: &x {vault: /v}\nprofiles: {work: *x}\n",
       "{\"profiles\": {\"work\": {\"vault\": \"/v\"}}}"},
      {"a merge into itself ends", "server: &s\n  port: 1\n  <<: *s\n", "{}"},
      {"a document that is not a mapping", "- a\n", "<nothing>"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalized(c.text), c.expected) << c.name;
}

TEST(NormalizeYamlValue, RecordsTheKeysWrittenInEachMapping) {
  EXPECT_EQ(
      normalized("sesionTimeout: 1s\nname: x\nname: y\nserver: {port: 1}\n<<: {name: z}\n", true),
      "{\"name\": \"x\", \"server\": {\"port\": 1, null: [\"port\"]}, "
      "null: [\"sesionTimeout\", \"name\", \"name\", \"server\"]}");
  // A mapping reached through an alias records nothing.
  EXPECT_EQ(normalized("base: &b {port: 1}\nserver: *b\n", true),
            "{\"server\": {\"port\": 1}, null: [\"base\", \"server\"]}");
}

TEST(ResolveYamlScalarNode, DecodesBinaryText) {
  std::optional<YamlNodeTree> tree = build_yaml_node_tree("name: !!binary |\n  aGVs\n  bG8=\n");
  ASSERT_TRUE(tree);
  const YamlNode& value = tree->node(tree->node(tree->root).children[1]);
  Result<ResolvedNode, std::string> resolved = resolve_yaml_scalar_node(value);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->tag, "!!binary");
  EXPECT_EQ(resolved->text, "hello");
  EXPECT_EQ(normalized("name: !!binary /w==\n"), "{\"name\": \"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace quillbox::yaml
