// What is done with the secrets config_secrets.hpp finds, always through the lossless syntax
// tree so that comments, blank lines, key order and quoting stay as the user wrote them: the
// migration replaces plaintext values by references (replace_config_secrets), `config list`
// shows the file with every secret-bearing value as "***" (mask_config_secrets), and `config get`
// asks whether the value it is about to print must be masked (lookup_config_key).
//
// References are written with format_entry_secret_ref (secret_ref.hpp). No error text carries a
// value: a key path or a node path at most.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "yaml/syntax_edit.hpp"
#include "yaml/value.hpp"

namespace quillbox::core {

// What a masked value shows.
inline constexpr std::string_view kConfigSecretMask = "***";

// The text with the value at each key path replaced by a string scalar holding the new value, in
// the order given. Errors: the multiple-document and UTF-8 texts of config_secrets.hpp, "the
// document cannot be edited: {}", "the document holds no YAML document", "the key {} cannot be
// rewritten: {}" (the key path quoted, the editor's reason).
Result<std::string, std::string> replace_config_secrets(
    std::string_view text, std::span<const yaml::ScalarReplacement> replacements);

// The text with every secret-bearing plaintext or non-string value and every construct the
// classifier cannot read replaced by "***"; nothing when there is nothing to mask. The view is
// classified once more before it is returned, so a view that still shows a secret never leaves.
Result<std::optional<std::string>, std::string> mask_config_secrets(std::string_view text);

// Whether `config get` of the key path must mask: the path names a secret-bearing value (one
// that is not empty, null or a reference), an ancestor of one, or lies in or around a construct
// the classifier cannot read. Aliases are followed.
Result<bool, std::string> lookup_config_key(std::string_view text, std::string_view key_path);

// The value at a key path of a value tree, tags looked through: a sequence takes a decimal index
// (a leading "+" allowed), a mapping a string key. Nothing when the path cannot be followed.
const yaml::Value* lookup_yaml_path(const yaml::Value& root, std::string_view key_path);

// The text with "!!merge " inserted before every plain "<<" scalar of the first document (keys,
// values and items alike), so that a later reading cannot mistake an edited text's merge keys.
// Unchanged when the text does not parse or its top node is neither a mapping nor a sequence.
std::string tag_yaml_merge_keys(std::string_view text);

}  // namespace quillbox::core
