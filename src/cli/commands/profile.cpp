#include "cli/commands/profile.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "cli/commands/config_files.hpp"
#include "cli/frame/error_report.hpp"
#include "core/config_read.hpp"
#include "core/paths.hpp"
#include "json/go_value.hpp"
#include "yaml/emitter.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::cli {
namespace {

std::string trim(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && (text[b] == ' ' || (text[b] >= '\t' && text[b] <= '\r'))) ++b;
  while (e > b && (text[e - 1] == ' ' || (text[e - 1] >= '\t' && text[e - 1] <= '\r'))) --e;
  return std::string(text.substr(b, e - b));
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) (void)decode_utf8(text, pos);
  return count;
}

std::string padded(std::string_view text, std::size_t width) {
  std::size_t n = char_count(text);
  return std::string(text) + std::string(width > n ? width - n : 0, ' ');
}

Result<std::string, std::string> home_of(const Environment& env) {
  std::optional<std::string> home = env.get("HOME");
  if (!home || home->empty() || !is_valid_utf8(*home)) {
    return unexpected(std::string("cannot determine home directory"));
  }
  return *home;
}

std::string legacy_path_of(std::string_view home) {
  return clean_path_lexically(std::string(home) + "/.quillbox/config.yaml");
}

// A file's text, nothing when it does not exist; other failures with the system's text.
Result<std::optional<std::string>, std::string> read_if_present(const std::string& path) {
  auto text = read_config_bytes(path);
  if (text) return std::optional(std::move(*text));
  if (text.error().os_code == ENOENT) return std::optional<std::string>();
  return unexpected("cannot load config: " + os_error_text(text.error()));
}

// The entry of a string key, added at the end when missing.
yaml::Value& entry_of(yaml::Value& mapping, std::string_view key) {
  for (std::size_t i = 0; i < mapping.entry_count(); ++i) {
    const yaml::Value& k = mapping.key_at(i).untagged();
    if (k.is_string() && k.text() == key) return mapping.value_at(i);
  }
  mapping.insert(yaml::Value::string(std::string(key)), yaml::Value());
  return mapping.value_at(mapping.entry_count() - 1);
}

// The document as a value whose root is a mapping.
Result<yaml::Value, std::string> read_document(const std::string& legacy,
                                               const std::string& global) {
  std::string text = TRY(load_profiles_document(legacy, global));
  if (auto parsed = core::parse_config(text); !parsed) {
    return unexpected("cannot load config: " + parsed.error().message());
  }
  auto value = yaml::read_yaml_value(text);
  if (!value) return unexpected("cannot load config: " + value.error().to_string());
  yaml::Value root = value->untagged();
  if (!root.is_mapping())
    return unexpected(std::string("cannot save config: root is not a mapping"));
  return root;
}

Result<void, std::string> write_document(const yaml::Value& document, const std::string& global) {
  std::string text = yaml::to_go_yaml_string(yaml::value_to_go(document));
  if (auto parsed = core::parse_config(text); !parsed) {
    return unexpected("config is invalid after update: " + parsed.error().message());
  }
  std::string dir = parent_directory(global);
  if (!dir.empty()) {
    if (auto made = ensure_private_dir(dir); !made) {
      return unexpected("cannot save config: " + made.error().text());
    }
  }
  if (auto written = write_file_atomic(global, text); !written) {
    return unexpected("cannot save config: " + written.error().text());
  }
  return {};
}

CommandResult say(const std::string& text) {
  if (!write_stdout(text)) {
    return unexpected("write profile output: " + os_error_text(IoError::from_errno(errno)));
  }
  return {};
}

// The profiles every command reads when it picks a vault: the configuration directory's file,
// else the legacy one (load_profiles_document).
Result<core::Config, std::string> read_profiles(const std::string& home, const Environment& env) {
  std::string text =
      TRY(load_profiles_document(legacy_path_of(home), profiles_config_path(home, env)));
  auto config = core::parse_config(text);
  if (!config) return unexpected("cannot load config: " + config.error().message());
  return std::move(*config);
}

CommandResult list_profiles(const std::string& home, bool quiet, const Environment& env) {
  std::optional<core::Config> config = TRY(read_profiles(home, env));
  std::map<std::string, core::Profile> profiles;
  std::string default_profile;
  if (config) {
    if (config->profiles) profiles = *config->profiles;
    default_profile = config->default_profile;
  }
  if (profiles.empty()) {
    if (quiet) return {};
    return say(
        "No profiles configured.\nUse 'quillbox profile add <name> --vault <path>' to create a "
        "profile.\n");
  }
  std::size_t name_width = 4;
  std::size_t vault_width = 10;
  for (const auto& [name, profile] : profiles) {
    name_width = std::max(name_width, char_count(name));
    vault_width =
        std::max(vault_width, char_count(profile.vault.empty() ? "(not set)" : profile.vault));
  }
  std::string text =
      padded("NAME", name_width) + "  " + padded("VAULT PATH", vault_width) + "  DEFAULT\n";
  for (const auto& [name, profile] : profiles) {
    text += padded(name, name_width) + "  " +
            padded(profile.vault.empty() ? "(not set)" : profile.vault, vault_width) + "  " +
            (name == default_profile ? "*" : "") + "\n";
  }
  return say(text);
}

// Adds the entry unless the name is taken in the profiles read_profiles reads: false then.
Result<bool, std::string> store_profile(const std::string& home, const std::string& name,
                                        const std::string& vault, const Environment& env) {
  std::string legacy = legacy_path_of(home);
  std::string global = profiles_config_path(home, env);
  yaml::Value document = TRY(read_document(legacy, global));
  yaml::Value& profiles = entry_of(document, "profiles");
  if (profiles.untagged().is_null()) profiles = yaml::Value::mapping();
  if (profiles.kind() == yaml::Value::Kind::Tagged) profiles = profiles.untagged();
  if (!profiles.is_mapping()) {
    return unexpected(std::string("cannot save config: profiles is not a mapping"));
  }
  if (profiles.find(name) != nullptr) return false;
  yaml::Value entry = yaml::Value::mapping();
  entry.insert(yaml::Value::string("vault"), yaml::Value::string(vault));
  entry_of(profiles, name) = std::move(entry);
  TRY(write_document(document, global));
  return true;
}

CommandResult add_profile(const std::string& home, std::string_view raw_name,
                          const std::optional<std::string>& vault_option, bool quiet,
                          const Environment& env) {
  std::string name = trim(raw_name);
  if (name.empty()) return unexpected(std::string("profile name cannot be empty"));
  std::string vault = vault_option ? utf8_lossy(*vault_option) : std::string();
  if (vault.empty()) return unexpected(std::string("--vault is required"));
  if (!TRY(store_profile(home, name, vault, env))) {
    return unexpected("profile " + name + " already exists");
  }
  if (quiet) return {};
  return say("Profile " + name + " added with vault " + vault + "\n");
}

CommandResult use_profile(const std::string& home, std::string_view raw_name, bool quiet,
                          const Environment& env) {
  std::string name = trim(raw_name);
  if (name.empty()) return unexpected(std::string("profile name cannot be empty"));
  std::string legacy = legacy_path_of(home);
  core::Config config = TRY(read_profiles(home, env));
  if (!config.profiles || !config.profiles->contains(name)) {
    return unexpected("profile " + name + " not found");
  }
  std::string global = profiles_config_path(home, env);
  yaml::Value document = TRY(read_document(legacy, global));
  entry_of(document, "defaultProfile") = yaml::Value::string(name);
  TRY(write_document(document, global));
  if (quiet) return {};
  return say("Default profile set to " + name + "\n");
}

}  // namespace

std::string profiles_config_path(std::string_view home, const Environment& env) {
  // The directory the vault choice reads its profiles from (core::paths_from_environment).
  core::PathSet paths = core::paths_from_environment(env, real_file_ops());
  if (paths.config_dir.empty()) return clean_path_lexically(std::string(home) + "/.quillbox/config.yaml");
  return clean_path_lexically(core::join_path(paths.config_dir, "config.yaml"));
}

Result<std::string, std::string> load_profiles_document(const std::string& legacy_path,
                                                        const std::string& global_path) {
  std::optional<std::string> legacy = TRY(read_if_present(legacy_path));
  if (legacy) {
    if (auto parsed = core::parse_config(*legacy); !parsed) {
      return unexpected("cannot load config: " + parsed.error().message());
    }
  }
  if (clean_path_lexically(global_path) != clean_path_lexically(legacy_path)) {
    std::optional<std::string> global = TRY(read_if_present(global_path));
    if (global) return std::move(*global);
  }
  if (legacy) return std::move(*legacy);
  return std::string("profiles: {}\n");
}

Result<bool, std::string> register_vault_profile(std::string_view name, const std::string& vault,
                                                 const Environment& env) {
  std::string home = TRY(home_of(env));
  return store_profile(home, std::string(name), vault, env);
}

CommandResult run_profile_command(const tree::Profile& command,
                                  const std::optional<std::string>& vault_option, bool quiet,
                                  const Environment& env) {
  std::string home = TRY(home_of(env));
  if (const auto* add = std::get_if<tree::Profile::Add>(&command.command)) {
    return add_profile(home, add->name, vault_option, quiet, env);
  }
  if (const auto* use = std::get_if<tree::Profile::Use>(&command.command)) {
    return use_profile(home, use->name, quiet, env);
  }
  return list_profiles(home, quiet, env);
}

}  // namespace quillbox::cli
