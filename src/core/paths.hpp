// Where a run keeps its configuration, where the vault lives when nothing else names it, and
// where cached state goes: the XDG base directories, or the legacy "~/.quillbox" layout when
// only that exists. Computed afresh whenever it is needed; never fails.
#pragma once

#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "base/file_ops.hpp"

namespace quillbox::core {

inline constexpr std::string_view kLegacyDirName = ".quillbox";
inline constexpr std::string_view kAppDirName = "orvanel-vault";

// Every field is empty when there is no home directory.
struct PathSet {
  std::string config_dir;  // its "config.yaml" holds the profile list and the default profile
  std::string vault_dir;   // the default vault, already overridden by QUILLBOX_VAULT
  std::string cache_dir;

  friend bool operator==(const PathSet&, const PathSet&) = default;
};

// The snapshot a PathSet is derived from. Texts are empty when unset.
struct PathEnvironment {
  std::string home;
  std::string xdg_config_home;
  std::string xdg_data_home;
  std::string xdg_cache_home;
  std::string vault_override;     // QUILLBOX_VAULT
  bool legacy_present = false;    // "<home>/.quillbox" is a directory
  bool xdg_data_present = false;  // "<XDG data base>/orvanel-vault" is a directory
};

// Reads HOME (else USERPROFILE), the XDG variables and QUILLBOX_VAULT, tests the two
// directories (following symbolic links) and derives the paths. Values that are not UTF-8
// count as unset.
PathSet paths_from_environment(const Environment& env = process_environment(),
                               FileOps& ops = real_file_ops());

// A pure function of the snapshot: no file-system access.
PathSet derive_paths(const PathEnvironment& snapshot);

// The variable's value when it is not empty, else home joined with the default components.
std::string xdg_base_dir(std::string_view value, std::string_view home,
                         std::string_view first_default, std::string_view second_default = {});

// Joins without cleaning: a component beginning with "/" stands alone; otherwise one "/" goes
// between unless the left side is empty or already ends in "/".
std::string join_path(std::string_view left, std::string_view component);

}  // namespace quillbox::core
