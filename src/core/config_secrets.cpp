#include "core/config_secrets.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/go_quote.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "core/secret_ref.hpp"
#include "crypto/hash.hpp"
#include "yaml/events.hpp"
#include "yaml/scalar_resolve.hpp"
#include "yaml/syntax_tree.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::core {

namespace {

constexpr std::string_view kNotUtf8 = "the document is not valid UTF-8";
constexpr std::string_view kMultipleDocuments =
    "the stream holds more than one YAML document, so it cannot be classified as a whole";
constexpr std::string_view kNonStringKey =
    "the document holds a mapping entry the two parsers read differently (a key that is not a "
    "string in the value tree), so it cannot be classified";

constexpr std::array<std::string_view, 18> kSecretSuffixes = {
    "token",      "tokens",      "apikey",     "apikeys",     "api_key",     "api_keys",
    "password",   "passwords",   "passphrase", "passphrases", "secret",      "secrets",
    "credential", "credentials", "webhook",    "webhooks",    "private_key", "private_keys",
};

std::string join_key(std::string_view prefix, std::string_view key) {
  if (prefix.empty()) return std::string(key);
  std::string out(prefix);
  out.push_back('.');
  out.append(key);
  return out;
}

std::string join_index(std::string_view prefix, std::size_t index) {
  return join_key(prefix, std::to_string(index));
}

// The first document of an already parsed stream, read as values: null without a document.
Result<yaml::Value, std::string> read_first_value(std::string_view text) {
  yaml::DocumentReader reader(text);
  Result<std::optional<yaml::Value>, yaml::ReadError> first = reader.next();
  if (!first)
    return unexpected("the document does not parse: " + describe_read_error(first.error()));
  if (!first->has_value()) return yaml::Value();
  return std::move(**first);
}

// ---- the lossless check ----

bool is_allowed_core_tag(std::string_view tag, yaml::SyntaxKind kind) {
  if (tag == "!!str" || tag == "!!int" || tag == "!!float" || tag == "!!bool" || tag == "!!null") {
    return kind == yaml::SyntaxKind::Scalar;
  }
  if (tag == "!!seq") return kind == yaml::SyntaxKind::Sequence;
  if (tag == "!!map") return kind == yaml::SyntaxKind::Mapping;
  return false;
}

// A tag followed by nothing ("key: !!str" at the end of a line) has no content node; the parser
// reports an empty plain scalar there.
bool has_content(const yaml::SyntaxNode& node) {
  return !(node.kind == yaml::SyntaxKind::Scalar && node.style == yaml::ScalarStyle::Plain &&
           node.value.empty() && node.content_start >= node.end);
}

bool plain_key_fails(std::string_view key) {
  if (key == "<<") return true;
  yaml::ResolvedScalar resolved = yaml::resolve_go_yaml_scalar(key);
  switch (resolved.kind) {
    case yaml::ResolvedScalar::Kind::Null:
    case yaml::ResolvedScalar::Kind::Bool:
    case yaml::ResolvedScalar::Kind::Int:
    case yaml::ResolvedScalar::Kind::Uint:
    case yaml::ResolvedScalar::Kind::Float:
      return true;
    default:
      break;
  }
  if (key.find_first_of("*&[]{},|>%@`") != std::string_view::npos) return true;
  if (key.find(": ") != std::string_view::npos || key.ends_with(':')) return true;
  if (key.empty()) return true;
  char first = key.front();
  return (first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.' ||
         first == '~';
}

bool decoded_key_fails(std::string_view key) {
  if (key.empty()) return true;
  for (std::size_t i = 0; i < key.size(); ++i) {
    auto c = static_cast<unsigned char>(key[i]);
    if (c == '.' || c == '[' || c == '\\' || c < 0x20 || c == 0x7f) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < key.size()) {
      auto next = static_cast<unsigned char>(key[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

bool key_is_classifiable(const yaml::SyntaxTree& tree, std::size_t index) {
  const yaml::SyntaxNode& key = tree.node(index);
  if (key.kind != yaml::SyntaxKind::Scalar) return false;
  if (!key.tag.empty()) {
    if (key.tag != "!!str" || !has_content(key)) return false;
  } else if (key.style == yaml::ScalarStyle::Plain && plain_key_fails(key.value)) {
    return false;
  }
  return !decoded_key_fails(key.value);
}

class UnclassifiableWalk {
 public:
  explicit UnclassifiableWalk(const yaml::SyntaxTree& tree) : tree_(tree) {}

  void walk(std::size_t index, const std::string& path, bool top) {
    const yaml::SyntaxNode& node = tree_.node(index);
    if (!top && !node.tag.empty()) {
      bool core = node.tag.starts_with("!!");
      if ((core && !is_allowed_core_tag(node.tag, node.kind)) || !has_content(node)) {
        found.push_back(path);
        return;
      }
    }
    switch (node.kind) {
      case yaml::SyntaxKind::Scalar:
        return;
      case yaml::SyntaxKind::Alias: {
        std::string_view text = tree_.source(index);
        if (text.starts_with('*')) text.remove_prefix(1);
        if (text.ends_with(':')) found.push_back(path);
        return;
      }
      case yaml::SyntaxKind::Mapping:
        for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
          if (!key_is_classifiable(tree_, node.children[i])) {
            found.push_back(path);
            return;
          }
        }
        for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
          walk(node.children[i + 1], join_key(path, tree_.node(node.children[i]).value), false);
        }
        return;
      case yaml::SyntaxKind::Sequence:
        for (std::size_t i = 0; i < node.children.size(); ++i) {
          walk(node.children[i], join_index(path, i), false);
        }
        return;
    }
  }

  std::vector<std::string> found;

 private:
  const yaml::SyntaxTree& tree_;
};

// ---- the value walk ----

class ValueWalk {
 public:
  void mapping(const yaml::Value& map, const std::string& prefix) {
    for (std::size_t i = 0; i < map.entry_count(); ++i) {
      const yaml::Value& key = map.key_at(i).untagged();
      if (!key.is_string()) {
        failed = true;
        continue;
      }
      std::string path = join_key(prefix, key.text());
      value(map.value_at(i), path, is_secret_config_key(key.text()));
    }
  }

  std::vector<ConfigSecretRecord> records;
  bool failed = false;

 private:
  void value(const yaml::Value& raw, const std::string& path, bool secret) {
    const yaml::Value& v = raw.untagged();
    if (v.is_sequence()) {
      for (std::size_t i = 0; i < v.items().size(); ++i) {
        value(v.items()[i], join_index(path, i), secret);
      }
    } else if (v.is_mapping()) {
      mapping(v, path);
    } else if (secret) {
      records.push_back(record(v, path));
    }
  }

  static ConfigSecretRecord record(const yaml::Value& v, const std::string& path) {
    ConfigSecretRecord out;
    out.key = path;
    out.entry_path = config_secret_entry_path(path);
    switch (v.kind()) {
      case yaml::Value::Kind::Null:
        out.state = ConfigSecretState::kEmpty;
        break;
      case yaml::Value::Kind::String:
        if (v.text().empty()) {
          out.state = ConfigSecretState::kEmpty;
        } else if (v.text().starts_with(kConfigRefPrefix)) {
          out.state = ConfigSecretState::kReference;
        } else {
          out.state = ConfigSecretState::kPlaintext;
          out.value.emplace(std::string_view(v.text()));
        }
        break;
      default:
        out.state = ConfigSecretState::kNonString;
        break;
    }
    return out;
  }
};

Result<yaml::SyntaxTree, std::string> parse_lossless(std::string_view text) {
  if (!is_valid_utf8(text)) return unexpected(std::string(kNotUtf8));
  Result<yaml::SyntaxTree, yaml::SyntaxError> tree = yaml::parse_syntax_tree(text);
  if (!tree)
    return unexpected("the document does not parse: " + describe_syntax_error(tree.error()));
  return std::move(*tree);
}

std::string make_segment(std::string_view piece) {
  std::string out;
  for (std::size_t i = 0; i < piece.size() && out.size() < 64;) {
    auto c = static_cast<unsigned char>(piece[i]);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_';
    out.push_back(keep ? static_cast<char>(c) : '_');
    // A non-ASCII character is one "_", however many bytes it takes.
    std::size_t pos = i;
    if (c < 0x80) {
      ++i;
    } else {
      decode_utf8(piece, pos);
      i = pos > i ? pos : i + 1;
    }
  }
  if (out.empty() || out == "." || out == "..") out.push_back('_');
  return out;
}

}  // namespace

std::string describe_read_error(const yaml::ReadError& error) {
  if (error.kind != yaml::ReadError::Kind::InvalidValue) return error.to_string();
  yaml::ReadError masked = error;
  std::size_t open = masked.message.find('`');
  std::size_t close = masked.message.rfind('`');
  if (open != std::string::npos && close > open) {
    masked.message.replace(open + 1, close - open - 1, "***");
  }
  return masked.to_string();
}

std::string describe_syntax_error(const yaml::SyntaxError& error) {
  std::string message = error.problem;
  if (!error.context.empty()) message = error.context + ": " + message;
  if (error.kind == yaml::SyntaxErrorKind::Reader) return message;
  return message + " at line " + std::to_string(error.problem_mark.line + 1) + " column " +
         std::to_string(error.problem_mark.column + 1);
}

Result<yaml::SyntaxTree, std::string> parse_config_syntax(std::string_view text) {
  yaml::keep_event_stream(text);
  return parse_lossless(text);
}

bool is_secret_config_key(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "base_url" || lower == "allow_private" || lower == "rate_limit_per_min") {
    return false;
  }
  return std::any_of(kSecretSuffixes.begin(), kSecretSuffixes.end(),
                     [&](std::string_view suffix) { return lower.ends_with(suffix); });
}

Result<bool, std::string> holds_multiple_yaml_documents(std::string_view text) {
  yaml::SyntaxTree tree = TRY(parse_lossless(text));
  return tree.documents.size() >= 2;
}

namespace {

std::vector<std::string> unclassifiable_nodes(const yaml::SyntaxTree& tree) {
  if (tree.documents.empty() || tree.documents.front().root == yaml::kNoNode) return {};
  UnclassifiableWalk walk(tree);
  walk.walk(tree.documents.front().root, std::string(), true);
  std::sort(walk.found.begin(), walk.found.end());
  walk.found.erase(std::unique(walk.found.begin(), walk.found.end()), walk.found.end());
  return std::move(walk.found);
}

}  // namespace

Result<std::vector<std::string>, std::string> find_unclassifiable_yaml_nodes(
    std::string_view text) {
  yaml::SyntaxTree tree = TRY(parse_lossless(text));
  return unclassifiable_nodes(tree);
}

Result<std::vector<ConfigSecretRecord>, std::string> classify_config_secrets(
    std::string_view text) {
  yaml::SyntaxTree tree = TRY(parse_lossless(text));
  return classify_config_secrets(text, tree);
}

Result<std::vector<ConfigSecretRecord>, std::string> classify_config_secrets(
    std::string_view text, const yaml::SyntaxTree& tree) {
  if (tree.documents.size() >= 2) return unexpected(std::string(kMultipleDocuments));
  std::vector<std::string> unclassifiable = unclassifiable_nodes(tree);
  if (!unclassifiable.empty()) {
    const std::string& at = unclassifiable.front();
    return unexpected(
        "the document holds a YAML construct the secret classifier does not understand at " +
        (at.empty() ? std::string("the document root") : quote_debug_string(at)) +
        " (a complex, tagged or non-string mapping key, a merge key, !!set/!!pairs/!!omap, or a "
        "tag that does not match its node), so it cannot be classified");
  }
  yaml::Value top = TRY(read_first_value(text));
  if (!top.is_mapping()) return std::vector<ConfigSecretRecord>{};
  ValueWalk walk;
  walk.mapping(top, std::string());
  if (walk.failed) return unexpected(std::string(kNonStringKey));
  return std::move(walk.records);
}

std::string config_secret_entry_path(std::string_view key_path) {
  std::vector<std::string_view> pieces;
  for (std::size_t begin = 0;;) {
    std::size_t dot = key_path.find('.', begin);
    if (dot == std::string_view::npos) {
      pieces.push_back(key_path.substr(begin));
      break;
    }
    pieces.push_back(key_path.substr(begin, dot - begin));
    begin = dot + 1;
  }
  std::string_view name = pieces.back();
  std::size_t first = 0;
  std::size_t last = pieces.size() - 1;  // parents are [first, last)
  if (pieces.size() >= 2 && pieces.front() == "mcp") first = 1;
  if (last - first >= 4) first = last - 3;
  std::string out = "_config/";
  for (std::size_t i = first; i < last; ++i) {
    out += make_segment(pieces[i]);
    out.push_back('/');
  }
  out += make_segment(name);
  return out;
}

Result<std::vector<PlaintextConfigSecret>, std::string> find_plaintext_config_secrets(
    std::string_view text) {
  yaml::SyntaxTree tree = TRY(parse_lossless(text));
  return find_plaintext_config_secrets(text, tree);
}

Result<std::vector<PlaintextConfigSecret>, std::string> find_plaintext_config_secrets(
    std::string_view text, const yaml::SyntaxTree& tree) {
  std::vector<ConfigSecretRecord> records = TRY(classify_config_secrets(text, tree));
  std::vector<PlaintextConfigSecret> out;
  for (ConfigSecretRecord& record : records) {
    if (record.state != ConfigSecretState::kPlaintext) continue;
    out.push_back(PlaintextConfigSecret{std::move(record.key), std::move(record.entry_path),
                                        std::string(kConfigSecretField), std::move(*record.value)});
  }
  return out;
}

Result<std::vector<std::string>, std::string> list_plaintext_secret_keys(std::string_view text) {
  std::vector<ConfigSecretRecord> records = TRY(classify_config_secrets(text));
  std::vector<std::string> out;
  for (ConfigSecretRecord& record : records) {
    if (record.state == ConfigSecretState::kPlaintext) out.push_back(std::move(record.key));
  }
  return out;
}

Result<std::vector<std::string>, std::string> list_maskable_secret_keys(std::string_view text) {
  std::vector<ConfigSecretRecord> records = TRY(classify_config_secrets(text));
  std::vector<std::string> out;
  for (ConfigSecretRecord& record : records) {
    if (record.state == ConfigSecretState::kPlaintext ||
        record.state == ConfigSecretState::kNonString) {
      out.push_back(std::move(record.key));
    }
  }
  return out;
}

std::string hash_config_text(std::string_view text) {
  return hex_encode(crypto::sha256(as_bytes(text)));
}

}  // namespace quillbox::core
