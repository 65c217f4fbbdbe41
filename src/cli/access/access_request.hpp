// The hidden `access` machine interface: the parse of one invocation into an AccessRequest.
//
// `access` is not part of the command tree; the frame hands everything but the word itself to
// run_access_command (the options written before the word first). The parse is by hand and
// fixed: long flags with "=" or a following value, "-h", the subcommand and its operands; then
// the operand count, the subcommand's flags and its values are checked in that order. Every
// failure is a CommandError, printed by the frame as the one envelope line on standard output.
//
// A recovery token never stays in the request: it is checked and replaced by its SHA-256 at
// once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "cli/command_error.hpp"

namespace quillbox::cli {

enum class AccessCommand {
  kHelp,
  kStatus,
  kFields,
  kReveal,
  kTotp,
  kCopy,
  kClipboardClear,
  kSet,
  kCreate,
  kMigrate,
};

using RecoveryTokenDigest = std::array<std::uint8_t, 32>;

// What the clipboard copies live by default, and at most.
inline constexpr std::chrono::seconds kDefaultClipboardTtl{30};
inline constexpr std::chrono::seconds kMaxClipboardTtl{300};

// One invocation; which members count depends on the command.
struct AccessRequest {
  AccessCommand command = AccessCommand::kHelp;
  std::optional<std::string> vault;
  std::optional<std::string> profile;
  bool json = false;

  std::string path;   // fields, reveal, totp, copy, set, create, migrate
  std::string field;  // reveal, copy, set, migrate
  std::uint64_t expected_version = 0;
  std::optional<std::chrono::nanoseconds> timeout;  // the approval's time limit
  std::chrono::nanoseconds ttl = kDefaultClipboardTtl;
  bool copy = false;                   // totp --copy
  bool clear = false;                  // set --clear
  bool clearer = false;                // clipboard-clear --clearer
  std::optional<std::string> copy_id;  // lower case
  std::optional<RecoveryTokenDigest> recovery_token;
  std::optional<std::string> type;  // a canonical secret type keyword
  std::vector<std::string> tags;
  std::optional<std::string> expires_at;  // RFC 3339, as given
  std::string to;                         // migrate --to
  std::string to_path;                    // migrate --to-path
};

// The usage text print_access_help writes.
extern const std::string_view kAccessUsage;

// Parses the words (without the program name and the word `access`).
Result<AccessRequest, CommandError> run_access_command(std::span<const std::string> args);

// --- The value rules, shared with the bodies ---

// A Go duration above zero; "invalid ttl {quoted}" or "ttl must be greater than zero".
Result<std::chrono::nanoseconds, std::string> parse_access_ttl(std::string_view text);
// Absent: 30 s. "invalid --ttl {quoted}", or above 300 s "the clipboard lifetime must not exceed
// 300 seconds".
Result<std::chrono::nanoseconds, CommandError> parse_clipboard_ttl(
    std::optional<std::string_view> text);
// 16 hex digits of either case, answered in lower case; "invalid --copy-id {quoted}: expected
// 16 hex characters".
Result<std::string, CommandError> parse_copy_id(std::string_view text);

// The constructors of the frame's errors.
CommandError access_invalid_value_error(std::string message);
CommandError recovery_token_format_error();

}  // namespace quillbox::cli
