#include "cli/complete/completion_protocol.hpp"

#include <algorithm>
#include <set>

#include "base/go_duration.hpp"
#include "base/go_quote.hpp"
#include "base/go_strconv.hpp"
#include "base/secret.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/help/text_output.hpp"
#include "core/config_read.hpp"
#include "core/paths.hpp"
#include "core/session_cache.hpp"
#include "crypto/age/identities.hpp"
#include "store/entries/search.hpp"
#include "store/vault/vault_open.hpp"
#include "sync/vault_opening.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kRequiredAnnotation =
    "cobra_annotation_bash_completion_one_required_flag";
constexpr std::string_view kExtensionsAnnotation =
    "cobra_annotation_bash_completion_filename_extensions";
constexpr std::string_view kSubdirsAnnotation = "cobra_annotation_bash_completion_subdirs_in_dir";

bool is_multi_valued(const ArtifactFlag& flag) {
  std::string_view type = flag.type;
  return type.find("Slice") != std::string_view::npos ||
         type.find("Array") != std::string_view::npos || type.starts_with("stringTo");
}

bool is_required(const ArtifactFlag& flag) {
  return flag.annotations && flag.annotations->contains(kRequiredAnnotation);
}

const ArtifactFlag* flag_by_name(std::span<const ArtifactFlag> flags, std::string_view name) {
  for (const ArtifactFlag& flag : flags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

const ArtifactFlag* flag_by_shorthand(std::span<const ArtifactFlag> flags, std::string_view c) {
  for (const ArtifactFlag& flag : flags) {
    if (!flag.shorthand.empty() && flag.shorthand == c) return &flag;
  }
  return nullptr;
}

// The flag a name from the command line means: by name, else by shorthand for one character.
const ArtifactFlag* lookup_flag(std::span<const ArtifactFlag> flags, std::string_view name) {
  if (const ArtifactFlag* flag = flag_by_name(flags, name)) return flag;
  std::size_t pos = 0;
  (void)decode_utf8(name, pos);
  return pos == name.size() ? flag_by_shorthand(flags, name) : nullptr;
}

std::string display_name(const ArtifactFlag& flag) {
  if (flag.shorthand.empty()) return "--" + flag.name;
  return "-" + flag.shorthand + ", --" + flag.name;
}

// The last character of a text.
std::string_view last_character(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  return text.substr(start);
}

bool is_flag_word(std::string_view word) {
  return word.size() >= 2 && word.starts_with('-') && word != "--" &&
         word.find('=') == std::string_view::npos;
}

struct ParsedWords {
  std::set<std::string, std::less<>> changed;
  bool local_set = false;
  bool help_set = false;
  bool dash_dash = false;
  std::vector<std::string> positionals;
};

// pflag's parse of the words against the effective options; the error is the bare failure.
Result<ParsedWords, std::string> parse_flags(std::span<const std::string> words,
                                             std::span<const ArtifactFlag> flags,
                                             const ArtifactCommand& target) {
  ParsedWords parsed;
  auto set = [&](const ArtifactFlag& flag, std::string_view value) -> Result<void, std::string> {
    TRY(validate_complete_flag_value(flag, value));
    parsed.changed.insert(flag.name);
    for (const ArtifactFlag& local : target.local_flags) {
      if (local.name == flag.name) parsed.local_set = true;
    }
    if (flag.name == "help") parsed.help_set = true;
    return {};
  };
  if (target.disable_flag_parsing) {
    parsed.positionals.assign(words.begin(), words.end());
    return parsed;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (word == "--") {
      parsed.dash_dash = true;
      parsed.positionals.insert(parsed.positionals.end(), words.begin() + static_cast<long>(i) + 1,
                                words.end());
      break;
    }
    if (word.size() < 2 || !word.starts_with('-')) {
      parsed.positionals.emplace_back(word);
      continue;
    }
    if (word.starts_with("--")) {
      std::size_t equals = word.find('=');
      std::string_view name =
          word.substr(2, equals == std::string_view::npos ? word.npos : equals - 2);
      const ArtifactFlag* flag = flag_by_name(flags, name);
      if (flag == nullptr)
        return unexpected("unknown flag: " + std::string(word.substr(0, equals)));
      std::string value;
      if (equals != std::string_view::npos) {
        value = word.substr(equals + 1);
      } else if (!flag->no_opt_default.empty()) {
        value = flag->no_opt_default;
      } else if (i + 1 < words.size()) {
        value = words[++i];
      } else {
        return unexpected("flag needs an argument: --" + std::string(name));
      }
      TRY(set(*flag, value));
      continue;
    }
    std::string_view cluster = word.substr(1);
    while (!cluster.empty()) {
      auto byte = static_cast<unsigned char>(cluster.front());
      std::string c(1, cluster.front());
      const ArtifactFlag* flag = byte < 0x80 ? flag_by_shorthand(flags, c) : nullptr;
      if (flag == nullptr) {
        std::string shown;
        append_utf8(shown, byte);  // pflag shows the first byte as the character of that number
        return unexpected("unknown shorthand flag: '" + shown + "' in -" + std::string(cluster));
      }
      std::string_view after = cluster.substr(1);
      if (after.starts_with('=')) {
        TRY(set(*flag, after.substr(1)));
        break;
      }
      if (!flag->no_opt_default.empty()) {
        TRY(set(*flag, flag->no_opt_default));
        cluster = after;
        continue;
      }
      if (!after.empty()) {
        TRY(set(*flag, after));
        break;
      }
      if (i + 1 >= words.size()) {
        return unexpected("flag needs an argument: '" + c + "' in " + std::string(word));
      }
      TRY(set(*flag, words[++i]));
      break;
    }
  }
  return parsed;
}

bool listed_child(const ArtifactCommand& child) {
  return !child.hidden && child.deprecated.empty() && (child.available || child.name == "help");
}

// The direct children of a command in document order.
std::vector<const ArtifactCommand*> children_of(const CliArtifact& artifact,
                                                const ArtifactCommand& parent) {
  std::vector<const ArtifactCommand*> out;
  std::string prefix = parent.path + " ";
  for (const ArtifactCommand& c : artifact.commands) {
    std::string_view path = c.path;
    if (path.starts_with(prefix) &&
        path.substr(prefix.size()).find(' ') == std::string_view::npos) {
      out.push_back(&c);
    }
  }
  return out;
}

std::vector<std::string> format_completion_candidates(const CliArtifact& artifact,
                                                      const ArtifactCommand& command,
                                                      std::string_view word) {
  std::vector<std::string> out;
  for (const ArtifactCommand* child : children_of(artifact, command)) {
    if (listed_child(*child) && std::string_view(child->name).starts_with(word)) {
      out.push_back(child->name + "\t" + child->short_text);
    }
  }
  return out;
}

std::vector<std::string> dynamic_completion_candidates(const CliArtifact& artifact,
                                                       const CompletionSources& sources,
                                                       const std::optional<std::string>& vault,
                                                       const std::optional<std::string>& profile,
                                                       std::string_view kind,
                                                       std::string_view word) {
  std::vector<std::string> out;
  if (kind == "entries") {
    if (!sources.entry_names) return out;
    std::vector<std::string> names = sources.entry_names(vault, profile);
    return list_matching_entry_names(names, word);
  }
  if (kind == "config") {
    for (const std::string& key : artifact.config_keys) {
      if (key.find('*') == std::string::npos && std::string_view(key).starts_with(word)) {
        out.push_back(key);
      }
    }
    return out;
  }
  if (kind == "profiles") {
    if (!sources.profile_names) return out;
    for (std::string& name : sources.profile_names()) {
      if (std::string_view(name).starts_with(word)) out.push_back(std::move(name));
    }
  }
  return out;
}

std::string cut_candidate(std::string_view line, bool descriptions) {
  if (!descriptions) line = line.substr(0, line.find('\t'));
  line = line.substr(0, line.find('\n'));
  return std::string(trim_unicode_space(line));
}

}  // namespace

std::string_view directive_name(ShellCompDirective directive) {
  switch (directive) {
    case ShellCompDirective::kNoFileComp:
      return "ShellCompDirectiveNoFileComp";
    case ShellCompDirective::kFilterFileExt:
      return "ShellCompDirectiveFilterFileExt";
    case ShellCompDirective::kFilterDirs:
      return "ShellCompDirectiveFilterDirs";
    default:
      return "ShellCompDirectiveDefault";
  }
}

std::optional<std::string> last_option_value(std::span<const std::string> words,
                                             std::string_view name) {
  std::string joined = std::string(name) + "=";
  for (std::size_t i = words.size(); i-- > 0;) {
    if (words[i] == name && i + 1 < words.size()) return words[i + 1];
    if (words[i].starts_with(joined)) return words[i].substr(joined.size());
  }
  return std::nullopt;
}

Result<void, std::string> validate_complete_flag_value(const ArtifactFlag& flag,
                                                       std::string_view value) {
  std::optional<std::string> cause;
  if (flag.type == "bool") {
    auto parsed = parse_go_bool(value);
    if (!parsed) cause = parsed.error();
  } else if (flag.type == "int" || flag.type == "int64") {
    auto parsed = parse_go_int(value);
    if (!parsed) {
      cause = "strconv.ParseInt: parsing " + quote_go_string(value) + ": " +
              std::string(go_int_error_text(parsed.error()));
    }
  } else if (flag.type == "duration") {
    auto parsed = parse_go_duration(value);
    if (!parsed) cause = parsed.error();
  }
  if (!cause) return {};
  return unexpected("invalid argument " + quote_go_string(value) + " for " +
                    quote_go_string(display_name(flag)) + " flag: " + *cause);
}

std::pair<const ArtifactCommand*, std::vector<std::string>> find_completion_target(
    const CliArtifact& artifact, std::span<const std::string> words) {
  const ArtifactCommand* current = &artifact_root(artifact);
  std::vector<std::string> rest(words.begin(), words.end());
  for (bool moved = true; moved;) {
    moved = false;
    std::vector<ArtifactFlag> flags = collect_effective_flags(artifact, *current);
    for (std::size_t i = 0; i < rest.size(); ++i) {
      std::string_view word = rest[i];
      if (word.empty()) continue;
      if (word == "--") break;
      if (word.starts_with('-')) {
        if (word.find('=') != std::string_view::npos || word == "-") continue;
        if (word.size() == 2 || word.starts_with("--")) {
          const ArtifactFlag* flag = find_artifact_flag(flags, word);
          if (flag == nullptr || flag->no_opt_default.empty()) ++i;
        }
        continue;
      }
      const ArtifactCommand* child = find_artifact_subcommand(artifact, *current, word);
      if (child == nullptr) break;
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
      current = child;
      moved = true;
      break;
    }
  }
  return {current, std::move(rest)};
}

std::vector<std::string> list_matching_entry_names(std::span<const std::string> names,
                                                   std::string_view word) {
  std::string_view prefix = trim_unicode_space(word);
  std::vector<std::string> out;
  for (const std::string& name : names) {
    if (std::string_view(name).starts_with(prefix)) out.push_back(name);
  }
  return out;
}

CompletionAnswer compute_completion_answer(std::span<const std::string> args, std::size_t index,
                                           const CompletionSources& sources) {
  const CliArtifact& artifact = load_cli_artifact();
  std::vector<std::string> leading;
  for (std::size_t i = 1; i < index && i < args.size(); ++i) {
    if (is_valid_utf8(args[i])) leading.push_back(args[i]);
  }
  std::span<const std::string> request = args.subspan(index + 1);
  std::span<const std::string> typed = request.first(request.size() - 1);
  std::string word = request.back();

  std::vector<std::string> searched = leading;
  searched.insert(searched.end(), request.begin(), request.end());
  std::optional<std::string> vault = last_option_value(searched, "--vault");
  std::optional<std::string> profile = last_option_value(searched, "--profile");

  auto [target, remaining] = find_completion_target(artifact, typed);
  std::vector<ArtifactFlag> flags = collect_effective_flags(artifact, *target);

  // A flag whose value is being completed.
  std::optional<std::string> pending_error;
  const ArtifactFlag* value_flag = nullptr;
  if (!target->disable_flag_parsing) {
    std::optional<std::string> name;
    bool from_last_word = false;
    std::string typed_word = word;
    if (word.starts_with('-') && word.find('=') != std::string::npos) {
      std::size_t equals = word.find('=');
      name = word.starts_with("--") ? word.substr(2, equals - 2)
                                    : std::string(last_character(word.substr(0, equals)));
      word = word.substr(equals + 1);
    } else if (!word.starts_with('-') && !remaining.empty() && is_flag_word(remaining.back())) {
      std::string_view last = remaining.back();
      name =
          last.starts_with("--") ? std::string(last.substr(2)) : std::string(last_character(last));
      from_last_word = true;
    }
    if (name) {
      const ArtifactFlag* flag = lookup_flag(flags, *name);
      if (flag == nullptr) {
        pending_error = "Subcommand '" + target->name + "' does not support flag '" + *name + "'";
        word = typed_word;
      } else if (!(from_last_word && !flag->no_opt_default.empty())) {
        value_flag = flag;
        if (from_last_word) remaining.pop_back();
      }
    }
  }

  std::vector<std::string> parse_words = leading;
  parse_words.insert(parse_words.end(), remaining.begin(), remaining.end());
  auto parsed = parse_flags(parse_words, flags, *target);
  CompletionAnswer answer;
  if (!parsed) {
    std::string joined;
    for (const std::string& w : parse_words) joined += (joined.empty() ? "" : " ") + w;
    answer.error = "Error while parsing flags from args [" + joined + "]: " + parsed.error();
    return answer;
  }
  if (pending_error && !parsed->dash_dash) {
    answer.error = *pending_error;
    return answer;
  }
  if (parsed->help_set) {
    answer.directive = ShellCompDirective::kNoFileComp;
    return answer;
  }

  if (value_flag != nullptr && !parsed->dash_dash) {
    if (value_flag->name == "profile") {
      answer.candidates =
          dynamic_completion_candidates(artifact, sources, vault, profile, "profiles", word);
      answer.directive = ShellCompDirective::kNoFileComp;
    } else if (auto extensions = value_flag->annotation(kExtensionsAnnotation);
               !extensions.empty()) {
      answer.candidates.assign(extensions.begin(), extensions.end());
      answer.directive = ShellCompDirective::kFilterFileExt;
    } else if (value_flag->annotations && value_flag->annotations->contains(kSubdirsAnnotation)) {
      auto dirs = value_flag->annotation(kSubdirsAnnotation);
      answer.candidates.assign(dirs.begin(), dirs.end());
      answer.directive = ShellCompDirective::kFilterDirs;
    }
    return answer;
  }

  if (!parsed->dash_dash && word.starts_with('-')) {
    std::vector<const ArtifactFlag*> offered;
    for (const ArtifactFlag& flag : flags) {
      if (is_required(flag) && !parsed->changed.contains(flag.name) &&
          (("--" + flag.name).starts_with(word) ||
           (!flag.shorthand.empty() && ("-" + flag.shorthand).starts_with(word)))) {
        offered.push_back(&flag);
      }
    }
    if (offered.empty()) {
      for (const ArtifactFlag& flag : flags) offered.push_back(&flag);
    }
    for (const ArtifactFlag* flag : offered) {
      if (flag->hidden || !flag->deprecated.empty()) continue;
      if (parsed->changed.contains(flag->name) && !is_multi_valued(*flag)) continue;
      if (("--" + flag->name).starts_with(word)) {
        answer.candidates.push_back("--" + flag->name + "\t" + flag->usage);
      }
      if (!flag->shorthand.empty() && ("-" + flag->shorthand).starts_with(word)) {
        answer.candidates.push_back("-" + flag->shorthand + "\t" + flag->usage);
      }
    }
    if (!target->disable_flag_parsing) {
      answer.directive = ShellCompDirective::kNoFileComp;
      return answer;
    }
  }

  if (target->path == "quillbox help") {
    const ArtifactCommand* reached = &artifact_root(artifact);
    for (const std::string& positional : parsed->positionals) {
      reached =
          reached == nullptr ? nullptr : find_artifact_subcommand(artifact, *reached, positional);
    }
    if (reached != nullptr)
      answer.candidates = format_completion_candidates(artifact, *reached, word);
    answer.directive = ShellCompDirective::kNoFileComp;
    return answer;
  }

  if (parsed->positionals.empty() && !parsed->local_set) {
    for (const ArtifactCommand* child : children_of(artifact, *target)) {
      if (!listed_child(*child)) continue;
      answer.directive = ShellCompDirective::kNoFileComp;
      if (std::string_view(child->name).starts_with(word)) {
        answer.candidates.push_back(child->name + "\t" + child->short_text);
      }
    }
  }
  for (const ArtifactFlag& flag : flags) {
    if (is_required(flag) && !parsed->changed.contains(flag.name) &&
        ("--" + flag.name).starts_with(word)) {
      answer.candidates.push_back("--" + flag.name + "\t" + flag.usage);
    }
  }
  if (target->valid_args && !target->valid_args->empty()) {
    if (parsed->positionals.empty()) {
      for (const std::string& valid : *target->valid_args) {
        if (std::string_view(valid).starts_with(word)) answer.candidates.push_back(valid);
      }
      if (answer.candidates.empty() && target->arg_aliases) {
        for (const std::string& alias : *target->arg_aliases) {
          if (std::string_view(alias).starts_with(word)) answer.candidates.push_back(alias);
        }
      }
      answer.directive = ShellCompDirective::kNoFileComp;
    }
    return answer;
  }
  if (!target->dynamic.empty()) {
    if (target->dynamic == "config" || parsed->positionals.empty()) {
      std::vector<std::string> more =
          dynamic_completion_candidates(artifact, sources, vault, profile, target->dynamic, word);
      answer.candidates.insert(answer.candidates.end(), more.begin(), more.end());
    }
    answer.directive = ShellCompDirective::kNoFileComp;
  }
  return answer;
}

std::optional<std::size_t> completion_request_index(std::span<const std::string> args) {
  auto is_protocol_word = [](std::string_view w) {
    return w == "__complete" || w == "__completeNoDesc";
  };
  if (std::ranges::none_of(args, is_protocol_word)) return std::nullopt;
  const CliArtifact& artifact = load_cli_artifact();
  std::vector<ArtifactFlag> flags = collect_effective_flags(artifact, artifact_root(artifact));
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view word = args[i];
    if (word.empty() || !is_valid_utf8(word)) return std::nullopt;
    if (!word.starts_with('-')) {
      return is_protocol_word(word) ? std::optional<std::size_t>(i) : std::nullopt;
    }
    const ArtifactFlag* flag = find_artifact_flag(flags, word);
    if (flag == nullptr) return std::nullopt;
    if (flag->no_opt_default.empty() && word.find('=') == std::string_view::npos) ++i;
  }
  return std::nullopt;
}

bool completion_descriptions_enabled(const Environment& env) {
  std::optional<std::string> value = env.get("QUILLBOX_COMPLETION_DESCRIPTIONS");
  if (!value || !is_valid_utf8(*value)) return true;
  auto parsed = parse_go_bool(*value);
  return !parsed || *parsed;
}

std::string format_completion_output(const CompletionAnswer& answer, bool descriptions) {
  std::string out;
  for (const std::string& candidate : answer.candidates) {
    out += cut_candidate(candidate, descriptions);
    out += '\n';
  }
  out += ":" + std::to_string(static_cast<unsigned>(answer.directive)) + "\n";
  return out;
}

std::uint8_t run_complete_protocol(std::span<const std::string> args, std::size_t index,
                                   const CompletionSources& sources, const Environment& env,
                                   std::FILE* out, std::FILE* err) {
  std::span<const std::string> request =
      index + 1 < args.size() ? args.subspan(index + 1) : std::span<const std::string>();
  if (request.empty() ||
      !std::ranges::all_of(request, [](const std::string& w) { return is_valid_utf8(w); })) {
    (void)write_text(err, "Error: requires at least 1 arg(s), only received 0\n");
    return 1;
  }
  CompletionAnswer answer = compute_completion_answer(args, index, sources);
  if (answer.error) {
    (void)write_text(err, "[Debug] [Error] " + *answer.error + "\n");
    answer = CompletionAnswer{};
  }
  bool descriptions = args[index] != "__completeNoDesc" && completion_descriptions_enabled(env);
  if (!write_text(out, format_completion_output(answer, descriptions))) return 1;
  (void)write_text(err, "Completion ended with directive: " +
                            std::string(directive_name(answer.directive)) + "\n");
  return 0;
}

std::vector<std::string> cached_vault_entry_names(const std::string& vault_dir,
                                                  std::shared_ptr<core::KeyringBackend> keyring) {
  if (keyring == nullptr) return {};
  core::SessionCache cache(std::move(keyring), core::system_session_clock());
  // The one vault open, from the unlock sessions only (no prompts); the store as it lies.
  sync::VaultOpenServices services{&cache, nullptr};
  auto opener = [](std::string_view vault, const sync::UnlockedIdentitySet& identities,
                   std::string_view config_text) -> Result<store::VaultStore, std::string> {
    store::ReadOnlyOpenOptions options{config_text, true};
    auto store = store::open_vault_store_skip_legacy_migration(vault, identities,
                                                               real_file_ops(), options);
    if (!store) return unexpected(store.error().display());
    return std::move(*store);
  };
  auto opened = sync::open_vault(vault_dir, services, /*interactive=*/false, opener);
  if (!opened) return {};
  auto names = store::search_entries(opened->store, opened->identities);
  if (!names) return {};
  return std::move(*names);
}

CompletionSources vault_completion_sources(
    CompletionVaultResolver resolve,
    std::function<std::shared_ptr<core::KeyringBackend>()> open_keyring) {
  CompletionSources sources;
  sources.entry_names = [resolve = std::move(resolve), open_keyring = std::move(open_keyring)](
                            const std::optional<std::string>& vault,
                            const std::optional<std::string>& profile) {
    auto dir = resolve(vault, profile);
    if (!dir) return std::vector<std::string>();
    return cached_vault_entry_names(*dir, open_keyring());
  };
  sources.profile_names = [] {
    std::vector<std::string> names;
    core::PathSet paths = core::paths_from_environment();
    if (paths.config_dir.empty()) return names;
    auto config = core::load_config(core::join_path(paths.config_dir, "config.yaml"));
    if (!config || !config->profiles) return names;
    for (const auto& [name, profile] : *config->profiles) names.push_back(name);
    return names;
  };
  return sources;
}

}  // namespace quillbox::cli
