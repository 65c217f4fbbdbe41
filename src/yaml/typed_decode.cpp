#include "yaml/typed_decode.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "base/base64.hpp"
#include "base/go_duration.hpp"
#include "base/go_quote.hpp"
#include "base/go_time.hpp"
#include "base/utf8.hpp"
#include "yaml/go_yaml_document.hpp"

namespace quillbox::yaml {

const GoRecordType* GoTypeRegistry::find(std::string_view name) const {
  for (const GoRecordType& record : records) {
    if (record.name == name) return &record;
  }
  return nullptr;
}

std::string qualified_go_type_name(const GoTypeRegistry& types, std::string_view type) {
  auto identifier_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  std::string out;
  for (std::size_t i = 0; i < type.size();) {
    if (!identifier_char(type[i])) {
      out += type[i++];
      continue;
    }
    std::size_t end = i;
    while (end < type.size() && identifier_char(type[end])) ++end;
    std::string_view identifier = type.substr(i, end - i);
    bool package_name = end < type.size() && type[end] == '.';
    if (!package_name && types.find(identifier) != nullptr) {
      out += types.package;
      out += '.';
    }
    out += identifier;
    i = end;
  }
  return out;
}

namespace {

using Kind = ResolvedScalar::Kind;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::size_t kMaxRecursion = kMaxYamlDecodeDepth;
constexpr std::size_t kMaxAliasHops = 63;

std::string_view strip_pointers(std::string_view type) {
  while (type.starts_with('*')) type.remove_prefix(1);
  return type;
}

bool takes_null(std::string_view type) {
  return type.starts_with('*') || type.starts_with("[]") || type.starts_with("map[");
}

bool is_int_type(std::string_view type) { return type == "int" || type == "int64"; }

bool is_yes_no_word(std::string_view text) {
  for (std::string_view word : {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "n", "N", "no",
                                "No", "NO", "off", "Off", "OFF"}) {
    if (text == word) return true;
  }
  return false;
}

bool is_true_word(std::string_view text) {
  for (std::string_view word : {"y", "Y", "on", "On", "ON", "yes", "Yes", "YES"}) {
    if (text == word) return true;
  }
  return false;
}

bool is_merge_key(const YamlNode& node) {
  return node.kind == YamlNode::Kind::Scalar && node.tag == "!!merge" && node.value == "<<";
}

// Bytes that are not UTF-8 become U+FFFD, one per byte.
std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t from = pos;
    char32_t c = decode_utf8(bytes, pos);
    if (c == kInvalidUtf8) {
      append_utf8(out, 0xFFFD);
    } else {
      out.append(bytes.substr(from, pos - from));
    }
  }
  return out;
}

double allowed_alias_ratio(std::uint64_t decodes) {
  if (decodes <= 400000) return 0.99;
  if (decodes >= 4000000) return 0.10;
  return 0.99 - 0.89 * (static_cast<double>(decodes) - 400000.0) / 3600000.0;
}

// A node followed through aliases to what it stands for (nothing for an alias without target).
const YamlNode* follow(const YamlNodeTree& tree, std::size_t index, std::size_t* out = nullptr) {
  for (std::size_t hops = 0; hops <= kMaxAliasHops; ++hops) {
    const YamlNode& node = tree.node(index);
    if (node.kind != YamlNode::Kind::Alias) {
      if (out) *out = index;
      return &node;
    }
    if (node.alias_target == kNoNode) return nullptr;
    index = node.alias_target;
  }
  return nullptr;
}

std::size_t field_index(const GoRecordType& record, std::string_view key) {
  for (std::size_t f = 0; f < record.fields.size(); ++f) {
    if (record.fields[f].key == key) return f;
  }
  return kNoNode;
}

class Decoder {
 public:
  Decoder(const YamlNodeTree& tree, const GoTypeRegistry& types, YamlDecodeState& state)
      : tree_(tree), types_(types), state_(state) {}

  Result<bool, std::string> decode(std::size_t index, std::string_view type) {
    if (++state_.recursion > kMaxRecursion) {
      --state_.recursion;
      return unexpected("yaml: exceeded max depth of " + std::to_string(kMaxYamlDecodeDepth));
    }
    Result<bool, std::string> result = decode_node(index, type);
    --state_.recursion;
    return result;
  }

 private:
  const YamlNodeTree& tree_;
  const GoTypeRegistry& types_;
  YamlDecodeState& state_;

  void type_error(std::string text) {
    if (state_.type_errors.size() < kMaxYamlTypeErrors)
      state_.type_errors.push_back(std::move(text));
  }

  void cannot_unmarshal(const YamlNode& node, std::string_view type) {
    std::string text = "line " + std::to_string(node.line) + ": cannot unmarshal " + node.tag;
    if (node.tag != "!!seq" && node.tag != "!!map") {
      std::string_view value = node.value;
      text += " `";
      if (value.size() > 10) {
        text += value.substr(0, 7);
        text += "...";
      } else {
        text += value;
      }
      text += '`';
    }
    text += " into " + qualified_go_type_name(types_, type);
    type_error(std::move(text));
  }

  Result<bool, std::string> decode_node(std::size_t index, std::string_view type) {
    ++state_.decode_count;
    if (state_.alias_depth > 0) ++state_.alias_count;
    if (state_.alias_count > 100 && state_.decode_count > 1000 &&
        static_cast<double>(state_.alias_count) / static_cast<double>(state_.decode_count) >
            allowed_alias_ratio(state_.decode_count)) {
      return unexpected(std::string("yaml: document contains excessive aliasing"));
    }
    const YamlNode& node = tree_.node(index);
    if (node.kind == YamlNode::Kind::Alias) return decode_alias(index, type);
    if (!(node.tag == "!!null" && !node.indicated_string)) type = strip_pointers(type);
    switch (node.kind) {
      case YamlNode::Kind::Scalar:
        return decode_scalar(node, type);
      case YamlNode::Kind::Mapping:
        return decode_mapping(index, type);
      case YamlNode::Kind::Sequence:
        return decode_sequence(node, type);
      case YamlNode::Kind::Alias:
        break;
    }
    return false;
  }

  Result<bool, std::string> decode_alias(std::size_t index, std::string_view type) {
    const YamlNode& node = tree_.node(index);
    for (std::size_t open : state_.alias_stack) {
      if (open == index) {
        return unexpected("yaml: anchor '" + node.value + "' value contains itself");
      }
    }
    if (node.alias_target == kNoNode) return false;
    state_.alias_stack.push_back(index);
    ++state_.alias_depth;
    Result<bool, std::string> result = decode(node.alias_target, type);
    --state_.alias_depth;
    state_.alias_stack.pop_back();
    return result;
  }

  Result<bool, std::string> decode_scalar(const YamlNode& node, std::string_view type) {
    ResolvedNode resolved = TRY(resolve_yaml_scalar_node(node));
    const ResolvedScalar& r = resolved.scalar;
    if (r.kind == Kind::Null) return takes_null(type);
    bool good = true;
    if (type == "bool") {
      good = r.kind == Kind::Bool || (r.kind == Kind::String && is_yes_no_word(resolved.text));
    } else if (is_int_type(type)) {
      good = r.kind == Kind::Int || (r.kind == Kind::Uint && r.uint_value <= kInt64Max) ||
             (r.kind == Kind::Float && r.float_value <= 9223372036854775808.0);
    } else if (type == "string") {
      good = true;
    } else if (type == "time.Duration") {
      good = r.kind == Kind::String && parse_go_duration(resolved.text).has_value();
    } else if (type == "time.Time") {
      if (r.kind == Kind::Timestamp) return true;
      auto time = parse_go_time_rfc3339(resolved.text);
      if (!time) return unexpected(std::move(time.error()));
      return true;
    } else if (type.starts_with("[]") || type.starts_with("map[") || types_.find(type)) {
      good = false;
    }
    if (!good) cannot_unmarshal(node, type);
    return good;
  }

  Result<bool, std::string> decode_mapping(std::size_t index, std::string_view type) {
    const YamlNode& node = tree_.node(index);
    if (report_duplicate_keys(node)) return false;
    if (const GoRecordType* record = types_.find(type)) return decode_fields(index, type, record);
    if (type == "time.Time") return decode_fields(index, type, nullptr);
    if (type.starts_with("map[string]")) {
      if (node.children.empty()) return true;
      return decode_fields(index, type, nullptr, type.substr(11));
    }
    cannot_unmarshal(node, type);
    return false;
  }

  // Every pair of equal keys, earlier key first, in the order of the earlier key and then the
  // later one. Grouping by key keeps this linear for the usual mapping of distinct keys.
  bool report_duplicate_keys(const YamlNode& node) {
    std::unordered_map<std::string, std::vector<std::size_t>> groups;
    std::size_t keys = node.children.size() / 2;
    auto identity = [&](std::size_t k) {
      const YamlNode& key = tree_.node(node.children[2 * k]);
      return std::string(1, static_cast<char>(key.kind)) + key.value;
    };
    for (std::size_t k = 0; k < keys; ++k) groups[identity(k)].push_back(k);
    bool found = false;
    for (std::size_t k = 0; k < keys; ++k) {
      const std::vector<std::size_t>& group = groups[identity(k)];
      if (group.size() < 2) continue;
      const YamlNode& earlier = tree_.node(node.children[2 * k]);
      for (std::size_t later_index : group) {
        if (later_index <= k) continue;
        found = true;
        if (state_.type_errors.size() >= kMaxYamlTypeErrors) return true;
        const YamlNode& later = tree_.node(node.children[2 * later_index]);
        type_error("line " + std::to_string(later.line) + ": mapping key " +
                   quote_go_string(later.value) + " already defined at line " +
                   std::to_string(earlier.line));
      }
    }
    return found;
  }

  // The fields of a record (`record`), of "time.Time" (no fields), or of a map whose values
  // are `element`.
  Result<bool, std::string> decode_fields(std::size_t index, std::string_view type,
                                          const GoRecordType* record,
                                          std::string_view element = {}) {
    const YamlNode& node = tree_.node(index);
    std::optional<std::unordered_set<std::string>> saved = std::move(state_.merged_keys);
    state_.merged_keys.reset();
    std::vector<bool> set(record ? record->fields.size() : 0, false);
    std::size_t merge_source = kNoNode;
    for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
      std::size_t key_index = node.children[i], value_index = node.children[i + 1];
      const YamlNode& key = tree_.node(key_index);
      if (is_merge_key(key)) {
        merge_source = value_index;
        continue;
      }
      Result<std::optional<std::string>, std::string> key_text = decode_key_string(key_index);
      if (!key_text) {
        state_.merged_keys = std::move(saved);
        return unexpected(std::move(key_text.error()));
      }
      if (!*key_text) continue;
      const std::string& text = **key_text;
      if (saved) {
        if (saved->contains(text)) continue;
        saved->insert(text);
      }
      std::string_view value_type = element;
      if (record != nullptr || element.empty()) {
        std::size_t field = record ? field_index(*record, text) : kNoNode;
        if (field == kNoNode) continue;
        if (set[field]) {
          type_error("line " + std::to_string(key.line) + ": field " + text +
                     " already set in type " + qualified_go_type_name(types_, type));
          continue;
        }
        set[field] = true;
        value_type = record->fields[field].type;
      }
      Result<bool, std::string> decoded = decode(value_index, value_type);
      if (!decoded) {
        state_.merged_keys = std::move(saved);
        return unexpected(std::move(decoded.error()));
      }
    }
    state_.merged_keys = std::move(saved);
    if (merge_source != kNoNode) TRY(apply_merge(node, merge_source, type));
    return true;
  }

  Result<std::optional<std::string>, std::string> decode_key_string(std::size_t index) {
    bool good = TRY(decode(index, "string"));
    if (!good) return std::optional<std::string>();
    const YamlNode* key = follow(tree_, index);
    if (key == nullptr || key->kind != YamlNode::Kind::Scalar) {
      return std::optional<std::string>();
    }
    ResolvedNode resolved = TRY(resolve_yaml_scalar_node(*key));
    if (resolved.scalar.kind == Kind::String) {
      return std::optional<std::string>(std::move(resolved.text));
    }
    return std::optional<std::string>(key->value);
  }

  Result<void, std::string> apply_merge(const YamlNode& parent, std::size_t source,
                                        std::string_view type) {
    bool built_here = false;
    if (!state_.merged_keys) {
      std::unordered_set<std::string> keys;
      for (std::size_t i = 0; i < parent.children.size(); i += 2) {
        const YamlNode* key = follow(tree_, parent.children[i]);
        if (key == nullptr || key->kind != YamlNode::Kind::Scalar) continue;
        ResolvedNode resolved = TRY(resolve_yaml_scalar_node(*key));
        if (resolved.scalar.kind == Kind::String) {
          keys.insert(std::move(resolved.text));
        } else {
          keys.insert(resolved.tag + '\0' + key->value);
        }
      }
      state_.merged_keys = std::move(keys);
      built_here = true;
    }
    const YamlNode& m = tree_.node(source);
    auto is_map_or_alias_to_map = [&](std::size_t index) {
      const YamlNode& n = tree_.node(index);
      if (n.kind == YamlNode::Kind::Mapping) return true;
      if (n.kind != YamlNode::Kind::Alias) return false;
      if (n.alias_target == kNoNode) return true;
      return tree_.node(n.alias_target).kind == YamlNode::Kind::Mapping;
    };
    std::vector<std::size_t> sources;
    if (m.kind == YamlNode::Kind::Sequence) {
      for (std::size_t item : m.children) {
        if (!is_map_or_alias_to_map(item)) return merge_error();
      }
      sources = m.children;
    } else if (is_map_or_alias_to_map(source)) {
      sources.push_back(source);
    } else {
      return merge_error();
    }
    for (std::size_t item : sources) TRY(decode(item, type));
    if (built_here) state_.merged_keys.reset();
    return {};
  }

  static Result<void, std::string> merge_error() {
    return unexpected(std::string("yaml: map merge requires map or sequence of maps as the value"));
  }

  Result<bool, std::string> decode_sequence(const YamlNode& node, std::string_view type) {
    if (!type.starts_with("[]")) {
      cannot_unmarshal(node, type);
      return false;
    }
    for (std::size_t item : node.children) TRY(decode(item, type.substr(2)));
    return true;
  }
};

class Normalizer {
 public:
  Normalizer(const YamlNodeTree& tree, const GoTypeRegistry& types) : tree_(tree), types_(types) {}

  std::optional<Value> normalize(std::size_t index, std::string_view type, bool record) {
    if (recursion_ >= kMaxRecursion) return std::nullopt;
    ++recursion_;
    std::optional<Value> result = normalize_node(index, type, record);
    --recursion_;
    return result;
  }

 private:
  const YamlNodeTree& tree_;
  const GoTypeRegistry& types_;
  std::vector<std::size_t> alias_stack_;
  std::size_t recursion_ = 0;

  bool on_alias_stack(std::size_t index) const {
    for (std::size_t open : alias_stack_) {
      if (open == index) return true;
    }
    return false;
  }

  std::optional<Value> normalize_node(std::size_t index, std::string_view type, bool record) {
    const YamlNode& node = tree_.node(index);
    switch (node.kind) {
      case YamlNode::Kind::Alias: {
        if (on_alias_stack(index) || node.alias_target == kNoNode) return std::nullopt;
        alias_stack_.push_back(index);
        std::optional<Value> value = normalize(node.alias_target, type, false);
        alias_stack_.pop_back();
        return value;
      }
      case YamlNode::Kind::Mapping: {
        type = strip_pointers(type);
        Value out = Value::mapping();
        std::unordered_set<std::string> seen;
        std::vector<Value> recorded;
        if (!normalize_mapping(index, type, seen, out, record ? &recorded : nullptr)) {
          return std::nullopt;
        }
        if (record) out.insert(Value(), Value::sequence(std::move(recorded)));
        return out;
      }
      case YamlNode::Kind::Sequence: {
        type = strip_pointers(type);
        if (!type.starts_with("[]")) return std::nullopt;
        std::string_view element = type.substr(2);
        Value list = Value::sequence();
        for (std::size_t item : node.children) {
          std::optional<Value> value = normalize(item, element, record);
          if (!value || (value->is_null() && !takes_null(element))) continue;
          list.push_back(std::move(*value));
        }
        return list;
      }
      case YamlNode::Kind::Scalar:
        return normalize_scalar(node, strip_pointers(type));
    }
    return std::nullopt;
  }

  std::optional<Value> normalize_scalar(const YamlNode& node, std::string_view type) {
    Result<ResolvedNode, std::string> resolved = resolve_yaml_scalar_node(node);
    if (!resolved) return std::nullopt;
    const ResolvedScalar& r = resolved->scalar;
    bool to_int = is_int_type(type), to_bool = type == "bool",
         to_duration = type == "time.Duration";
    switch (r.kind) {
      case Kind::Null:
        return Value();
      case Kind::String:
        if (to_bool) return Value::boolean(is_true_word(resolved->text));
        if (to_duration) {
          Result<std::int64_t, std::string> nanos = parse_go_duration(resolved->text);
          if (!nanos) return std::nullopt;
          return Value::integer(*nanos);
        }
        if (to_int) return std::nullopt;
        return Value::string(std::move(resolved->text));
      case Kind::Bool:
        if (to_bool) return Value::boolean(r.boolean);
        break;
      case Kind::Int:
        if (to_int) return Value::integer(r.int_value);
        break;
      case Kind::Uint:
        if (to_int) return std::nullopt;  // always above the signed range
        break;
      case Kind::Float:
        if (to_int) return truncate(r.float_value);
        break;
      case Kind::Timestamp:
        if (to_int) return std::nullopt;
        break;
    }
    if (to_int || to_bool || to_duration) return std::nullopt;
    return Value::string(node.value);
  }

  static std::optional<Value> truncate(double value) {
    if (std::isnan(value)) return std::nullopt;
    if (value >= 9223372036854775808.0) return Value::integer(kInt64Max);
    if (value < -9223372036854775808.0) return Value::integer(kInt64Min);
    return Value::integer(static_cast<std::int64_t>(std::trunc(value)));
  }

  // A key's text: a string scalar's resolved text, another scalar's text as written; nothing
  // for a null, a collection or an alias that leads nowhere.
  std::optional<std::string> node_text(std::size_t index) const {
    const YamlNode* node = follow(tree_, index);
    if (node == nullptr || node->kind != YamlNode::Kind::Scalar) return std::nullopt;
    Result<ResolvedNode, std::string> resolved = resolve_yaml_scalar_node(*node);
    if (!resolved || resolved->scalar.kind == Kind::Null) return std::nullopt;
    if (resolved->scalar.kind == Kind::String) return std::move(resolved->text);
    return node->value;
  }

  bool normalize_mapping(std::size_t index, std::string_view type,
                         std::unordered_set<std::string>& seen, Value& out,
                         std::vector<Value>* recorded) {
    const GoRecordType* record = types_.find(type);
    bool no_keys = type == "time.Time";
    std::string_view element;
    if (record == nullptr && !no_keys) {
      if (!type.starts_with("map[string]")) return false;
      element = type.substr(11);
    }
    const YamlNode& node = tree_.node(index);
    std::size_t merge_source = kNoNode;
    for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
      const YamlNode& key = tree_.node(node.children[i]);
      if (is_merge_key(key)) {
        merge_source = node.children[i + 1];
        continue;
      }
      if (recorded) recorded->push_back(Value::string(key.value));
      std::optional<std::string> text = node_text(node.children[i]);
      if (!text || seen.contains(*text)) continue;
      seen.insert(*text);
      std::string_view value_type = element;
      if (no_keys) continue;
      if (record) {
        std::size_t field = field_index(*record, *text);
        if (field == kNoNode) continue;
        value_type = record->fields[field].type;
      }
      bool pass_on = recorded && (key.kind != YamlNode::Kind::Alias || key.value == *text);
      std::optional<Value> value = normalize(node.children[i + 1], value_type, pass_on);
      if (value) out.insert(Value::string(std::move(*text)), std::move(*value));
    }
    if (merge_source == kNoNode) return true;
    const YamlNode& source = tree_.node(merge_source);
    std::vector<std::size_t> items = source.kind == YamlNode::Kind::Sequence
                                         ? source.children
                                         : std::vector<std::size_t>{merge_source};
    for (std::size_t item : items) {
      // A merge that reaches its own mapping again through aliases would never end.
      std::vector<std::size_t> hops;
      std::size_t target = item;
      while (tree_.node(target).kind == YamlNode::Kind::Alias) {
        if (on_alias_stack(target) || hops.size() > kMaxAliasHops ||
            tree_.node(target).alias_target == kNoNode) {
          return false;
        }
        hops.push_back(target);
        target = tree_.node(target).alias_target;
      }
      if (tree_.node(target).kind != YamlNode::Kind::Mapping) continue;
      alias_stack_.insert(alias_stack_.end(), hops.begin(), hops.end());
      bool merged = false;
      if (recursion_ < kMaxRecursion) {
        ++recursion_;
        merged = normalize_mapping(target, type, seen, out, nullptr);
        --recursion_;
      }
      alias_stack_.resize(alias_stack_.size() - hops.size());
      if (!merged) return false;
    }
    return true;
  }
};

}  // namespace

Result<ResolvedNode, std::string> resolve_yaml_scalar_node(const YamlNode& node) {
  ResolvedNode out;
  if (node.indicated_string || node.tag == "!!str") {
    out.tag = "!!str";
    out.text = node.value;
    return out;
  }
  const std::string& tag = node.tag;
  if (tag.empty() || tag == "!!null" || tag == "!!bool" || tag == "!!int" || tag == "!!float" ||
      tag == "!!timestamp") {
    out.scalar = resolve_go_yaml_scalar(node.value);
    out.text = node.value;
    out.tag = std::string(out.scalar.tag());
    if (out.scalar.kind == Kind::Timestamp && !tag.empty() && tag != "!!timestamp") {
      out.scalar = ResolvedScalar{};
      out.tag = "!!str";
    }
    if (tag.empty() || tag == out.tag) return out;
    if (tag == "!!float" && (out.scalar.kind == Kind::Int || out.scalar.kind == Kind::Uint)) {
      double value = out.scalar.kind == Kind::Int ? static_cast<double>(out.scalar.int_value)
                                                  : static_cast<double>(out.scalar.uint_value);
      out.scalar = ResolvedScalar{};
      out.scalar.kind = Kind::Float;
      out.scalar.float_value = value;
      out.tag = "!!float";
      return out;
    }
    return unexpected("yaml: cannot decode " + out.tag + " `" + node.value + "` as a " + tag);
  }
  if (tag == "!!binary") {
    std::string compact;
    for (char c : node.value) {
      if (c != '\n' && c != '\r') compact += c;
    }
    std::optional<Bytes> decoded = base64_decode(compact, kBase64Std, Base64Check::kGoLenient);
    if (!decoded)
      return unexpected(std::string("yaml: !!binary value contains invalid base64 data"));
    out.tag = "!!binary";
    out.text = to_valid_utf8(
        std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
    return out;
  }
  out.tag = tag;
  out.text = node.value;
  return out;
}

Result<bool, std::string> decode_yaml_typed(const YamlNodeTree& tree, const GoTypeRegistry& types,
                                            YamlDecodeState& state, std::size_t node,
                                            std::string_view type) {
  return Decoder(tree, types, state).decode(node, type);
}

std::optional<std::string> unmarshal_go_yaml(std::string_view text, const GoTypeRegistry& types,
                                             std::string_view root_type) {
  std::optional<YamlNodeTree> tree = build_yaml_node_tree(text);
  if (!tree) {
    // Only a text that nests too deep fails to build once parse_go_yaml has passed it.
    if (scan_yaml_depth(text, 0)) return parse_go_yaml(text);
    return std::nullopt;
  }
  return unmarshal_go_yaml(*tree, types, root_type);
}

std::optional<std::string> unmarshal_go_yaml(const YamlNodeTree& tree, const GoTypeRegistry& types,
                                             std::string_view root_type) {
  YamlDecodeState state;
  Result<bool, std::string> decoded = decode_yaml_typed(tree, types, state, tree.root, root_type);
  if (!decoded) return std::move(decoded.error());
  if (state.type_errors.empty()) return std::nullopt;
  std::string out = "yaml: unmarshal errors:";
  for (const std::string& error : state.type_errors) out += "\n  " + error;
  return out;
}

}  // namespace quillbox::yaml

namespace quillbox::yaml {

std::optional<Value> normalize_yaml_value(const YamlNodeTree& tree, const GoTypeRegistry& types,
                                          std::size_t node, std::string_view type,
                                          bool record_keys) {
  return Normalizer(tree, types).normalize(node, type, record_keys);
}

}  // namespace quillbox::yaml
