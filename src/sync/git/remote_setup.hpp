// What the remote commands do once the vault is resolved: derive an SSH URL from a short target
// ("user@host:path"), add it as a remote after refusing a stored password, switch on automatic
// pushing in the user's configuration, push once when asked; and show the "origin" remote with
// its URL masked as text, JSON or YAML.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "base/result.hpp"
#include "sync/git/git_runner.hpp"
#include "sync/git/sync_flow.hpp"

namespace quillbox::sync {

inline constexpr std::string_view kDefaultRemoteRepoPath = "~/quillbox-remote.git";

struct SshTarget {
  std::string user;  // before "@"; else USER, else USERNAME, else empty
  std::string host;  // never empty
  std::string path;  // the path option, else after ":", else kDefaultRemoteRepoPath
};

// The target already trimmed. Fails with "invalid ssh-target: host must not be empty in ssh
// target {quoted}".
Result<SshTarget, std::string> parse_ssh_target(std::string_view target,
                                                std::optional<std::string_view> path_option,
                                                const Environment& env);

// An ssh URL that reaches the repository that "git init --bare {path}" run over ssh creates: a
// home-relative path after "/~/" (git expands it on the server), "~user" paths and absolute
// paths as they are.
std::string build_remote_url(const SshTarget& target);

// Sets "git.auto_push" in "{home}/.quillbox/config.yaml" (created from the defaults when
// missing; a git section added when absent). "cannot save config: {}" on failure, the file
// unchanged.
Result<void, std::string> enable_auto_push_in_config(std::string_view home);

struct RemoteInitRequest {
  std::string target{};  // trimmed, not empty
  std::string name = "origin";
  std::optional<std::string> path{};
  bool push = false;
  bool quiet = false;
};

// "remote init" from the check of existing remotes on: the vault directory must be a working
// tree without that remote; the target and the URL must not store a password. A failed auto-push
// setting is a warning; a failed first push is the command's error "initial push failed: {}"
// (the remote stays added, with the hint to create the bare repository).
CommandText run_remote_init(std::string_view vault_dir, const RemoteInitRequest& request,
                            std::string_view home, const GitRunner& runner);

// "remote status" from opening the repository on, in the output format "" or "text", "json"
// or "yaml". A URL that stores a password is shown masked, then refused as the error.
CommandText run_remote_status(std::string_view vault_dir, std::string_view format, bool quiet,
                              std::string_view home, const GitRunner& runner);

}  // namespace quillbox::sync
