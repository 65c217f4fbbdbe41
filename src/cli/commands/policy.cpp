#include "cli/commands/policy.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "cli/commands/config_files.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"
#include "core/policy_eval.hpp"

namespace quillbox::cli {
namespace {

std::string policies_dir_of(std::string_view vault) {
  std::string dir(vault);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + "policies";
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

CommandResult say(const std::string& text) {
  if (!write_stderr(text)) return unexpected(os_error_text(IoError::from_errno(errno)));
  return {};
}

std::string failed_line(std::string_view source) {
  return "\u274c Policy validation failed for " + std::string(source) + "\n";
}

Result<std::pair<core::Policy, std::string>, std::string> load_reporting(
    const std::string& source) {
  auto loaded = load_policy_file(source);
  if (!loaded) {
    (void)write_stderr(failed_line(source));
    return unexpected(std::move(loaded).error());
  }
  return loaded;
}

CommandResult validate(const std::string& file) {
  std::string source = TRY(policy_source_path(file));
  auto [policy, bytes] = TRY(load_reporting(source));
  std::string text = "\u2705 Policy " + policy.version + " is valid\n";
  if (!policy.description.empty()) text += "   Description: " + policy.description + "\n";
  text += "   Rules: " + std::to_string(policy.rules.size()) + "\n";
  for (const core::Rule& rule : policy.rules) {
    text += "   - " + rule.name + " (priority: " + std::to_string(rule.priority) +
            ", action: " + std::string(rule.action.text()) + ")\n";
  }
  return say(text);
}

Result<void, std::string> prepare_policies_dir(const std::string& dir, FileOps& ops) {
  struct stat st {};
  auto status = ops.lstat(dir, st);
  if (status) {
    if (S_ISDIR(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode)) {
      return unexpected(std::string("create policies directory: refusing a symlinked directory"));
    }
    return unexpected(std::string("create policies directory: target is not a directory"));
  }
  if (status.error().code != ENOENT) {
    return unexpected("create policies directory: " + os_error_text(IoError::from(status.error())));
  }
  if (auto made = ensure_private_dir(dir, ops); !made) {
    return unexpected("create policies directory: " + made.error().text());
  }
  return check_policies_dir(dir, ops);
}

CommandResult apply(const std::string& file, const std::optional<std::string>& vault,
                    const std::optional<std::string>& profile) {
  std::string vault_dir = TRY(resolve_vault_path({vault, profile}));
  std::string source = TRY(policy_source_path(file));
  auto [policy, bytes] = TRY(load_reporting(source));
  std::string_view trimmed = source;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::size_t slash = trimmed.rfind('/');
  std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || source.ends_with('/') ||
      !is_valid_utf8(name)) {
    return unexpected(std::string("policy source must have a valid file name"));
  }
  std::string dir = policies_dir_of(vault_dir);
  std::string destination = TRY(policy_file_path(dir, name));
  TRY(prepare_policies_dir(dir, real_file_ops()));
  if (auto written = write_file_atomic(destination, bytes); !written) {
    return unexpected("write policy file: " + written.error().text());
  }
  return say("\u2705 Policy " + policy.version + " applied (" +
             std::to_string(policy.rules.size()) + " rules)\n");
}

CommandResult list(const std::optional<std::string>& vault,
                   const std::optional<std::string>& profile, FileOps& ops) {
  std::string vault_dir = TRY(resolve_vault_path({vault, profile}));
  std::string dir = policies_dir_of(vault_dir);
  auto fd = ops.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd && fd.error().code == ENOENT) return say("No policies directory found.\n");
  if (!fd)
    return unexpected("read policies directory: " + os_error_text(IoError::from(fd.error())));
  UniqueFd dir_fd(*fd, ops);
  auto dup = ops.dup_cloexec(dir_fd.get());
  if (!dup) {
    return unexpected("read policies directory: " + os_error_text(IoError::from(dup.error())));
  }
  auto stream = ops.fdopendir(*dup);
  if (!stream) {
    (void)ops.close(*dup);
    return unexpected("read policies directory: " + os_error_text(IoError::from(stream.error())));
  }
  UniqueDir listing(*stream, ops);
  std::vector<std::string> names;
  for (;;) {
    auto entry = ops.readdir(listing.get());
    if (!entry) {
      return unexpected("read policies directory: " + os_error_text(IoError::from(entry.error())));
    }
    if (!*entry) break;
    const DirEntry& e = **entry;
    if (e.name == "." || e.name == "..") continue;
    bool directory = e.type == DT_DIR;
    if (e.type == DT_UNKNOWN) {
      struct stat st {};
      auto looked = ops.fstatat(dir_fd.get(), e.name, st, AT_SYMLINK_NOFOLLOW);
      if (!looked) {
        return unexpected("read policies directory entry: " +
                          os_error_text(IoError::from(looked.error())));
      }
      directory = S_ISDIR(st.st_mode);
    }
    if (!directory) names.push_back(utf8_lossy(e.name));
  }
  if (names.empty()) return say("No policies applied.\n");
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += "  - " + name + "\n";
  return say(text);
}

CommandResult remove(const std::string& name, const std::optional<std::string>& vault,
                     const std::optional<std::string>& profile, FileOps& ops) {
  std::string vault_dir = TRY(resolve_vault_path({vault, profile}));
  std::string dir = policies_dir_of(vault_dir);
  std::string path = TRY(policy_file_path(dir, name));
  TRY(check_policies_dir(dir, ops));
  struct stat st {};
  if (auto status = ops.lstat(path, st); !status) {
    if (status.error().code == ENOENT) return unexpected("policy " + name + " not found");
    return unexpected("remove policy: " + os_error_text(IoError::from(status.error())));
  }
  if (S_ISLNK(st.st_mode)) {
    return unexpected(std::string("remove policy: refusing a symlinked target"));
  }
  if (!S_ISREG(st.st_mode)) {
    return unexpected(std::string("remove policy: target is not a regular file"));
  }
  if (auto removed = ops.unlink(path); !removed) {
    return unexpected("remove policy: " + os_error_text(IoError::from(removed.error())));
  }
  return say("\u2705 Policy " + name + " removed\n");
}

}  // namespace

Result<std::string, std::string> policy_source_path(std::string_view argument,
                                                    const Environment& env) {
  if (!is_valid_utf8(argument)) return unexpected(std::string("policy path must be UTF-8"));
  if (!argument.starts_with('~')) return std::string(argument);
  std::optional<std::string> home = env.get("HOME");
  if (!home || home->empty() || !is_valid_utf8(*home)) {
    return unexpected(std::string("cannot determine home directory"));
  }
  std::string_view rest = argument.substr(1);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return clean_path_lexically(rest.empty() ? *home : *home + "/" + std::string(rest));
}

Result<std::string, std::string> policy_file_path(std::string_view dir, std::string_view name) {
  bool bare = !name.empty() && name != "." && name != ".." &&
              std::none_of(name.begin(), name.end(), [](char c) {
                return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
              });
  if (!bare) {
    return unexpected("policy name " + std::string(name) +
                      " must be a bare file name without path separators");
  }
  std::size_t dot = name.rfind('.');
  std::string extension =
      dot == std::string_view::npos || dot == 0 ? std::string() : lower_ascii(name.substr(dot + 1));
  if (extension != "yaml" && extension != "yml") {
    return unexpected("policy name " + std::string(name) + " must end in .yaml or .yml");
  }
  return std::string(dir) + "/" + std::string(name);
}

Result<void, std::string> check_policies_dir(const std::string& dir, FileOps& ops) {
  struct stat st {};
  if (auto status = ops.lstat(dir, st); !status) {
    return unexpected("read policies directory: " + os_error_text(IoError::from(status.error())));
  }
  if (S_ISLNK(st.st_mode)) return unexpected(std::string("policies directory is a symlink"));
  if (!S_ISDIR(st.st_mode)) return unexpected(std::string("policies directory is not a directory"));
  return {};
}

Result<std::pair<core::Policy, std::string>, std::string> load_policy_file(const std::string& path,
                                                                           FileOps& ops) {
  auto bytes = read_config_bytes(path, ops);
  if (!bytes) {
    std::optional<std::string> go = format_go_path_error(path, bytes.error(), true);
    return unexpected("read policy file: " + (go ? *go : os_error_text(bytes.error())));
  }
  auto policy = core::parse_policy_yaml(*bytes);
  if (!policy) return unexpected("parse policy file: " + policy.error());
  std::vector<std::string> problems = core::validate_policy(*policy);
  if (!problems.empty()) {
    std::string text;
    for (const std::string& p : problems) text += (text.empty() ? "" : "\n") + p;
    return unexpected("validate policy: " + text);
  }
  return std::pair{std::move(*policy), std::move(*bytes)};
}

CommandResult run_policy_command(const tree::Policy& command,
                                 const std::optional<std::string>& vault,
                                 const std::optional<std::string>& profile) {
  if (const auto* v = std::get_if<tree::Policy::Validate>(&command.command))
    return validate(v->file);
  if (const auto* a = std::get_if<tree::Policy::Apply>(&command.command)) {
    return apply(a->file, vault, profile);
  }
  if (const auto* r = std::get_if<tree::Policy::Remove>(&command.command)) {
    return remove(r->name, vault, profile, real_file_ops());
  }
  return list(vault, profile, real_file_ops());
}

}  // namespace quillbox::cli
