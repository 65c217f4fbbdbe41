#include "cli/access/access_request.hpp"

#include <algorithm>
#include <utility>

#include "base/go_duration.hpp"
#include "base/go_quote.hpp"
#include "base/go_strconv.hpp"
#include "base/go_time.hpp"
#include "base/hex.hpp"
#include "base/secret.hpp"
#include "base/unicode_space.hpp"
#include "crypto/hash.hpp"
#include "store/entries/secret_type.hpp"

namespace quillbox::cli {

const std::string_view kAccessUsage =
    "Orvanel Vault value access (hidden; see docs/access-approval.md)\n"
    "\n"
    "Usage:\n"
    "  quillbox access status [--json]\n"
    "  quillbox access fields <path> [--json]\n"
    "  quillbox access reveal <path> --field <name> --expect-version <tok> [--timeout DUR] "
    "[--json]\n"
    "  quillbox access copy   <path> --field <name> --expect-version <tok> [--ttl 30s] "
    "[--timeout DUR] [--recovery-token TOKEN] [--json]\n"
    "  quillbox access totp   <path> --expect-version <tok> [--copy] [--ttl 30s] [--timeout DUR] "
    "[--json]\n"
    "  quillbox access clipboard-clear [--copy-id <id> | --recovery-token TOKEN] [--json]\n"
    "  quillbox access set    <path> --field <name> --expect-version <tok> [--json]\n"
    "  quillbox access set    <path> --field <name> --clear --expect-version <tok> [--json]\n"
    "  quillbox access create <path> [--type <name>] [--tags <a,b>] [--expires-at <ts>] "
    "[--json]\n"
    "  quillbox --vault <main> access migrate <path> --field <name> --expect-version <tok> --to "
    "<agent-dir> --to-path <path> [--json]\n"
    "\n"
    "Every released value needs one approval on this machine and one process per\n"
    "operation. --expect-version is the `version` token `access fields` prints.\n"
    "`set` and `create` read the value from stdin and need no approval; `copy` and\n"
    "`totp --copy` write to the clipboard through this process and never print it.\n"
    "\n"
    "A refusal is one JSON document on stdout (schema_version 1) with an empty\n"
    "stderr; with --json a success is a document too. Exit codes: 0 ok,\n"
    "1 drift, audit or an unverified write, 2 no such entry, field, copy id or\n"
    "configuration (also malformed or unknown recovery token), 3 uninitialized\n"
    "vault, 4 locked, 5 approval, 6 configuration, 9 invalid input.\n";

namespace {

enum class FlagKind { kHelp, kBool, kValue };

// Global flags are not recorded for the subcommand check; the rest are.
struct FlagSpec {
  std::string_view name;
  FlagKind kind;
  bool global;
};

constexpr FlagSpec kFlags[] = {
    {"help", FlagKind::kHelp, true},
    {"json", FlagKind::kBool, true},
    {"output", FlagKind::kValue, true},
    {"vault", FlagKind::kValue, true},
    {"profile", FlagKind::kValue, true},
    {"color", FlagKind::kValue, true},
    {"theme", FlagKind::kValue, true},
    {"quiet", FlagKind::kBool, true},
    {"no-pipe-warning", FlagKind::kBool, true},
    {"field", FlagKind::kValue, false},
    {"expect-version", FlagKind::kValue, false},
    {"timeout", FlagKind::kValue, false},
    {"ttl", FlagKind::kValue, false},
    {"recovery-token", FlagKind::kValue, false},
    {"copy", FlagKind::kBool, false},
    {"clear", FlagKind::kBool, false},
    {"clearer", FlagKind::kBool, false},
    {"copy-id", FlagKind::kValue, false},
    {"type", FlagKind::kValue, false},
    {"tags", FlagKind::kValue, false},
    {"expires-at", FlagKind::kValue, false},
    {"to", FlagKind::kValue, false},
    {"to-path", FlagKind::kValue, false},
};

const FlagSpec* find_flag(std::string_view name) {
  for (const FlagSpec& flag : kFlags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

struct SubcommandSpec {
  std::string_view name;
  AccessCommand command;
  std::size_t operands;
  std::vector<std::string_view> flags;
};

const std::vector<SubcommandSpec>& subcommands() {
  static const auto* table = new std::vector<SubcommandSpec>{
      {"status", AccessCommand::kStatus, 0, {}},
      {"fields", AccessCommand::kFields, 1, {}},
      {"reveal", AccessCommand::kReveal, 1, {"--field", "--expect-version", "--timeout"}},
      {"copy",
       AccessCommand::kCopy,
       1,
       {"--field", "--expect-version", "--timeout", "--ttl", "--recovery-token"}},
      {"totp", AccessCommand::kTotp, 1, {"--expect-version", "--timeout", "--copy", "--ttl"}},
      {"clipboard-clear",
       AccessCommand::kClipboardClear,
       0,
       {"--copy-id", "--clearer", "--recovery-token"}},
      {"set", AccessCommand::kSet, 1, {"--field", "--expect-version", "--clear"}},
      {"create", AccessCommand::kCreate, 1, {"--type", "--tags", "--expires-at"}},
      {"migrate", AccessCommand::kMigrate, 1, {"--field", "--expect-version", "--to", "--to-path"}},
  };
  return *table;
}

CommandError invalid(std::string message) {
  return CommandError{std::move(message), "invalid_value", 9};
}

std::string quoted(std::string_view text) { return quote_debug_string(text); }

// Everything the walk over the words collects before the subcommand's checks.
struct Collected {
  bool help = false;
  std::optional<std::string> subcommand;
  std::vector<std::string> operands;
  std::vector<std::string> recorded;  // "--field", in the order given
  std::optional<std::string> field, expect_version, timeout, ttl, copy_id, type, tags, expires_at,
      to, to_path;
  bool copy = false, clear = false, clearer = false;
  std::optional<RecoveryTokenDigest> recovery_token;
};

Result<RecoveryTokenDigest, CommandError> digest_recovery_token(std::string_view token) {
  bool ok = token.size() == 32 && std::all_of(token.begin(), token.end(), [](char c) {
              return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            });
  if (!ok) return unexpected(recovery_token_format_error());
  return crypto::sha256(as_bytes(token));
}

// The flag's value as the bool rule reads it; the flag named as the error names it.
Result<bool, CommandError> read_bool(const FlagSpec& flag, std::optional<std::string_view> value) {
  if (!value) return true;
  auto parsed = parse_go_bool(*value);
  if (parsed) return *parsed;
  std::string shown = flag.global ? std::string(flag.name) : "--" + std::string(flag.name);
  return unexpected(invalid("invalid value " + quoted(*value) + " for " + shown));
}

Result<void, CommandError> take_value(const FlagSpec& flag, std::string value,
                                      AccessRequest& request, Collected& c) {
  std::string_view name = flag.name;
  if (name == "output") {
    if (value == "json") {
      request.json = true;
    } else if (value == "text") {
      request.json = false;
    } else {
      return unexpected(invalid("output format " + quoted(value) +
                                " is not supported by 'access' (supported: text, json)"));
    }
  } else if (name == "vault") {
    request.vault = std::move(value);
  } else if (name == "profile") {
    request.profile = std::move(value);
  } else if (name == "color" || name == "theme") {
    // Accepted for the command line's sake; the interface has no colours.
  } else if (name == "field") {
    c.field = std::move(value);
  } else if (name == "expect-version") {
    c.expect_version = std::move(value);
  } else if (name == "timeout") {
    c.timeout = std::move(value);
  } else if (name == "ttl") {
    c.ttl = std::move(value);
  } else if (name == "recovery-token") {
    c.recovery_token = TRY(digest_recovery_token(value));
    secure_wipe(value.data(), value.size());
  } else if (name == "copy-id") {
    c.copy_id = std::move(value);
  } else if (name == "type") {
    c.type = std::move(value);
  } else if (name == "tags") {
    c.tags = std::move(value);
  } else if (name == "expires-at") {
    c.expires_at = std::move(value);
  } else if (name == "to") {
    c.to = std::move(value);
  } else if (name == "to-path") {
    c.to_path = std::move(value);
  }
  return {};
}

Result<void, CommandError> take_bool(const FlagSpec& flag,
                                     std::optional<std::string_view> inline_value,
                                     AccessRequest& request, Collected& c) {
  bool value = TRY(read_bool(flag, inline_value));
  if (flag.name == "json") request.json = value;
  if (flag.name == "copy") c.copy = value;
  if (flag.name == "clear") c.clear = value;
  if (flag.name == "clearer") c.clearer = value;
  return {};
}

Result<Collected, CommandError> walk(std::span<const std::string> args, AccessRequest& request) {
  Collected c;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() >= 2 && arg.starts_with("--")) {
      std::size_t eq = arg.find('=');
      std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::optional<std::string> inline_value;
      if (eq != std::string::npos) inline_value = arg.substr(eq + 1);
      const FlagSpec* flag = find_flag(name);
      if (flag == nullptr) return unexpected(invalid("unknown flag: --" + name));
      if (!flag->global) c.recorded.push_back("--" + name);
      switch (flag->kind) {
        case FlagKind::kHelp:
          c.help = true;
          break;
        case FlagKind::kBool:
          TRY(take_bool(*flag, inline_value, request, c));
          break;
        case FlagKind::kValue: {
          if (name == "recovery-token" && c.recovery_token) {
            return unexpected(invalid("--recovery-token may only be given once"));
          }
          std::string value;
          if (inline_value) {
            value = std::move(*inline_value);
          } else if (i + 1 < args.size()) {
            value = args[++i];
          } else if (name == "recovery-token") {
            return unexpected(recovery_token_format_error());
          } else {
            return unexpected(invalid("--" + name + " requires a value"));
          }
          TRY(take_value(*flag, std::move(value), request, c));
          break;
        }
      }
      continue;
    }
    if (arg == "-h") {
      c.help = true;
      continue;
    }
    if (arg.size() >= 2 && arg.starts_with('-')) return unexpected(invalid("unknown flag: " + arg));
    if (!c.subcommand) {
      c.subcommand = arg;
    } else {
      c.operands.push_back(arg);
    }
  }
  return c;
}

Result<void, CommandError> validate_access_entry_path(std::string_view path) {
  if (path.empty()) return unexpected(invalid("the entry path must not be empty"));
  if (path.find('\0') != std::string_view::npos) {
    return unexpected(invalid("the entry path must not contain a NUL byte"));
  }
  return {};
}

Result<std::string, CommandError> validate_access_field(const std::optional<std::string>& field) {
  if (!field) return unexpected(invalid("--field is required"));
  if (field->empty()) return unexpected(invalid("--field must not be empty"));
  if (field->find('\0') != std::string::npos) {
    return unexpected(invalid("--field must not contain a NUL byte"));
  }
  return *field;
}

Result<std::uint64_t, CommandError> parse_expect_version(const std::optional<std::string>& text) {
  if (!text) return unexpected(invalid("--expect-version is required"));
  auto version = parse_hex_u64(*text);
  if (!version) return unexpected(command_error_from_refusal(version.error()));
  return *version;
}

Result<std::optional<std::chrono::nanoseconds>, CommandError> parse_access_timeout(
    const std::optional<std::string>& text) {
  if (!text) return std::optional<std::chrono::nanoseconds>();
  auto parsed = parse_access_ttl(*text);
  if (!parsed) return unexpected(invalid("invalid --timeout " + quoted(*text)));
  return std::optional<std::chrono::nanoseconds>(*parsed);
}

Result<std::string, CommandError> required(const std::optional<std::string>& value,
                                           std::string_view flag) {
  if (!value) return unexpected(invalid(std::string(flag) + " is required"));
  return *value;
}

Result<std::string, CommandError> parse_access_entry_type(std::string_view text) {
  if (auto type = store::parse_secret_type(text)) {
    return std::string(store::secret_type_keyword(*type));
  }
  return unexpected(invalid("unknown --type " + quoted(text) +
                            ": expected one of api_key, bearer_token, basic_auth, ssh_key, "
                            "password, certificate, database_url, totp_seed, payment, custom"));
}

Result<std::vector<std::string>, CommandError> parse_access_tags(
    const std::optional<std::string>& text) {
  std::vector<std::string> tags;
  if (!text) return tags;
  std::size_t start = 0;
  while (start <= text->size()) {
    std::size_t comma = std::min(text->find(',', start), text->size());
    std::string_view piece =
        trim_unicode_space(std::string_view(*text).substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    if (piece.find('\0') != std::string_view::npos) {
      return unexpected(invalid("--tags must not contain a NUL byte"));
    }
    tags.emplace_back(piece);
  }
  return tags;
}

Result<std::optional<std::string>, CommandError> parse_access_expires_at(
    const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>();
  if (text->empty()) return unexpected(invalid("--expires-at must not be empty"));
  if (!parse_rfc3339_time(*text)) {
    return unexpected(invalid("invalid --expires-at " + quoted(*text) + ": expected RFC 3339"));
  }
  return std::optional<std::string>(*text);
}

Result<void, CommandError> check_subcommand(const SubcommandSpec& spec, Collected& c,
                                            AccessRequest& r) {
  if (c.operands.size() != spec.operands) {
    return unexpected(invalid(
        "accepts " + std::to_string(spec.operands) + " argument(s) (the entry path), received " +
        std::to_string(c.operands.size()) + " for 'access " + std::string(spec.name) + "'"));
  }
  for (const std::string& flag : c.recorded) {
    if (std::find(spec.flags.begin(), spec.flags.end(), flag) == spec.flags.end()) {
      return unexpected(
          invalid("unknown flag for 'access " + std::string(spec.name) + "': " + flag));
    }
  }
  r.command = spec.command;
  auto path = [&]() -> Result<void, CommandError> {
    TRY(validate_access_entry_path(c.operands.front()));
    r.path = c.operands.front();
    return {};
  };
  switch (spec.command) {
    case AccessCommand::kStatus:
    case AccessCommand::kHelp:
      break;
    case AccessCommand::kFields:
      TRY(path());
      break;
    case AccessCommand::kReveal:
      TRY(path());
      r.field = TRY(validate_access_field(c.field));
      r.expected_version = TRY(parse_expect_version(c.expect_version));
      r.timeout = TRY(parse_access_timeout(c.timeout));
      break;
    case AccessCommand::kCopy:
      TRY(path());
      r.field = TRY(validate_access_field(c.field));
      r.expected_version = TRY(parse_expect_version(c.expect_version));
      r.ttl = TRY(parse_clipboard_ttl(c.ttl));
      r.timeout = TRY(parse_access_timeout(c.timeout));
      r.recovery_token = c.recovery_token;
      break;
    case AccessCommand::kTotp:
      TRY(path());
      r.expected_version = TRY(parse_expect_version(c.expect_version));
      r.timeout = TRY(parse_access_timeout(c.timeout));
      r.ttl = TRY(parse_clipboard_ttl(c.ttl));
      r.copy = c.copy;
      break;
    case AccessCommand::kClipboardClear: {
      bool clearer_given =
          std::find(c.recorded.begin(), c.recorded.end(), "--clearer") != c.recorded.end();
      if (c.recovery_token && (c.copy_id || clearer_given)) {
        return unexpected(
            invalid("--recovery-token cannot be combined with --copy-id or --clearer"));
      }
      if (c.copy_id) r.copy_id = TRY(parse_copy_id(*c.copy_id));
      r.recovery_token = c.recovery_token;
      r.clearer = c.clearer;
      break;
    }
    case AccessCommand::kSet:
      TRY(path());
      r.field = TRY(validate_access_field(c.field));
      r.expected_version = TRY(parse_expect_version(c.expect_version));
      r.clear = c.clear;
      break;
    case AccessCommand::kCreate:
      if (c.type) r.type = TRY(parse_access_entry_type(*c.type));
      TRY(path());
      r.tags = TRY(parse_access_tags(c.tags));
      r.expires_at = TRY(parse_access_expires_at(c.expires_at));
      break;
    case AccessCommand::kMigrate:
      TRY(path());
      r.field = TRY(validate_access_field(c.field));
      r.expected_version = TRY(parse_expect_version(c.expect_version));
      r.to = TRY(required(c.to, "--to"));
      r.to_path = TRY(required(c.to_path, "--to-path"));
      TRY(validate_access_entry_path(r.to_path));
      break;
  }
  return {};
}

}  // namespace

CommandError access_invalid_value_error(std::string message) { return invalid(std::move(message)); }

CommandError recovery_token_format_error() {
  // Status 2, not 9: a malformed token is treated like an unknown one.
  return CommandError{"--recovery-token requires exactly 32 lowercase hex characters",
                      "invalid_value", 2};
}

Result<std::chrono::nanoseconds, std::string> parse_access_ttl(std::string_view text) {
  auto nanos = parse_go_duration(text);
  if (!nanos) return unexpected("invalid ttl " + quoted(text));
  if (*nanos <= 0) return unexpected(std::string("ttl must be greater than zero"));
  return std::chrono::nanoseconds(*nanos);
}

Result<std::chrono::nanoseconds, CommandError> parse_clipboard_ttl(
    std::optional<std::string_view> text) {
  if (!text) return std::chrono::nanoseconds(kDefaultClipboardTtl);
  auto ttl = parse_access_ttl(*text);
  if (!ttl) return unexpected(invalid("invalid --ttl " + quoted(*text)));
  if (*ttl > kMaxClipboardTtl) {
    return unexpected(invalid("the clipboard lifetime must not exceed " +
                              std::to_string(kMaxClipboardTtl.count()) + " seconds"));
  }
  return *ttl;
}

Result<std::string, CommandError> parse_copy_id(std::string_view text) {
  bool ok = text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
              return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            });
  if (!ok)
    return unexpected(
        invalid("invalid --copy-id " + quoted(text) + ": expected 16 hex characters"));
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

Result<AccessRequest, CommandError> run_access_command(std::span<const std::string> args) {
  AccessRequest request;
  if (args.empty()) return request;
  Collected collected = TRY(walk(args, request));
  if (collected.help || !collected.subcommand) return request;
  const auto& table = subcommands();
  auto spec = std::find_if(table.begin(), table.end(), [&](const SubcommandSpec& s) {
    return s.name == *collected.subcommand;
  });
  if (spec == table.end()) {
    return unexpected(
        invalid("unknown command \"" + *collected.subcommand + "\" for \"quillbox access\""));
  }
  TRY(check_subcommand(*spec, collected, request));
  return request;
}

}  // namespace quillbox::cli
