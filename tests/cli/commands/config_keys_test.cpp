// Every row of the configuration key table through the built binary: `config set` writes it,
// Python's YAML library reads the file back, `config get` prints it, and the file still reads
// and validates.
#include "core/config_keys.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/quillbox_home.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

// A vault whose agent, policy, profile and pattern the "*" rows are set on.
constexpr std::string_view kStart =
    "agents:\n  bot: {}\nprofiles:\n  work: {}\nscan_patterns:\n  - name: a\n"
    "paymentPolicies:\n  p:\n    instrument: cards/visa\n    allowed_merchants: [shop]\n"
    "    currency: EUR\n";

// The name each "*" stands for, by the row it is under.
std::string concrete(std::string_view pattern) {
  static const std::map<std::string_view, std::string_view> kNames = {
      {"agents", "bot"}, {"profiles", "work"}, {"scan_patterns", "0"}, {"paymentPolicies", "p"}};
  std::string path(pattern);
  std::size_t star = path.find('*');
  if (star != std::string::npos) path.replace(star, 1, kNames.at(pattern.substr(0, star - 1)));
  return path;
}

// A value of the row's type that leaves the file valid and needs no approval to set.
std::string sample(const core::ConfigKey& key) {
  static const std::map<std::string_view, std::string_view> kValues = {
      {"security.value_approval", "required"},
      {"security.approval_fallback", "none"},
      {"authMethod", "touchid"},
      {"vault.authMethod", "touchid"},
      {"agents.*.approvalMode", "deny"},
      {"agents.*.promptInjectionMode", "wrap"},
      {"agents.*.tier", "standard"},
      {"agents.*.paymentPolicy", "p"},
      {"vault.argon2id_time", "3"},
      {"vault.argon2id_memory", "65536"},
      {"vault.argon2id_threads", "4"},
      {"vault.last_rotated", "2024-01-02T03:04:05Z"},
      {"paymentPolicies.*.max_amount.per_transaction", "12.50"},
      {"paymentPolicies.*.max_amount.per_day", "40"},
  };
  if (auto it = kValues.find(key.path); it != kValues.end()) return std::string(it->second);
  std::string_view type = key.go_type;
  if (type.starts_with('*')) type.remove_prefix(1);
  if (type == "bool") return "true";
  if (type == "int" || type == "int64") return "7";
  if (type == "time.Duration") return "90s";
  if (type == "[]string") return "[a, b]";
  if (type == "map[string][]string") return "{tool: [a]}";
  return "sample text";
}

// The rows of one top-level key: set one by one into the same file, which validates at the end.
class ConfigKeyRoundTrip : public testing::TestWithParam<std::string_view> {};

TEST_P(ConfigKeyRoundTrip, EveryRowGoesThroughSetTheFileAndGet) {
  QuillboxHome home;
  fs::path vault = home.make_vault("agent", kStart);
  TempDir cases;
  int n = 0;
  for (const core::ConfigKey& key : core::config_keys()) {
    std::string_view top = key.path.substr(0, key.path.find('.'));
    if (top != GetParam() || !key.record_type().empty() || key.has(core::kKeyReserved)) continue;
    std::string path = concrete(key.path);
    std::string value = sample(key);
    // `config set` names no list item: an item's key goes in with a new list.
    std::string set_path = path;
    std::string set_value = value;
    if (std::size_t item = path.find(".0."); item != std::string::npos) {
      set_path = path.substr(0, item);
      set_value = "[{" + path.substr(item + 3) + ": " + value + "}]";
    }
    RunResult set = home.run({"--vault", vault.string(), "config", "set", set_path, set_value});
    ASSERT_EQ(set.exit_status, 0) << key.path << ": " << set.err;
    EXPECT_EQ(set.out, "Set " + set_path + " = " + set_value + "\n") << key.path;
    RunResult get = home.run({"--vault", vault.string(), "config", "get", path});
    ASSERT_EQ(get.exit_status, 0) << key.path << ": " << get.err;

    fs::path dir = cases / std::to_string(n++);
    fs::create_directories(dir);
    write_file(dir / "config.yaml", read_file(vault / "config.yaml"));
    write_file(dir / "path", path);
    write_file(dir / "sample", value);
    write_file(dir / "get", get.out);
  }
  ASSERT_GT(n, 0) << "no rows under " << GetParam();
  RunResult valid = home.run({"--vault", vault.string(), "config", "validate"});
  EXPECT_EQ(valid.exit_status, 0) << valid.out << valid.err;
  // Python's reading of each file holds the value at its path, and so does what get printed.
  const char* kCheck = R"(
import os, sys, yaml
bad = []
for case in sorted(os.listdir(sys.argv[1])):
    d = os.path.join(sys.argv[1], case)
    read = lambda name: open(os.path.join(d, name)).read()
    node = yaml.safe_load(read("config.yaml"))
    for part in read("path").split("."):
        node = node[int(part)] if isinstance(node, list) else node[part]
    want = yaml.safe_load(read("sample"))
    got = yaml.safe_load(read("get"))
    if not (node == want == got):
        bad.append("%s: file %r, get %r, set %r" % (read("path"), node, got, want))
sys.stdout.write("".join(line + "\n" for line in bad))
)";
  RunResult python = run_program({"python3", "-c", kCheck, cases.path().string()});
  EXPECT_EQ(python.exit_status, 0) << python.err;
  EXPECT_EQ(python.out, "");
}

// One test per top-level key, so that they run side by side.
std::vector<std::string_view> top_level_keys() {
  std::vector<std::string_view> out;
  for (const core::ConfigKey& key : core::config_keys()) {
    if (key.path.find('.') == std::string_view::npos && !key.has(core::kKeyReserved)) {
      out.push_back(key.path);
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(ConfigKeyTable, ConfigKeyRoundTrip, testing::ValuesIn(top_level_keys()),
                         [](const testing::TestParamInfo<std::string_view>& info) {
                           return std::string(info.param);
                         });

TEST(ConfigKeyTable, ReservedRowsAreRefusedBySet) {
  QuillboxHome home;
  fs::path vault = home.make_vault("agent", kStart);
  for (const core::ConfigKey& key : core::config_keys()) {
    if (!key.has(core::kKeyReserved)) continue;
    RunResult set =
        home.run({"--vault", vault.string(), "config", "set", std::string(key.path), "1"});
    EXPECT_EQ(set.exit_status, 6) << key.path;
    EXPECT_EQ(set.err,
              "Error: security.gate is written only by a gated config set or the migration "
              "cutover\n")
        << key.path;
    EXPECT_EQ(read_file(vault / "config.yaml"), kStart) << key.path;
  }
}

}  // namespace
}  // namespace quillbox::test
