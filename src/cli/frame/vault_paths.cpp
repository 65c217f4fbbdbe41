#include "cli/frame/vault_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <vector>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "core/config_read.hpp"
#include "core/paths.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kNotUtf8 = "vault path must be UTF-8";
constexpr std::string_view kNoHome = "cannot determine home directory";

Result<std::string, std::string> read_config_file(const std::string& path, FileOps& ops) {
  auto text = core::read_config_text(path, ops);
  if (!text) return unexpected(text.error().message());
  return std::move(*text);
}

Result<core::Config, std::string> parse_profiles(std::string_view text,
                                                 ProfileConfigWarnings warnings) {
  Result<core::Config, core::ConfigError> config = [&] {
    if (warnings == ProfileConfigWarnings::kPrint) return core::parse_config(text);
    std::vector<std::string> discarded;
    std::atomic<bool> once{false};
    return core::parse_config_yaml(text, discarded, once);
  }();
  if (!config) return unexpected(config.error().message());
  return std::move(*config);
}

// The trimmed text when it is not blank.
std::optional<std::string> non_blank(std::string_view text) {
  std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The profile chosen by the option, else by QUILLBOX_PROFILE (when UTF-8); both trimmed.
std::optional<std::string> requested_profile(const VaultSelection& selection,
                                             const Environment& env) {
  if (selection.profile) {
    if (auto name = non_blank(*selection.profile)) return name;
  }
  auto variable = env.get("QUILLBOX_PROFILE");
  if (variable && is_valid_utf8(*variable)) return non_blank(*variable);
  return std::nullopt;
}

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string profile_not_found(std::string_view name) {
  return "profile " + quote_go_string(name) + " not found";
}

// The vault of a profile that the map holds, or the lookup's error.
Result<std::string, std::string> profile_vault(const core::Config& config, const std::string& name,
                                               const Environment& env) {
  const core::Profile* profile = nullptr;
  if (config.profiles) {
    auto it = config.profiles->find(name);
    if (it != config.profiles->end()) profile = &it->second;
  }
  if (profile == nullptr) return unexpected(profile_not_found(name));
  if (profile->vault.empty()) {
    return unexpected("profile " + quote_go_string(name) + " has no vault path configured");
  }
  return expand_vault_path(profile->vault, env);
}

Result<std::string, std::string> home_variable(const Environment& env) {
  auto home = env.get("HOME");
  if (!home || home->empty()) return unexpected(std::string(kNoHome));
  return std::move(*home);
}

}  // namespace

Result<std::string, std::string> expand_vault_path(std::string_view path, const Environment& env) {
  if (!is_valid_utf8(path)) return unexpected(std::string(kNotUtf8));
  if (path == "~") return home_variable(env);
  if (path.starts_with("~/")) {
    std::string home = TRY(home_variable(env));
    return clean_path_lexically(core::join_path(home, path.substr(2)));
  }
  return clean_path_lexically(path);
}

Result<std::string, std::string> resolve_vault_path_with(const VaultSelection& selection,
                                                         const ProfileResolution& how,
                                                         const Environment& env, FileOps& ops) {
  if (selection.vault) return expand_vault_path(*selection.vault, env);
  if (auto variable = env.get("QUILLBOX_VAULT")) {
    if (!is_valid_utf8(*variable)) return unexpected(std::string(kNotUtf8));
    if (auto vault = non_blank(*variable)) return expand_vault_path(*vault, env);
  }
  core::PathSet paths = core::paths_from_environment(env, ops);
  std::optional<std::string> name = requested_profile(selection, env);

  auto read = how.read_config != nullptr ? how.read_config : &read_config_file;
  Result<core::Config, std::string> config = [&]() -> Result<core::Config, std::string> {
    // Without a home directory there is no configuration directory to read.
    if (paths.config_dir.empty()) return unexpected(std::string(kNoHome));
    std::string text = TRY(read(core::join_path(paths.config_dir, "config.yaml"), ops));
    return parse_profiles(text, how.warnings);
  }();

  if (!name && how.refuse_non_utf8_profile_variable) {
    auto variable = env.get("QUILLBOX_PROFILE");
    bool blank_option = !selection.profile || !non_blank(*selection.profile);
    if (variable && !is_valid_utf8(*variable) && blank_option) {
      if (!config) return unexpected("cannot load config: " + config.error());
      return unexpected(profile_not_found(trim_ascii_space(*variable)));
    }
  }
  if (name) {
    if (!config) return unexpected("cannot load config: " + config.error());
    return profile_vault(*config, *name, env);
  }
  if (config && !config->default_profile.empty()) {
    if (auto vault = profile_vault(*config, config->default_profile, env)) return vault;
  }
  if (!paths.vault_dir.empty()) return paths.vault_dir;
  return expand_vault_path("~/.quillbox", env);
}

Result<std::string, std::string> resolve_vault_path(const VaultSelection& selection,
                                                    const Environment& env, FileOps& ops) {
  return resolve_vault_path_with(selection, {}, env, ops);
}

Result<std::string, std::string> resolve_vault_path_early(const VaultSelection& selection,
                                                          const Environment& env, FileOps& ops) {
  return resolve_vault_path_with(selection, {.warnings = ProfileConfigWarnings::kDiscard}, env,
                                 ops);
}

Result<std::optional<std::string>, std::string> resolve_vault_path_for_config(
    const VaultSelection& selection, const Environment& env, FileOps& ops) {
  if (selection.vault) return TRY(expand_vault_path(*selection.vault, env));
  if (auto variable = env.get("QUILLBOX_VAULT")) {
    if (!is_valid_utf8(*variable)) return unexpected(std::string(kNotUtf8));
    if (auto vault = non_blank(*variable)) return TRY(expand_vault_path(*vault, env));
  }
  if (selection.profile && non_blank(*selection.profile)) {
    return TRY(resolve_vault_path({std::nullopt, selection.profile}, env, ops));
  }
  // QUILLBOX_PROFILE, else the vault every other command finds (the default profile's, else the
  // default vault directory), so that `config` reads the file `init` wrote.
  return TRY(resolve_vault_path({}, env, ops));
}

Result<void, CommandError> require_initialized_vault(const std::string& vault_dir, FileOps& ops) {
  for (std::string_view name : {"identity.age", "config.yaml"}) {
    const std::string path = core::join_path(vault_dir, name);
    struct stat st {};
    auto status = ops.fstatat(AT_FDCWD, path, st, 0);
    if (status && S_ISREG(st.st_mode)) continue;
    store::VaultLayoutFiles present = store::detect_vault_layout_files(vault_dir, ops);
    if (!present.identity && !present.config && !present.manifest && !present.recipients &&
        !present.entries) {
      return unexpected(CommandError::not_initialized(std::string(kNotInitializedError)));
    }
    if (!status && status.error().code == ENOENT) {
      return unexpected(CommandError::general(
          "vault is damaged: " + utf8_lossy(path) +
          " is missing; restore it from a backup ('quillbox init' does not overwrite an existing "
          "vault)"));
    }
    if (!status) {
      return unexpected(CommandError::general("vault is damaged: cannot read " + utf8_lossy(path) +
                                              ": " + IoError::from(status.error()).text()));
    }
    return unexpected(
        CommandError::general("vault is damaged: " + utf8_lossy(path) + " is not a regular file"));
  }
  return {};
}

}  // namespace quillbox::cli
