// The arguments of the two tools that run a program with secrets. run_command binds secrets
// through "env" (variable to "path.field" reference) and "files"; execute_with_secret (every
// other tool name) through "secret_refs" (op:// references whose variable names are derived) and
// takes plain "env_vars". Every argument is checked in a fixed order; nothing is read from the
// vault here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/value.hpp"

namespace quillbox::mcp {

// The fifteen environment names the command tools refuse to set (exact, case-sensitive).
bool is_denied_env_name(std::string_view name);
// The next denied name from position on, or nothing: called again from after it, every one.
std::optional<std::size_t> find_denied_env_name(const std::vector<std::string>& names,
                                                std::size_t position);

struct CommandFileSpec {
  std::string name;
  std::string ref;
  std::string encoding;  // empty or "base64"
};

struct CommandSecretRef {
  std::string ref;  // as given
  std::string path;
  std::string field;  // may be empty
};

struct CommandToolArgs {
  std::vector<std::string> argv;
  std::uint64_t timeout_seconds = 30;
  std::map<std::string, std::string> env_refs;    // run_command
  std::map<std::string, std::string> env_values;  // execute_with_secret
  std::vector<CommandFileSpec> files;             // run_command, by name
  std::vector<CommandSecretRef> secret_refs;      // execute_with_secret, in argument order
  std::vector<std::string> ref_texts;             // sorted, distinct
};

struct CommandArgError {
  enum class Kind : std::uint8_t { kInvalid, kDenied };
  Kind kind = Kind::kInvalid;
  std::optional<std::string> audit_path;
  std::string message;  // kDenied: the executable's file name
};

Result<CommandToolArgs, CommandArgError> parse_run_command_args(
    std::string_view tool, const json::JsonValue& arguments,
    const std::vector<std::string>& allowed_executables);

// "op://vault/path.../field": the path between the vault and the last piece, the field last
// ("op://v/entry" has an empty field). "expected op:// prefix", "expected at least vault/entry".
Result<CommandSecretRef, std::string> parse_op_field_ref(std::string_view text);

// Path pieces and the field upper-cased where one character stays one, everything not
// alphanumeric as "_", joined by "_": team/db + url -> TEAM_DB_URL.
std::string derive_secret_env_name(std::string_view path, std::string_view field);

// The text before the last "." (the whole text without one, or when it is the first character).
std::string secret_ref_path_prefix(std::string_view text);

// The approval content's argv fact: each argument as "{length}:{argument}".
std::string argv_fact_text(const std::vector<std::string>& argv);

}  // namespace quillbox::mcp
