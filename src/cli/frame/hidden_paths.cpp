#include "cli/frame/hidden_paths.hpp"

#include <array>
#include <vector>

#include "base/environment.hpp"
#include "base/utf8.hpp"
#include "cli/access/access_frame.hpp"
#include "cli/commands/hardening_commands.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/global_options.hpp"
#include "cli/frame/unavailable.hpp"
#include "cli/frame/vault_paths.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kAccessFlags[] = {"--json", "--quiet", "--no-pipe-warning"};
constexpr std::string_view kAccessValues[] = {"--vault", "--output", "--profile", "--color",
                                              "--theme"};
constexpr LeadingOptionSet kAccessOptions{kAccessFlags, kAccessValues, false};

constexpr std::string_view kHardeningFlags[] = {"--json", "--quiet", "--recover", "--confirm",
                                                "--passphrase-presence"};
constexpr std::string_view kHardeningValues[] = {"--item", "--vault", "--profile", "--vault-kind"};
constexpr LeadingOptionSet kHardeningOptions{kHardeningFlags, kHardeningValues, true};

constexpr std::string_view kHelperFlags[] = {"--v",     "--json",    "--help",
                                             "--quiet", "--confirm", "--no-pipe-warning"};
constexpr std::string_view kHelperValues[] = {"--item",  "--vault",  "--color",
                                              "--theme", "--output", "--profile"};
constexpr LeadingOptionSet kHelperOptions{kHelperFlags, kHelperValues, true};

bool contains(std::span<const std::string_view> words, std::string_view word) {
  for (std::string_view w : words) {
    if (w == word) return true;
  }
  return false;
}

// The words after the command word, then the ones before it: the leading options move behind
// the subcommand.
std::vector<std::string> moved_arguments(const RawArgs& args, std::size_t first) {
  std::vector<std::string> out(args.begin() + static_cast<std::ptrdiff_t>(first) + 1, args.end());
  out.insert(out.end(), args.begin() + 1, args.begin() + static_cast<std::ptrdiff_t>(first));
  return out;
}

// --- access ---

constexpr std::string_view kRecoveryToken = "--recovery-token";

CommandError non_utf8_access_error(const RawArgs& args, std::size_t prefix_end) {
  const std::string& bad = args[prefix_end];
  bool after_option = prefix_end >= 2 && args[prefix_end - 1] == kRecoveryToken;
  bool joined = bad.size() > kRecoveryToken.size() + 1 && bad.starts_with(kRecoveryToken) &&
                bad[kRecoveryToken.size()] == '=';
  if (after_option || joined) return recovery_token_format_error();
  return CommandError{"access arguments must be valid UTF-8", "invalid_value", 9};
}

// --- hardening ---

struct HardeningRequest {
  std::string action;
  bool json = false;
  std::optional<std::string> vault;
  std::optional<std::string> profile;
  std::optional<std::string> vault_kind;
};

std::uint8_t write_hardening_result(std::string_view code, std::string_view message, bool json,
                                    std::uint8_t status) {
  if (json) {
    write_stdout(flat_error_json(code, std::nullopt, message) + "\n");
  } else {
    write_stderr("Error: " + std::string(code) + ": " + std::string(message) + "\n");
  }
  return status;
}

constexpr std::string_view kHardeningActions[] = {"status", "migrate", "verify-presence",
                                                  "forget-passphrase", "purge-legacy"};

// The options after the action; the message of the first failure.
Result<HardeningRequest, std::string> parse_hardening_options(std::span<const std::string> words,
                                                              std::string action) {
  HardeningRequest request;
  request.action = std::move(action);
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (!word.starts_with("--")) return unexpected(std::string("unexpected argument"));
    std::size_t eq = word.find('=');
    std::string_view name = word.substr(0, eq);
    if (contains(kHardeningFlags, name)) {
      if (name == "--json") request.json = true;
      continue;
    }
    if (!contains(kHardeningValues, name)) return unexpected(std::string("unknown flag"));
    std::string value;
    if (eq != std::string_view::npos) {
      value = std::string(word.substr(eq + 1));
    } else if (i + 1 < words.size()) {
      value = words[++i];
    } else {
      return unexpected(std::string("flag needs a value"));
    }
    if (name == "--vault") request.vault = value;
    if (name == "--profile") request.profile = value;
    if (name == "--vault-kind") {
      if (value != "main" && value != "agent") {
        return unexpected(std::string("invalid hardening arguments"));
      }
      request.vault_kind = value;
    }
  }
  return request;
}

constexpr std::string_view kHardeningUsage =
    "Orvanel Vault hardening (hidden; see docs/access-approval.md)\n"
    "\n"
    "Usage:\n"
    "quillbox hardening status [--json]\n"
    "quillbox hardening migrate [--passphrase-presence] [--json]\n"
    "quillbox hardening verify-presence [--recover] [--json]\n"
    "quillbox hardening forget-passphrase [--json]\n"
    "quillbox hardening purge-legacy --item <name> --confirm [--json]\n"
    "\n"
    "--vault-kind main|agent selects the vault kind (default main).\n"
    "All answers are value-free. The gate MAC (HK4), the approvals and the OS\n"
    "presence prompt (HK5) are fail-closed in this slice.\n";

std::uint8_t run_hardening(std::span<const std::string> words) {
  if (words.empty())
    return write_hardening_result("invalid_value", "unknown hardening command", false, 9);
  const std::string& first = words.front();
  if (first == "-h" || first == "help" || first == "--help") {
    write_stdout(kHardeningUsage);
    return 0;
  }
  if (!contains(kHardeningActions, first)) {
    return write_hardening_result("invalid_value", "unknown hardening command", false, 9);
  }
  auto request = parse_hardening_options(words.subspan(1), first);
  if (!request) return write_hardening_result("invalid_value", request.error(), false, 9);
  auto vault = resolve_vault_path({request->vault, request->profile});
  if (!vault) return write_hardening_result("config_invalid", vault.error(), request->json, 9);
  if (request->action == "migrate") {
    auto home = process_environment().get("HOME");
    std::string_view kind = request->vault_kind ? std::string_view(*request->vault_kind) : "main";
    if (auto checked = check_vault_kind_path(home.value_or(""), *vault, kind); !checked) {
      return write_hardening_result("vault_kind_mismatch",
                                    "hardening migrate refuses to relabel a canonical vault path; "
                                    "use a separate vault for --vault-kind agent",
                                    request->json, 9);
    }
  }
  auto status = write_hardening_status(request->json, request->action, *vault);
  if (status) return 0;
  std::string_view code = store::hk::hk_error_code_name(status.error());
  return write_hardening_result(code, code, request->json,
                                store::hk::hk_error_code_exit_status(status.error()));
}

// --- helper ---

constexpr std::string_view kHelperRefusal =
    "helper registration needs the signed macOS release CLI; this build cannot call "
    "SMAppService";

std::uint8_t helper_usage_error(std::string_view message, bool json = false) {
  print_usage_error(message, json);
  return 9;
}

std::uint8_t run_helper(std::span<const std::string> words) {
  if (words.empty()) return helper_usage_error("unknown helper command");
  const std::string& command = words.front();
  if (command == "-h" || command == "help" || command == "--help") {
    write_stderr(
        "Usage: quillbox helper status|register|unregister [--json] [--output text|json] "
        "[--confirm] [--vault <path>]\n"
        "status reports registration and, when a vault path is named, whether the registered "
        "helper answers: runnable: yes|no (one Request::Status; nothing prompts).\n");
    return 0;
  }
  if (command != "status" && command != "register" && command != "unregister") {
    return helper_usage_error("unknown helper command");
  }
  bool json = false;
  bool confirm = false;
  std::optional<std::string> output;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (word.empty() || !word.starts_with('-')) return helper_usage_error("unexpected argument");
    if (word.size() <= 5) return helper_usage_error("unknown flag");
    if (word == "--json" || word.starts_with("--json=")) {
      json = word == "--json" || word == "--json=true";
    } else if (word == "--quiet" || word == "--no-pipe-warning") {
    } else if (word == "--confirm" || word.starts_with("--confirm=")) {
      confirm = word == "--confirm" || word == "--confirm=true";
    } else {
      std::size_t eq = word.find('=');
      std::string_view name = word.substr(0, eq);
      if (name != "--vault" && name != "--profile" && name != "--output") {
        return helper_usage_error("unknown flag");
      }
      std::string value;
      if (eq != std::string_view::npos) {
        value = std::string(word.substr(eq + 1));
      } else if (i + 1 < words.size()) {
        value = words[++i];
      } else {
        return helper_usage_error("flag needs a value");
      }
      if (name == "--output") output = value;
    }
  }
  if (!json && output && *output != "text" && !output->empty()) {
    if (*output != "json") return helper_usage_error("helper supports --output text or json only");
    json = true;
  }
  if (confirm || command == "status") {
    if (json) {
      write_stdout(flat_error_json("helper_unsupported", 5, kHelperRefusal) + "\n");
    } else {
      write_stderr("Error: helper_unsupported: " + std::string(kHelperRefusal) + "\n");
    }
    return 5;
  }
  return helper_usage_error(
      "helper " + command + " requires --confirm; the flag must be passed explicitly", json);
}

std::optional<std::size_t> recognise(const RawArgs& args, const LeadingOptionSet& options,
                                     std::string_view name) {
  auto first = find_first_word(args, utf8_prefix_end(args), options);
  if (!first || args[*first] != name) return std::nullopt;
  return first;
}

}  // namespace

std::size_t utf8_prefix_end(const RawArgs& args) {
  std::size_t end = 1;
  while (end < args.size() && is_valid_utf8(args[end])) ++end;
  return std::min(end, args.size());
}

std::optional<std::size_t> find_first_word(const RawArgs& args, std::size_t prefix_end,
                                           const LeadingOptionSet& options) {
  for (std::size_t i = 1; i < prefix_end; ++i) {
    std::string_view word = args[i];
    if (word == "--" || word.size() < 2) return std::nullopt;
    if (!word.starts_with('-')) return i;
    if (!word.starts_with("--")) return std::nullopt;
    std::size_t eq = word.find('=');
    std::string_view name = word.substr(0, eq);
    if (contains(options.flags, name)) continue;
    if (!contains(options.values, name)) return std::nullopt;
    bool joined =
        eq != std::string_view::npos && (!options.empty_value_takes_next || eq + 1 < word.size());
    if (!joined) ++i;  // the value is the next word
  }
  return std::nullopt;
}

void print_access_error_json(const CommandError& error) {
  write_stdout(error_envelope_json(error) + "\n");
}

std::optional<std::uint8_t> try_access_path(const RawArgs& args) {
  std::size_t prefix_end = utf8_prefix_end(args);
  auto first = find_first_word(args, prefix_end, kAccessOptions);
  if (!first || args[*first] != "access") return std::nullopt;
  if (prefix_end < args.size()) {
    CommandError error = non_utf8_access_error(args, prefix_end);
    print_access_error_json(error);
    return error.exit_code;
  }
  // The options before the word first, then the words after it.
  std::vector<std::string> words(args.begin() + 1,
                                 args.begin() + static_cast<std::ptrdiff_t>(*first));
  words.insert(words.end(), args.begin() + static_cast<std::ptrdiff_t>(*first) + 1, args.end());
  return run_access_invocation(words);
}

std::optional<std::uint8_t> try_hardening_path(const RawArgs& args) {
  auto first = recognise(args, kHardeningOptions, "hardening");
  if (!first) return std::nullopt;
  std::vector<std::string> words = moved_arguments(args, *first);
  return run_hardening(words);
}

std::optional<std::uint8_t> try_helper_path(const RawArgs& args) {
  auto first = recognise(args, kHelperOptions, "helper");
  if (!first) return std::nullopt;
  std::vector<std::string> words = moved_arguments(args, *first);
  return run_helper(words);
}

}  // namespace quillbox::cli
