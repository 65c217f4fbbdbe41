#include "core/paths.hpp"

#include <sys/stat.h>

#include <optional>

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"

namespace quillbox::core {
namespace {

// Unset and not UTF-8 both read as empty: such a value cannot name a path we could show.
std::string utf8_variable(const Environment& env, std::string_view name) {
  std::optional<std::string> value = env.get(name);
  if (!value || !is_valid_utf8(*value)) return {};
  return std::move(*value);
}

std::string home_directory(const Environment& env) {
  for (std::string_view name : {"HOME", "USERPROFILE"}) {
    std::string value = utf8_variable(env, name);
    if (!value.empty()) return value;
  }
  return {};
}

// A missing entry, an unreadable one and a dangling link all count as "not a directory".
bool is_directory(FileOps& ops, const std::string& path) {
  struct stat st {};
  return ops.stat(path, st).has_value() && S_ISDIR(st.st_mode);
}

std::string xdg_data_base(const PathEnvironment& snapshot) {
  return xdg_base_dir(snapshot.xdg_data_home, snapshot.home, ".local", "share");
}

std::string expand_vault_override(std::string_view value, std::string_view home) {
  if (value == "~") return std::string(home);
  if (value.starts_with("~/")) return join_path(home, value.substr(2));
  // "~user/..." and relative paths are taken as written.
  return std::string(value);
}

}  // namespace

std::string join_path(std::string_view left, std::string_view component) {
  if (component.starts_with('/')) return std::string(component);
  std::string out(left);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out += component;
  return out;
}

std::string xdg_base_dir(std::string_view value, std::string_view home,
                         std::string_view first_default, std::string_view second_default) {
  if (!value.empty()) return std::string(value);
  std::string out = join_path(home, first_default);
  if (!second_default.empty()) out = join_path(out, second_default);
  return out;
}

PathSet derive_paths(const PathEnvironment& snapshot) {
  if (snapshot.home.empty()) return {};
  PathSet paths;
  paths.cache_dir =
      join_path(xdg_base_dir(snapshot.xdg_cache_home, snapshot.home, ".cache"), kAppDirName);
  if (snapshot.legacy_present && !snapshot.xdg_data_present) {
    paths.config_dir = join_path(snapshot.home, kLegacyDirName);
    paths.vault_dir = paths.config_dir;
  } else {
    paths.config_dir =
        join_path(xdg_base_dir(snapshot.xdg_config_home, snapshot.home, ".config"), kAppDirName);
    paths.vault_dir = join_path(xdg_data_base(snapshot), kAppDirName);
  }
  std::string_view override = trim_unicode_space(snapshot.vault_override);
  if (!override.empty()) paths.vault_dir = expand_vault_override(override, snapshot.home);
  return paths;
}

PathSet paths_from_environment(const Environment& env, FileOps& ops) {
  PathEnvironment snapshot;
  snapshot.home = home_directory(env);
  snapshot.xdg_config_home = utf8_variable(env, "XDG_CONFIG_HOME");
  snapshot.xdg_data_home = utf8_variable(env, "XDG_DATA_HOME");
  snapshot.xdg_cache_home = utf8_variable(env, "XDG_CACHE_HOME");
  snapshot.vault_override = utf8_variable(env, "QUILLBOX_VAULT");
  if (!snapshot.home.empty()) {
    snapshot.legacy_present = is_directory(ops, join_path(snapshot.home, kLegacyDirName));
    snapshot.xdg_data_present = is_directory(ops, join_path(xdg_data_base(snapshot), kAppDirName));
  }
  return derive_paths(snapshot);
}

}  // namespace quillbox::core
