// Which values of a vault's config.yaml are secrets: credentials under secret-bearing keys
// ("github_token", "api_keys", "db_password"), which the migration moves into vault entries
// under "_config/" and replaces by references "quillbox://<path>#credential".
//
// The classification reads the text twice: the value tree decides what is a secret, and the
// lossless syntax tree refuses every construct on which the two readings could disagree
// (complex, tagged or non-string keys, merge keys, odd tags), because the migration edits the
// text through the lossless tree by the key paths the value tree gave. A text that cannot be
// classified as a whole yields no records at all.
//
// A key path joins mapping keys with "." and uses the zero-based index for a sequence item
// (agents.bot.token, webhooks.0). Error texts name key paths, never values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "yaml/syntax_tree.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::core {

// The one field of a "_config/" entry that receives a moved value.
inline constexpr std::string_view kConfigSecretField = "credential";

// Whether a single mapping key names a secret: its ASCII-lower-cased form ends with "token",
// "password", "api_key", "secret", "webhook", "private_key" and the like (plural forms too),
// except "base_url", "allow_private" and "rate_limit_per_min".
bool is_secret_config_key(std::string_view name);

enum class ConfigSecretState : std::uint8_t {
  kPlaintext,  // a non-empty string that is not a reference
  kNonString,  // a boolean or a number
  kReference,  // a string beginning with "quillbox://"
  kEmpty,      // null or the empty string
};

// One value under a secret-bearing key.
struct ConfigSecretRecord {
  std::string key;         // the key path
  std::string entry_path;  // config_secret_entry_path(key)
  ConfigSecretState state = ConfigSecretState::kEmpty;
  std::optional<SecretString> value;  // kPlaintext only
};

// Every value under a secret-bearing key, in document order, or the first reason the text
// cannot be classified: not UTF-8, does not parse, more than one document, a construct of
// find_unclassifiable_yaml_nodes, or a key that is not a string in the value tree. A text whose
// top value is not a mapping (or is empty) has no records.
Result<std::vector<ConfigSecretRecord>, std::string> classify_config_secrets(std::string_view text);
// The same for a text whose tree the caller already has from parse_config_syntax, so that the
// text is not parsed again for it.
Result<std::vector<ConfigSecretRecord>, std::string> classify_config_secrets(
    std::string_view text, const yaml::SyntaxTree& tree);

// Whether the stream holds two or more documents; errors as classify_config_secrets.
Result<bool, std::string> holds_multiple_yaml_documents(std::string_view text);

// The key paths (sorted, distinct) of the constructs the classifier does not understand in the
// first document; "" for the top node itself.
Result<std::vector<std::string>, std::string> find_unclassifiable_yaml_nodes(std::string_view text);

// The entry a key path's value moves to: "_config/" and up to three parents and the name, each
// made a segment (ASCII letters, digits, "-", "." and "_" kept, anything else "_", at most 64
// bytes). A leading "mcp" is dropped when more follows: mcp.oauth.client_secret becomes
// _config/oauth/client_secret.
std::string config_secret_entry_path(std::string_view key_path);

// A plaintext secret with where it moves.
struct PlaintextConfigSecret {
  std::string key;
  std::string path;
  std::string field;  // always kConfigSecretField
  SecretString value;
};

Result<std::vector<PlaintextConfigSecret>, std::string> find_plaintext_config_secrets(
    std::string_view text);
// The same for a text and its tree from parse_config_syntax.
Result<std::vector<PlaintextConfigSecret>, std::string> find_plaintext_config_secrets(
    std::string_view text, const yaml::SyntaxTree& tree);

// The key paths of the plaintext values; the values are wiped before this returns.
Result<std::vector<std::string>, std::string> list_plaintext_secret_keys(std::string_view text);

// The key paths of the values a masked view hides: plaintext and non-string ones.
Result<std::vector<std::string>, std::string> list_maskable_secret_keys(std::string_view text);

// The lossless tree of a configuration text, or "the document is not valid UTF-8" or "the
// document does not parse: {}". The tree refers to the text.
Result<yaml::SyntaxTree, std::string> parse_config_syntax(std::string_view text);

// A value-tree reader's error with its place, the scalar a tag refused shown as "***": a
// configuration's values may be secrets, and errors are printed.
std::string describe_read_error(const yaml::ReadError& error);

// A parser error with its place: "{context}: {problem} at line {L} column {C}".
std::string describe_syntax_error(const yaml::SyntaxError& error);

// The SHA-256 of the exact bytes, 64 lower-case hexadecimal digits.
std::string hash_config_text(std::string_view text);

}  // namespace quillbox::core
