// The records two devices exchange while pairing, and their files.
//
// The inviting device writes a PairingFile (the invitation); the joining device answers with a
// JoinResponse. Both are written in Go's indented JSON layout, byte for byte:
//
//   {
//     "token": "…",
//     "public_key": "age1…",
//     "created_at": "2025-01-31T10:00:00.5Z"
//   }
//
// (no line feed after the brace) and read back with Go's decoding rules, which the earlier tool
// applied to the same files: keys matched exactly or under Go's case folding, unknown keys
// skipped, null leaving a field unchanged, a later member replacing an earlier one. Tokens are
// secrets, so records hold them in wiped buffers and the encoded bytes come in one too.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/go_time.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "sync/devices/pairing_error.hpp"

namespace quillbox::sync {

// The pairing directory beneath a vault root.
inline constexpr std::string_view kPairingDirName = ".quillbox/pairing";

struct PairingFile {
  SecretString token;  // the token, or its digest when the invitation travels through git
  std::string public_key;
  GoTime created_at;
};

struct JoinResponse {
  SecretString token;  // the token or its digest
  std::string name;
  std::string public_key;
  GoTime created_at;
};

// One member of an indented pairing record: a text, or a time written as RFC 3339.
struct PairingMember {
  std::string_view key;
  std::variant<std::string_view, GoTime> value;
};

// The indented layout of the members in order; no range check (the encoders below check).
SecretString encode_pairing_json(std::span<const PairingMember> members);

// A time Go can marshal: year 0 to 9999, UTC offset strictly within a day. Otherwise the
// time-out-of-range kind.
Result<void, PairingArtifactError> check_go_time_range(const GoTime& time);

// "token", "public_key", "created_at".
Result<SecretString, PairingArtifactError> encode_pairing_file(const PairingFile& file);
// "token", "name", "public_key", "created_at".
Result<SecretString, PairingArtifactError> encode_join_response(const JoinResponse& response);

// Go's decoding into the record. A document that is not exactly one JSON object is the message
// kind with the reader's description and position; a field holding a boolean, number, array or
// object is the type mismatch ("number", "PairingFile.token"); an unreadable created_at is the
// time-text kind. Fields no member set keep their zero values (Go's zero time for created_at).
Result<PairingFile, PairingArtifactError> read_pairing_file(std::string_view bytes);
Result<JoinResponse, PairingArtifactError> read_join_response(std::string_view bytes);

// "{id}-joined.json" and "{id}-response.json", in that order.
std::pair<std::string, std::string> join_response_file_names(std::string_view pairing_id);

// Appends the text as a JSON string literal escaped as Go's encoder escapes it (also "&", "<",
// ">", U+2028 and U+2029); other bytes, U+007F and invalid UTF-8 included, are copied.
void append_go_json_string(std::string& buffer, std::string_view text);

// The invitation that travels through git: the pairing file's members plus "vault_branch",
// compact, members sorted by name ("created_at", "public_key", "token", "vault_branch"). The
// file's token is the digest by then. Fails like encode_pairing_file.
Result<std::string, PairingArtifactError> encode_git_invitation(const PairingFile& file,
                                                                std::string_view vault_branch);

// The "vault_branch" of an invitation; other members are ignored. A JSON error, a branch that
// is no string or a repeated "vault_branch": "invalid Git pairing invitation"; a missing or
// null one: "Git pairing invitation is missing the vault branch; reissue the invitation".
Result<std::string, std::string> parse_git_invitation(std::string_view bytes);

}  // namespace quillbox::sync
