// The command line's read-only view of the agent token registry "mcp-tokens.json": no lock,
// tolerant of a missing file, reduced to what the agent commands print or decide on. Beside it
// the two small decisions the listings share: whether a token has expired, and whether an
// agent's skill file is installed and managed by this program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace quillbox::cli {

struct TokenEntry {
  std::string hash;  // empty: never valid, never listed
  std::string id;
  std::string agent_name;
  std::string label;
  std::optional<std::vector<std::string>> allowed_tools;
  std::optional<std::string> created_at;
  std::optional<std::string> expires_at;  // none: never expires
  std::optional<std::string> last_used_at;
  bool revoked = false;
};

// The registry's entries in the byte order of their ids. No file: an empty list. Failures:
// "load token registry: {}" (the system's text), "load token registry: parse token registry: {}".
Result<std::vector<TokenEntry>, std::string> read_token_registry_file(std::string_view vault_dir);

// No expiry: false. An expiry that does not read, or lies strictly before now's whole second:
// true (a token is still valid during the second it expires in).
bool is_token_expired(const std::optional<std::string>& expires_at,
                      const SessionClock& clock = system_clock());

// A token that counts for its agent: a hash, the agent's name byte for byte, not revoked, not
// expired.
bool is_valid_agent_token(const TokenEntry& entry, std::string_view agent,
                          const SessionClock& clock = system_clock());

struct SkillFileStatus {
  bool installed = false;
  bool managed = false;
};

// "~/" at the start of the path is the home directory; the file is installed when it reads, and
// managed when its front matter sets managed_by to "orvanel".
SkillFileStatus skill_file_status(std::string_view home, std::string_view skill_path);

}  // namespace quillbox::cli
