#include "core/config_secret_edit.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/go_quote.hpp"
#include "core/config_secrets.hpp"
#include "core/secret_ref.hpp"

namespace quillbox::core {

namespace {

constexpr std::string_view kMultipleDocuments =
    "the stream holds more than one YAML document, so it cannot be classified as a whole";
constexpr std::string_view kNoDocument = "the document holds no YAML document";

// Aliases may repeat a subtree many times over; past this many visited nodes the key is masked
// rather than walked further.
constexpr std::size_t kMaskWalkBudget = 100000;

Result<void, std::string> refuse_multiple_documents(std::string_view text) {
  if (TRY(holds_multiple_yaml_documents(text))) {
    return unexpected(std::string(kMultipleDocuments));
  }
  return {};
}

Result<yaml::SyntaxTree, std::string> parse_for_editing(std::string_view text) {
  Result<yaml::SyntaxTree, std::string> tree = parse_config_syntax(text);
  if (!tree) {
    std::string message = std::move(tree).error();
    constexpr std::string_view kParse = "the document does not parse: ";
    if (message.starts_with(kParse)) {
      message = "the document cannot be edited: " + message.substr(kParse.size());
    }
    return unexpected(std::move(message));
  }
  return std::move(*tree);
}

// Sets every path to the mask; the failing path is worded by `what`.
Result<std::string, std::string> mask_paths(const yaml::SyntaxTree& tree,
                                            const std::vector<std::string>& paths,
                                            std::string_view what) {
  std::vector<yaml::ScalarReplacement> replacements;
  replacements.reserve(paths.size());
  for (const std::string& path : paths) {
    replacements.push_back({path, std::string(kConfigSecretMask)});
  }
  Result<std::string, yaml::EditError> edited =
      yaml::replace_with_string_scalars(tree, replacements);
  if (!edited) {
    return unexpected("the " + std::string(what) + " " +
                      quote_debug_string(paths[edited.error().index]) + " cannot be masked");
  }
  return std::move(*edited);
}

bool is_null_scalar(const yaml::SyntaxNode& node) {
  if (node.style != yaml::ScalarStyle::Plain) return false;
  return node.value.empty() || node.value == "~" || node.value == "null" || node.value == "Null" ||
         node.value == "NULL";
}

bool names_or_contains(std::string_view path, std::string_view query) {
  return path == query ||
         (path.size() > query.size() && path.starts_with(query) && path[query.size()] == '.');
}

// Collects the paths of lookup_config_key over the lossless tree.
class SecretPathWalk {
 public:
  SecretPathWalk(const yaml::SyntaxTree& tree, std::string_view query)
      : tree_(tree), query_(query) {}

  // True as soon as a collected path names the query or one of its descendants.
  bool found() const { return found_; }

  void walk(std::size_t index, const std::string& path, bool secret) {
    if (found_) return;
    if (++visited_ > kMaskWalkBudget) {
      found_ = true;
      return;
    }
    const yaml::SyntaxNode& node = tree_.node(index);
    switch (node.kind) {
      case yaml::SyntaxKind::Scalar: {
        bool no_content = !node.tag.empty() && node.style == yaml::ScalarStyle::Plain &&
                          node.value.empty() && node.content_start >= node.end;
        bool needs_mask = no_content || (!is_null_scalar(node) && !node.value.empty() &&
                                         !node.value.starts_with(kConfigRefPrefix));
        if (secret && needs_mask) collect(path);
        return;
      }
      case yaml::SyntaxKind::Alias: {
        std::size_t target = node.alias_target;
        if (target == yaml::kNoNode ||
            std::find(aliases_.begin(), aliases_.end(), target) != aliases_.end()) {
          if (secret) collect(path);
          return;
        }
        aliases_.push_back(target);
        walk(target, path, secret);
        aliases_.pop_back();
        return;
      }
      case yaml::SyntaxKind::Mapping:
        for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
          const yaml::SyntaxNode& key = tree_.node(node.children[i]);
          if (key.kind != yaml::SyntaxKind::Scalar) continue;
          std::string child = path.empty() ? key.value : path + "." + key.value;
          walk(node.children[i + 1], child, is_secret_config_key(key.value));
        }
        return;
      case yaml::SyntaxKind::Sequence:
        for (std::size_t i = 0; i < node.children.size(); ++i) {
          std::string child = path.empty() ? std::to_string(i) : path + "." + std::to_string(i);
          walk(node.children[i], child, secret);
        }
        return;
    }
  }

 private:
  void collect(const std::string& path) {
    if (names_or_contains(path, query_)) found_ = true;
  }

  const yaml::SyntaxTree& tree_;
  std::string_view query_;
  std::vector<std::size_t> aliases_;  // alias targets on the current path
  std::size_t visited_ = 0;
  bool found_ = false;
};

std::optional<std::size_t> parse_lookup_index(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return static_cast<std::size_t>(value);
}

}  // namespace

Result<std::string, std::string> replace_config_secrets(
    std::string_view text, std::span<const yaml::ScalarReplacement> replacements) {
  TRY(refuse_multiple_documents(text));
  yaml::SyntaxTree tree = TRY(parse_for_editing(text));
  if (tree.documents.empty()) return unexpected(std::string(kNoDocument));
  Result<std::string, yaml::EditError> edited =
      yaml::replace_with_string_scalars(tree, replacements);
  if (!edited) {
    return unexpected("the key " + quote_debug_string(replacements[edited.error().index].path) +
                      " cannot be rewritten: " + edited.error().message);
  }
  return std::move(*edited);
}

Result<std::optional<std::string>, std::string> mask_config_secrets(std::string_view text) {
  TRY(refuse_multiple_documents(text));
  std::vector<std::string> unreadable = TRY(find_unclassifiable_yaml_nodes(text));
  if (std::find(unreadable.begin(), unreadable.end(), "") != unreadable.end()) {
    return unexpected(std::string(
        "the document root holds a YAML construct the secret classifier does not understand (a "
        "complex, tagged or non-string mapping key, a merge key or a tag outside the allow-list), "
        "so no masked view of it can be produced"));
  }
  yaml::SyntaxTree tree = TRY(parse_for_editing(text));
  if (tree.documents.empty()) return std::optional<std::string>();
  std::string view(text);
  if (!unreadable.empty()) view = TRY(mask_paths(tree, unreadable, "unclassifiable YAML node"));

  std::vector<std::string> maskable = TRY(list_maskable_secret_keys(view));
  if (!maskable.empty()) {
    yaml::SyntaxTree masked = TRY(parse_for_editing(view));
    if (masked.documents.empty()) return unexpected(std::string(kNoDocument));
    view = TRY(mask_paths(masked, maskable, "secret-bearing key"));
  }
  if (maskable.empty() && unreadable.empty()) return std::optional<std::string>();

  std::vector<ConfigSecretRecord> records = TRY(classify_config_secrets(view));
  for (const ConfigSecretRecord& record : records) {
    bool shown = record.state == ConfigSecretState::kNonString ||
                 (record.state == ConfigSecretState::kPlaintext &&
                  record.value->view() != kConfigSecretMask);
    if (shown) {
      return unexpected("the secret-bearing key " + quote_debug_string(record.key) +
                        " is still readable after masking");
    }
  }
  return std::optional<std::string>(std::move(view));
}

Result<bool, std::string> lookup_config_key(std::string_view text, std::string_view key_path) {
  yaml::SyntaxTree tree = TRY(parse_config_syntax(text));
  if (!tree.documents.empty() && tree.documents.front().root != yaml::kNoNode) {
    std::size_t root = tree.documents.front().root;
    if (tree.node(root).kind == yaml::SyntaxKind::Mapping) {
      SecretPathWalk walk(tree, key_path);
      walk.walk(root, std::string(), false);
      if (walk.found()) return true;
    }
  }
  std::vector<std::string> unreadable = TRY(find_unclassifiable_yaml_nodes(text));
  for (const std::string& path : unreadable) {
    if (path.empty() || names_or_contains(path, key_path) || names_or_contains(key_path, path)) {
      return true;
    }
  }
  return false;
}

const yaml::Value* lookup_yaml_path(const yaml::Value& root, std::string_view key_path) {
  const yaml::Value* at = &root.untagged();
  for (std::size_t begin = 0;;) {
    std::size_t dot = key_path.find('.', begin);
    std::string_view piece = key_path.substr(
        begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin);
    if (at->is_sequence()) {
      std::optional<std::size_t> index = parse_lookup_index(piece);
      if (!index || *index >= at->items().size()) return nullptr;
      at = &at->items()[*index];
    } else if (at->is_mapping()) {
      at = at->find(piece);
      if (at == nullptr) return nullptr;
    } else {
      return nullptr;
    }
    at = &at->untagged();
    if (dot == std::string_view::npos) return at;
    begin = dot + 1;
  }
}

std::string tag_yaml_merge_keys(std::string_view text) {
  Result<yaml::SyntaxTree, yaml::SyntaxError> parsed = yaml::parse_syntax_tree(text);
  if (!parsed || parsed->documents.empty()) return std::string(text);
  const yaml::SyntaxTree& tree = *parsed;
  std::size_t root = tree.documents.front().root;
  if (root == yaml::kNoNode || tree.node(root).kind == yaml::SyntaxKind::Scalar ||
      tree.node(root).kind == yaml::SyntaxKind::Alias) {
    return std::string(text);
  }
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> pending = {root};
  while (!pending.empty()) {
    const yaml::SyntaxNode& node = tree.node(pending.back());
    pending.pop_back();
    if (node.kind == yaml::SyntaxKind::Scalar) {
      if (node.tag.empty() && node.style == yaml::ScalarStyle::Plain && node.value == "<<") {
        offsets.push_back(node.content_start);
      }
    } else if (node.kind != yaml::SyntaxKind::Alias) {
      pending.insert(pending.end(), node.children.rbegin(), node.children.rend());
    }
  }
  std::sort(offsets.begin(), offsets.end());
  std::string out(text);
  for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) {
    std::size_t at = *it;
    bool boundary = at == out.size() ||
                    (at < out.size() && (static_cast<unsigned char>(out[at]) & 0xc0) != 0x80);
    if (boundary) out.insert(at, "!!merge ");
  }
  return out;
}

}  // namespace quillbox::core
