#include "core/config_keys.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/config_read.hpp"
#include "core/config_secrets.hpp"
#include "core/config_typed.hpp"
#include "core/config_validate.hpp"
#include "core/config_writer.hpp"
#include "testing/testing.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::core {
namespace {

std::string_view parent_of(std::string_view path) {
  std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : path.substr(0, dot);
}

std::string_view last_segment(std::string_view path) {
  std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

// Every mapping key path of a document, list items and map entries under a row's "*" given as
// their own names.
void walk(const yaml::Value& value, const std::string& path, std::vector<std::string>& out) {
  const yaml::Value& v = value.untagged();
  if (!path.empty()) out.push_back(path);
  if (v.is_mapping()) {
    for (std::size_t i = 0; i < v.entry_count(); ++i) {
      const yaml::Value& key = v.key_at(i).untagged();
      if (!key.is_string()) continue;
      walk(v.value_at(i), path.empty() ? key.text() : path + "." + key.text(), out);
    }
  } else if (v.is_sequence()) {
    const ConfigKey* row = find_config_key(path);
    if (row == nullptr || row->record_type().empty()) return;
    for (std::size_t i = 0; i < v.items().size(); ++i) {
      walk(v.items()[i], path + "." + std::to_string(i), out);
    }
  }
}

// A row's path, or an element of a row's map or list (agents.ci, scan_patterns.0).
bool is_row_or_element(std::string_view path) {
  if (find_config_key(path) != nullptr) return true;
  const ConfigKey* parent = find_config_key(parent_of(path));
  if (parent == nullptr) return false;
  std::string_view type = parent->go_type;
  if (type.starts_with('*')) type.remove_prefix(1);
  return type.starts_with("map[") || type.starts_with("[]");
}

std::vector<std::string> key_paths(std::string_view text) {
  auto value = yaml::read_yaml_value(text);
  EXPECT_TRUE(value.has_value());
  std::vector<std::string> out;
  if (value) walk(*value, "", out);
  return out;
}

// The text of a file that writes `value` at the dotted path, sections nested.
std::string nested(std::string_view path, std::string_view value) {
  std::string out;
  int indent = 0;
  for (;;) {
    std::size_t dot = path.find('.');
    out +=
        std::string(static_cast<std::size_t>(indent), ' ') + std::string(path.substr(0, dot)) + ":";
    if (dot == std::string_view::npos) break;
    out += "\n";
    path.remove_prefix(dot + 1);
    indent += 2;
  }
  return out + " " + std::string(value) + "\n";
}

TEST(ConfigKeys, RowsFormOneTreeAndAgreeWithTheNameRules) {
  std::set<std::string_view> seen;
  for (const ConfigKey& key : config_keys()) {
    EXPECT_TRUE(seen.insert(key.path).second) << key.path << " has two rows";
    EXPECT_EQ(find_config_key(key.path), &key) << key.path;
    std::string_view parent = parent_of(key.path);
    if (parent.ends_with(".*")) parent = parent_of(parent);
    if (!parent.empty()) {
      const ConfigKey* up = find_config_key(parent);
      ASSERT_NE(up, nullptr) << key.path << " has no parent row";
      EXPECT_LT(up, &key) << key.path << " comes before its parent";
      EXPECT_TRUE(!up->record_type().empty() || up->has(kKeyRaw)) << key.path;
      EXPECT_EQ(key.has(kKeyRaw), up->has(kKeyRaw) || key.go_type.empty()) << key.path;
    }
    // The masking and the gated read of `config get` go by the key's name.
    EXPECT_EQ(key.has(kKeySecret), is_secret_config_key(last_segment(key.path))) << key.path;
    EXPECT_EQ(key.go_type.empty(), key.has(kKeyRaw)) << key.path;
  }
  EXPECT_EQ(find_config_key("agents.ci.tier"), find_config_key("agents.*.tier"));
  EXPECT_EQ(find_config_key("scan_patterns.3.name"), find_config_key("scan_patterns.*.name"));
  for (std::string_view unknown : {"", "vault.", ".vault", "vault..path", "vault.pathx",
                                   "vault.path.more", "security.gateway", "agents.ci", "nothing"}) {
    EXPECT_EQ(find_config_key(unknown), nullptr) << unknown;
  }
}

TEST(ConfigKeys, NoKeyIsKnownOutsideTheTable) {
  // The typed records are made of rows.
  for (const yaml::GoRecordType& record : config_go_types().records) {
    for (const yaml::GoField& field : record.fields) {
      bool found = false;
      for (const ConfigKey& key : config_keys()) {
        found = found || (last_segment(key.path) == field.key && key.go_type == field.type);
      }
      EXPECT_TRUE(found) << record.name << "." << field.key;
    }
  }
  // The fixture writes every key the reader takes; its one other key is ignored by reading.
  std::string full = test::read_fixture("config/full.yaml");
  for (const std::string& path : key_paths(full)) {
    if (path == "misspelt_key") continue;
    EXPECT_TRUE(is_row_or_element(path)) << path << " is read but has no row";
  }
  // The writer writes rows only.
  auto config = parse_config(full);
  ASSERT_TRUE(config.has_value()) << config.error().message();
  for (const Config& c : {*config, default_config("/v")}) {
    for (const std::string& path : key_paths(render_config_yaml(c))) {
      EXPECT_TRUE(is_row_or_element(path)) << path << " is written but has no row";
    }
  }
}

TEST(ConfigKeys, EachFallbackIsWhatReadingGivesForALeftOutKey) {
  for (const ConfigKey& key : config_keys()) {
    if (key.fallback.empty()) continue;
    std::string_view section = parent_of(key.path);
    std::string without = section.empty() ? "{}\n" : nested(section, "{}");
    std::string with = nested(key.path, key.fallback);
    auto left_out = parse_config(without);
    auto written = parse_config(with);
    ASSERT_TRUE(left_out.has_value()) << without;
    ASSERT_TRUE(written.has_value()) << with << written.error().message();
    EXPECT_EQ(*written, *left_out) << key.path << " reads " << key.fallback << " otherwise";
  }
}

// Reading refuses the word, warns, or leaves a problem for validation; only the top-level
// "authMethod" reads an unknown word as its fallback without a word, as the earlier tool did.
TEST(ConfigKeys, AWordOutsideTheChoicesIsNeverTakenAsOne) {
  for (const ConfigKey& key : config_keys()) {
    if (key.choices.empty()) continue;
    std::string path(key.path);
    if (std::size_t star = path.find('*'); star != std::string::npos) {
      path.replace(star, 1, "default");
    }
    auto problems = [&](std::string_view word, bool& refused) {
      std::vector<std::string> warnings;
      std::atomic<bool> once{false};
      auto config = parse_config_yaml(nested(path, word), warnings, once);
      refused = !config.has_value() || !warnings.empty() || !validate_config(*config).empty();
      return config.has_value() ? std::string() : config.error().message();
    };
    std::string_view rest = key.choices;
    while (!rest.empty()) {
      std::size_t bar = rest.find('|');
      std::string_view word = rest.substr(0, bar);
      bool refused = true;
      std::string error = problems(word, refused);
      EXPECT_FALSE(refused) << key.path << ": " << word << " " << error;
      rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    }
    bool refused = false;
    std::string error = problems("bogus", refused);
    if (!refused) {
      auto bogus = parse_config(nested(path, "bogus"));
      auto fallback = parse_config(nested(path, key.fallback));
      refused = bogus && fallback && *bogus == *fallback;
    }
    EXPECT_TRUE(refused) << key.path;
    if (!error.empty()) {
      EXPECT_NE(error.find(listed_choices(key)), std::string::npos) << key.path << ": " << error;
    }
  }
}

}  // namespace
}  // namespace quillbox::core
