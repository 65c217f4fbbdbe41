// Decoding YAML against Go types the way the earlier tool's YAML library unmarshalled it, with
// its type errors ("yaml: unmarshal errors:\n  line 3: cannot unmarshal !!int `30` into
// time.Duration"), its alias guard, merge keys and duplicate-key check, but without Go records:
// every decision is driven by a Go type name and a table of record types.
//
// Type names follow this grammar: "bool", "int", "int64", "string", "time.Duration",
// "time.Time", "*T" (pointer), "[]T" (list), "map[string]T", and the names of record types in a
// GoTypeRegistry. A caller describes its records once as constant tables:
//
//   constexpr GoField kProfileFields[] = {{"vault", "string"}};
//   constexpr GoRecordType kRecords[] = {{"Config", kConfigFields}, {"Profile", kProfileFields}};
//   constexpr GoTypeRegistry kConfigTypes{"config", kRecords};
//
// and then builds the tree once (build_yaml_node_tree), checks it with
// unmarshal_go_yaml(tree, kConfigTypes, "Config") and takes its values from
// normalize_yaml_value(tree, kConfigTypes, tree.root, "Config", true).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"
#include "yaml/node_tree.hpp"
#include "yaml/scalar_resolve.hpp"
#include "yaml/value.hpp"

namespace quillbox::yaml {

struct GoField {
  std::string_view key;   // the YAML key, compared exactly
  std::string_view type;  // a Go type name
};

struct GoRecordType {
  std::string_view name;
  std::span<const GoField> fields;
};

struct GoTypeRegistry {
  std::string_view package;  // record types print as "{package}.{name}"
  std::span<const GoRecordType> records;

  const GoRecordType* find(std::string_view name) const;
};

// The name as Go prints it: record types get the package prefix ("map[string]Profile" is
// "map[string]config.Profile"); "time.Duration", "*bool" and "map[string][]string" stay.
std::string qualified_go_type_name(const GoTypeRegistry& types, std::string_view type);

// The state of one decoding walk.
struct YamlDecodeState {
  std::vector<std::string> type_errors;
  std::vector<std::size_t> alias_stack;
  std::uint64_t decode_count = 0;
  std::uint64_t alias_count = 0;
  std::size_t alias_depth = 0;
  // While merge keys are applied: the identities of the keys the mapping already has.
  std::optional<std::unordered_set<std::string>> merged_keys;
  std::size_t recursion = 0;
};

// Type errors beyond this many are dropped: a mapping of thousands of equal keys would
// otherwise report every pair of them.
inline constexpr std::size_t kMaxYamlTypeErrors = 1000;

// The walks recurse once per level of the Go type, and once per alias or merge they follow.
// The configuration's types are a few levels deep; only a long chain of merges, or a record
// type that contains itself, goes further, and past this depth the walk stops with the fatal
// "yaml: exceeded max depth of 1000" rather than exhausting the stack. The earlier tool had
// no such bound (its stacks grew without limit).
inline constexpr std::size_t kMaxYamlDecodeDepth = 1000;

// Walks node `node` against `type`. A fatal error text ends the walk; otherwise the result
// says whether the earlier tool would have stored a value, and type errors are appended to the
// state.
Result<bool, std::string> decode_yaml_typed(const YamlNodeTree& tree, const GoTypeRegistry& types,
                                            YamlDecodeState& state, std::size_t node,
                                            std::string_view type);

// The whole check of a text against a root type: nothing, a fatal error text, or
// "yaml: unmarshal errors:" with one indented line per type error. A text without a document
// (or with an empty one) is no error.
std::optional<std::string> unmarshal_go_yaml(std::string_view text, const GoTypeRegistry& types,
                                             std::string_view root_type);
// The same check on a tree already built, for a caller that normalizes the tree afterwards.
std::optional<std::string> unmarshal_go_yaml(const YamlNodeTree& tree, const GoTypeRegistry& types,
                                             std::string_view root_type);

// The value the earlier tool would have stored, as a generic value: "yes"/"on" words become
// booleans, durations integer nanoseconds, and what decoding would refuse is left out. With
// `record_keys`, every mapping normalized for a record or map carries one more entry under the
// null key: the list of the key texts written in it (merge keys excepted). Nothing when the
// node gives no value.
std::optional<Value> normalize_yaml_value(const YamlNodeTree& tree, const GoTypeRegistry& types,
                                          std::size_t node, std::string_view type,
                                          bool record_keys);

// A scalar node's meaning under its tag: the resolved tag ("!!str", "!!int", "!!binary", a
// local tag...), the resolved value, and its text (a "!!binary" scalar's decoded text). Fails
// with the earlier tool's fatal texts for a tag that disagrees with the value and for bad
// base64.
struct ResolvedNode {
  std::string tag;
  ResolvedScalar scalar;  // Kind::String for text, whatever the tag
  std::string text;
};
Result<ResolvedNode, std::string> resolve_yaml_scalar_node(const YamlNode& node);

}  // namespace quillbox::yaml
