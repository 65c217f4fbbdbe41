// The YAML layer on arbitrary bytes: no crash, no runaway work, and every node's range lies in
// the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "yaml/go_yaml_document.hpp"
#include "yaml/node_tree.hpp"
#include "yaml/scalar_resolve.hpp"
#include "yaml/syntax_tree.hpp"
#include "yaml/typed_decode.hpp"
#include "yaml/value_reader.hpp"

using namespace quillbox::yaml;

namespace {

constexpr GoField kItemFields[] = {
    {"name", "string"},        {"count", "int"},      {"on", "*bool"},
    {"wait", "time.Duration"}, {"when", "time.Time"}, {"child", "*Item"},
};
constexpr GoField kRootFields[] = {
    {"items", "[]Item"}, {"byName", "map[string]*Item"},     {"tags", "[]string"},
    {"item", "Item"},    {"nested", "[][]map[string]int64"},
};
constexpr GoRecordType kRecords[] = {{"Item", kItemFields}, {"Root", kRootFields}};
constexpr GoTypeRegistry kTypes{"fuzz", kRecords};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)resolve_go_yaml_scalar(text);
  (void)scan_yaml_depth(text, 1);
  (void)parse_go_yaml(text);
  (void)unmarshal_go_yaml(text, kTypes, "Root");

  if (auto tree = build_yaml_node_tree(text)) {
    (void)normalize_yaml_value(*tree, kTypes, tree->root, "Root", true);
  }

  if (auto syntax = parse_syntax_tree(text)) {
    for (const SyntaxNode& node : syntax->nodes) {
      if (node.start > node.end || node.end > text.size() || node.content_start > text.size()) {
        std::abort();
      }
    }
  }

  DocumentReader reader(text, ReadOptions{.max_depth = 200, .max_alias_nodes = 10000});
  for (int documents = 0; documents < 16; ++documents) {
    auto value = reader.next();
    if (!value || !*value) break;
  }
  return 0;
}
