#include "cli/help/help_commands.hpp"

#include "base/go_duration.hpp"
#include "base/go_quote.hpp"
#include "base/go_strconv.hpp"
#include "base/utf8.hpp"
#include "cli/help/cli_artifact.hpp"
#include "cli/help/text_output.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kPostQuantumText =
    "\n"
    "Post-quantum transition:\n"
    "'quillbox migrate pq' re-encrypts every entry of a vault from X25519 to\n"
    "hybrid mlkem768x25519 recipients. It writes a verified backup first,\n"
    "keeps the old key in identity-legacy.age for reading older entries, and\n"
    "supports '--dry-run' to preview. See docs/migration-pq.md.\n";

constexpr std::string_view kHardeningText =
    "\n"
    "Hardening cutover:\n"
    "A vault that has not finished the keychain hardening cutover refuses\n"
    "product commands with 'hardening_migration_required' (exit 5). Inspect it\n"
    "with 'quillbox hardening status' and complete it with\n"
    "'quillbox hardening migrate' (see docs/migration-0.26.md).\n";

constexpr std::string_view kDeviceAcceptText =
    "Accept a device join request and re-encrypt the vault entries.\n"
    "\n"
    "For Git pairing, the issuing device reads the encrypted response from origin.\n"
    "Keep the invited vault branch checked out. Accept verifies delivery to that\n"
    "branch before reporting success; then pull on the joining device.\n"
    "\n"
    "For file pairing, deliver the response to .quillbox/pairing/ before accepting;\n"
    "then transfer the re-encrypted entries without overwriting the new identity.\n"
    "\n"
    "Usage:\n"
    "  quillbox device accept <token> [flags]\n"
    "\n";

constexpr std::string_view kDeviceJoinText =
    "Join an existing vault and generate a local device identity.\n"
    "\n"
    "Git transport requires a verified encrypted invitation from 'device pair'.\n"
    "Join checks out the vault branch bound to that invitation and succeeds only\n"
    "after the encrypted response commit is pushed and read back from origin. If\n"
    "delivery cannot be verified, keep the local vault and check origin before\n"
    "retrying with a new invitation.\n"
    "\n"
    "For file transport, copy the printed response artifact to .quillbox/pairing/\n"
    "on the existing device. With either transport, run 'device accept <token>'\n"
    "on the existing device to re-encrypt the entries.\n"
    "\n"
    "Usage:\n"
    "  quillbox device join <remote-url> <token> [flags]\n"
    "  quillbox device join --pairing-file <path> <token> [flags]\n"
    "\n";

constexpr std::string_view kDevicePairText =
    "Generate a pairing token for an existing vault.\n"
    "\n"
    "With a usable origin, publish an encrypted invitation in a dedicated Git ref.\n"
    "The pairing file remains available for manual transfer. Only give the token\n"
    "to the intended device. After it joins, run 'quillbox device accept <token>'.\n"
    "\n"
    "Usage:\n"
    "  quillbox device pair [flags]\n"
    "\n";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string device_page(std::string_view replacement, std::string_view page) {
  constexpr std::string_view kFlagsLine = "\nFlags:\n";
  std::size_t at = page.find(kFlagsLine);
  if (at == std::string_view::npos) return std::string(page);
  std::string rest(page.substr(at + kFlagsLine.size()));
  rest = replace_all(std::move(rest), "path to the <token>.json invitation artifact",
                     "path to the invitation artifact");
  return std::string(replacement) + "Flags:\n" + rest;
}

// A page prepared for output: extra options, configuration path, added texts.
std::optional<std::string> prepared_page(std::string_view path) {
  std::optional<std::string> page = help_page_with_extra_flags(load_cli_artifact(), path);
  if (!page) return std::nullopt;
  return render_extra_help_text(path, fill_config_path_placeholder(*page));
}

// Go's strconv.CanBackquote.
bool can_backquote(std::string_view word) {
  if (!is_valid_utf8(word)) return false;
  for (std::size_t pos = 0; pos < word.size();) {
    char32_t c = decode_utf8(word, pos);
    if ((c < 0x20 && c != '\t') || (c >= 0x7f && c <= 0x9f) || c == '`' || c == 0xfeff) {
      return false;
    }
  }
  return true;
}

Result<void, std::string> print_unknown_topic(std::span<const std::string> words, std::FILE* out) {
  const CliArtifact& artifact = load_cli_artifact();
  auto root = artifact.help.find(kProgramPath);
  constexpr std::string_view kUsage = "Usage:\n";
  std::size_t usage = root == artifact.help.end() ? std::string::npos : root->second.find(kUsage);
  if (usage == std::string::npos) return unexpected(std::string("root help lacks Usage"));

  std::string text = "Unknown help topic [";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) text += ' ';
    text += go_backquote(words[i]);
  }
  text += "]\nUsage:\n";
  std::string_view rest = std::string_view(root->second).substr(usage + kUsage.size());
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    end = end == std::string_view::npos ? rest.size() : end + 1;
    std::string_view line = rest.substr(0, end);
    if (line.find("-h, --help") == std::string_view::npos) text += line;
    rest.remove_prefix(end);
  }
  return write_text(out, text);
}

// Whether a flag's value parses for its type, as the earlier tool's flag set checked it.
bool value_fits(const ArtifactFlag& flag, std::string_view value) {
  std::string_view type = flag.type;
  if (type == "bool") return parse_go_bool(value).has_value();
  if (type == "int" || type == "int64" || type == "uint" || type == "uint64") {
    std::string_view digits = value;
    bool is_signed = type == "int" || type == "int64";
    if (digits.starts_with('+') || (is_signed && digits.starts_with('-'))) digits.remove_prefix(1);
    if (digits.empty() ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    std::uint64_t n = 0;
    for (char c : digits) {
      if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, unsigned(c - '0'), &n)) {
        return false;
      }
    }
    if (!is_signed) return true;
    return n <= (value.starts_with('-') ? (1ull << 63) : (1ull << 63) - 1);
  }
  if (type == "duration") return parse_go_duration(value).has_value();
  return true;
}

bool asks_for_help(std::string_view word) {
  return word == "-h" || word == "--help" || word.starts_with("--help=");
}

// The positional words Cobra saw, with its flag stripping against the root's options.
std::vector<std::string_view> stripped_positionals(std::span<const std::string> words,
                                                   std::span<const ArtifactFlag> root_flags) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (word == "--") break;
    if (!word.starts_with('-')) {
      out.push_back(word);
      continue;
    }
    bool takes_next =
        word.starts_with("--") ? word.find('=') == std::string_view::npos : word.size() == 2;
    if (!takes_next) continue;
    const ArtifactFlag* flag = find_artifact_flag(root_flags, word);
    if (flag == nullptr || flag->no_opt_default.empty() || flag->name == "help") ++i;
  }
  return out;
}

}  // namespace

std::optional<std::string> help_shortcut_path(std::span<const std::string> args) {
  std::span<const std::string> words = args.empty() ? args : args.subspan(1);
  if (!std::ranges::any_of(words, [](const std::string& w) { return asks_for_help(w); })) {
    return std::nullopt;
  }
  const CliArtifact& artifact = load_cli_artifact();
  const ArtifactCommand* current = &artifact_root(artifact);
  std::vector<ArtifactFlag> root_flags = collect_effective_flags(artifact, *current);

  std::vector<std::string_view> positionals = stripped_positionals(words, root_flags);
  if (!positionals.empty()) {
    std::string_view first = positionals.front();
    if (find_artifact_subcommand(artifact, *current, first) == nullptr && first != "help" &&
        !first.starts_with("__")) {
      return std::nullopt;
    }
  }

  std::vector<std::string_view> flag_words;
  bool help = false;
  bool descending = true;
  bool after_help = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (!is_valid_utf8(word)) return std::nullopt;
    if (word == "--") break;
    if (word.starts_with('-')) {
      std::vector<ArtifactFlag> flags = collect_effective_flags(artifact, *current);
      const ArtifactFlag* flag = find_artifact_flag(flags, word);
      if (flag == nullptr) return std::nullopt;
      std::string value;
      if (std::size_t equals = word.find('='); equals != std::string_view::npos) {
        value = word.substr(equals + 1);
      } else if (!flag->no_opt_default.empty()) {
        value = flag->no_opt_default;
      } else if (i + 1 < words.size()) {
        value = words[++i];
      } else {
        return std::nullopt;
      }
      if (!value_fits(*flag, value)) return std::nullopt;
      if (flag->name == "help") help = *parse_go_bool(value);
      flag_words.push_back(word);
      after_help = word == "-h" || word == "--help";
      continue;
    }
    if (descending && !after_help) {
      if (const ArtifactCommand* child = find_artifact_subcommand(artifact, *current, word)) {
        current = child;
      } else {
        descending = false;
      }
    } else {
      descending = false;
    }
    after_help = false;
  }
  if (!help) return std::nullopt;
  std::vector<ArtifactFlag> final_flags = collect_effective_flags(artifact, *current);
  for (std::string_view word : flag_words) {
    if (find_artifact_flag(final_flags, word) == nullptr) return std::nullopt;
  }
  if (!artifact.help.contains(current->path)) return std::nullopt;
  return current->path;
}

std::string render_extra_help_text(std::string_view path, std::string_view page) {
  if (path == "quillbox migrate") {
    std::string out(page);
    if (!out.ends_with('\n')) out += '\n';
    out += kPostQuantumText;
    out += kHardeningText;
    return out;
  }
  if (path == "quillbox device accept") return device_page(kDeviceAcceptText, page);
  if (path == "quillbox device join") return device_page(kDeviceJoinText, page);
  if (path == "quillbox device pair") return device_page(kDevicePairText, page);
  return std::string(page);
}

std::string go_backquote(std::string_view word) {
  if (can_backquote(word)) return "`" + std::string(word) + "`";
  return quote_go_string(word);
}

Result<void, std::string> lookup_frozen_help_page(std::optional<std::string_view> topic,
                                                  std::FILE* out) {
  std::string path(kProgramPath);
  if (topic) path += " " + std::string(*topic);
  std::optional<std::string> page = prepared_page(path);
  if (!page) return unexpected(std::string("unknown frozen help topic"));
  return write_text(out, *page);
}

Result<void, std::string> run_help_command(std::span<const std::string> words, std::FILE* out) {
  const CliArtifact& artifact = load_cli_artifact();
  const ArtifactCommand* current = &artifact_root(artifact);
  bool named = false;
  for (const std::string& word : words) {
    if (word == "-") continue;
    const ArtifactCommand* child = find_artifact_subcommand(artifact, *current, word);
    if (child == nullptr) break;
    current = child;
    named = true;
  }
  bool only_hyphens = std::ranges::all_of(words, [](const std::string& w) { return w == "-"; });
  if (!named && !only_hyphens) return print_unknown_topic(words, out);
  std::optional<std::string> page = prepared_page(current->path);
  if (!page) return unexpected(std::string("missing frozen help page"));
  return write_text(out, *page);
}

}  // namespace quillbox::cli
