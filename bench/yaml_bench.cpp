#include <benchmark/benchmark.h>

#include <string>

#include "yaml/go_yaml_document.hpp"
#include "yaml/typed_decode.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::yaml {
namespace {

// A configuration file of ordinary size: a few sections and a dozen agent profiles.
std::string sample_config() {
  std::string text =
      "vault:\n  path: /home/user/vault\n  search_index: true\n"
      "sessionTimeout: 15m\nsessionMaxLifetime: 8h\n"
      "mcp:\n  port: 8080\n  bind: 127.0.0.1\n  trusted_proxy_ips: [10.0.0.1, 10.0.0.2]\n"
      "agents:\n";
  for (int i = 0; i < 12; ++i) {
    text += "  agent" + std::to_string(i) +
            ":\n    tier: standard\n    canWrite: yes\n    approvalTimeout: 5m\n"
            "    allowedPaths: [work/*, personal/*]\n";
  }
  return text;
}

constexpr GoField kAgentFields[] = {{"tier", "*string"},
                                    {"canWrite", "*bool"},
                                    {"approvalTimeout", "*time.Duration"},
                                    {"allowedPaths", "[]string"}};
constexpr GoField kVaultFields[] = {{"path", "string"}, {"search_index", "bool"}};
constexpr GoField kMcpFields[] = {
    {"port", "int"}, {"bind", "string"}, {"trusted_proxy_ips", "[]string"}};
constexpr GoField kConfigFields[] = {{"vault", "*VaultConfig"},
                                     {"sessionTimeout", "time.Duration"},
                                     {"sessionMaxLifetime", "time.Duration"},
                                     {"mcp", "*MCPConfig"},
                                     {"agents", "map[string]AgentProfile"}};
constexpr GoRecordType kRecords[] = {{"AgentProfile", kAgentFields},
                                     {"Config", kConfigFields},
                                     {"MCPConfig", kMcpFields},
                                     {"VaultConfig", kVaultFields}};
constexpr GoTypeRegistry kTypes{"config", kRecords};

void BM_ParseGoYaml(benchmark::State& state) {
  std::string text = sample_config();
  for (auto _ : state) benchmark::DoNotOptimize(parse_go_yaml(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseGoYaml);

void BM_UnmarshalAndNormalize(benchmark::State& state) {
  std::string text = sample_config();
  for (auto _ : state) {
    benchmark::DoNotOptimize(unmarshal_go_yaml(text, kTypes, "Config"));
    std::optional<YamlNodeTree> tree = build_yaml_node_tree(text);
    benchmark::DoNotOptimize(normalize_yaml_value(*tree, kTypes, tree->root, "Config", true));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_UnmarshalAndNormalize);

void BM_ReadYamlValue(benchmark::State& state) {
  std::string text = sample_config();
  for (auto _ : state) benchmark::DoNotOptimize(read_yaml_value(text).has_value());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadYamlValue);

}  // namespace
}  // namespace quillbox::yaml
