#include "sync/git/remote_setup.hpp"

#include <limits>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/utf8.hpp"
#include "core/config.hpp"
#include "core/config_read.hpp"
#include "core/config_writer.hpp"
#include "json/go_value.hpp"
#include "json/writer.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/pull_push.hpp"
#include "sync/git/remote_url.hpp"
#include "yaml/emitter.hpp"

namespace quillbox::sync {

namespace {

std::optional<std::string> env_text(const Environment& env, std::string_view name) {
  std::optional<std::string> value = env.get(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::string user_config_path(std::string_view home) {
  return std::string(home) + "/.quillbox/config.yaml";
}

// Nothing when the file does not exist.
Result<std::optional<core::Config>, core::ConfigError> read_user_config(std::string_view home) {
  auto read = read_file_bounded(user_config_path(home), std::numeric_limits<std::uint64_t>::max());
  if (!read) {
    IoError io = read.error().is_not_regular_file() ? IoError::with_message(read.error().text())
                                                    : read.error().io;
    return unexpected(core::ConfigError::read(std::move(io)));
  }
  if (!*read) return std::optional<core::Config>();
  core::Config config = TRY(core::parse_config(**read));
  return std::optional<core::Config>(std::move(config));
}

// Shown as enabled when the file has no git section, as the earlier tool showed it.
bool auto_push_shown(std::string_view home) {
  auto config = read_user_config(home);
  if (!config || !*config) return false;
  return !(*config)->git.has_value() || (*config)->git->auto_push;
}

std::string unknown_format(std::string_view format) {
  return "unknown output format: " + quote_go_string(format) + " (valid: text, json, yaml)";
}

std::string json_string(std::string_view text) {
  std::string out;
  json::append_json_string(out, text, json::JsonEscaping::kStandard);
  std::string escaped;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 3, "\xe2\x80\xa8") == 0 || out.compare(i, 3, "\xe2\x80\xa9") == 0) {
      escaped += out[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      escaped += out[i];
    }
  }
  return escaped;
}

}  // namespace

Result<SshTarget, std::string> parse_ssh_target(std::string_view target,
                                                std::optional<std::string_view> path_option,
                                                const Environment& env) {
  SshTarget parsed;
  std::string_view rest = target;
  std::size_t at = target.find('@');
  if (at != std::string_view::npos) {
    parsed.user = std::string(target.substr(0, at));
    rest = target.substr(at + 1);
  }
  if (parsed.user.empty()) {
    parsed.user = env_text(env, "USER").value_or(env_text(env, "USERNAME").value_or(""));
  }
  std::size_t colon = rest.find(':');
  parsed.host = std::string(rest.substr(0, colon));
  if (parsed.host.empty()) {
    return unexpected("invalid ssh-target: host must not be empty in ssh target " +
                      quote_go_string(target));
  }
  std::string_view after_colon =
      colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  if (path_option && !path_option->empty()) {
    parsed.path = std::string(*path_option);
  } else if (!after_colon.empty()) {
    parsed.path = std::string(after_colon);
  } else {
    parsed.path = std::string(kDefaultRemoteRepoPath);
  }
  return parsed;
}

std::string build_remote_url(const SshTarget& target) {
  std::string_view path = target.path;
  std::string url_path;
  if (path == "~") {
    url_path = "/~/";
  } else if (path.starts_with("~/")) {
    url_path = "/~/" + std::string(path.substr(2));
  } else if (path.starts_with('~') || path.starts_with('/')) {
    url_path = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  } else {
    url_path = "/~/" + std::string(path);
  }
  std::string authority = target.user.empty() ? target.host : target.user + "@" + target.host;
  return "ssh://" + authority + url_path;
}

Result<void, std::string> enable_auto_push_in_config(std::string_view home) {
  auto read = read_user_config(home);
  if (!read) return unexpected("cannot save config: " + read.error().message());
  core::Config config = read->has_value() ? std::move(**read) : core::default_config();
  if (!config.git) config.git = core::GitConfig{};
  config.git->auto_push = true;
  auto saved = core::save_config_owned(config, user_config_path(home));
  if (!saved) return unexpected("cannot save config: " + saved.error().message());
  return {};
}

CommandText run_remote_init(std::string_view vault_dir, const RemoteInitRequest& request,
                            std::string_view home, const GitRunner& runner) {
  CommandText text;
  auto repo = open_git_repo(vault_dir, runner);
  if (!repo) {
    text.error = "cannot check existing remotes: " + repo.error().display();
    return text;
  }
  auto existing = git_remote_get_url(*repo, request.name);
  if (!existing) {
    text.error = "cannot check existing remotes: " + existing.error().display();
    return text;
  }
  if (*existing) {
    std::string name = quote_go_string(request.name);
    text.error = (*existing)->empty()
                     ? "remote " + name + " already exists. Remove it first to reconfigure."
                     : "remote " + name + " already exists with URL " +
                           redact_remote_url(**existing) + ". Remove it first to reconfigure.";
    return text;
  }
  if (auto refusal = refuse_remote_url_password(request.target)) {
    text.error = std::move(refusal);
    return text;
  }
  auto target = parse_ssh_target(request.target, request.path, *runner.env);
  if (!target) {
    text.error = std::move(target).error();
    return text;
  }
  std::string url = build_remote_url(*target);
  if (auto refusal = refuse_remote_url_password(url)) {
    text.error = std::move(refusal);
    return text;
  }
  if (auto added = git_remote_add(*repo, request.name, url); !added) {
    text.error = "cannot add remote: " + added.error().display();
    return text;
  }
  if (auto enabled = enable_auto_push_in_config(home); !enabled && !request.quiet) {
    text.err +=
        "Warning: remote added but could not enable auto_push in config: " + enabled.error() + "\n";
  }
  if (request.quiet) {
    if (!request.push) return text;
    PushOutcome pushed = push_vault(*repo, "origin");
    if (!pushed.pushed || pushed.message) {
      text.error = "initial push failed: " + pushed.message.value_or("push did not complete");
    }
    return text;
  }
  text.out += "Remote " + quote_go_string(request.name) + " added successfully.\n";
  text.err += "SSH target: " + request.target + "\n";
  text.err += "Remote URL: " + url + "\n";
  text.err += "Bare repo path: " + target->path + "\n";
  if (request.push) {
    text.out += "Pushing vault to remote...\n";
    PushOutcome pushed = push_vault(*repo, "origin");
    if (pushed.pushed && !pushed.message) {
      text.out += "Vault pushed successfully.\n";
    } else {
      text.error = "initial push failed: " + pushed.message.value_or("push did not complete");
      text.err += "Make sure a bare git repository exists at " + target->path + " on " +
                  target->host + "\n";
      text.err +=
          "Create it with: ssh " + target->host + " 'git init --bare " + target->path + "'\n";
    }
    return text;
  }
  text.err += "Create the bare repo on the remote with:\n";
  text.err += "  ssh " + target->host + " 'git init --bare " + target->path + "'\n";
  text.err += "Then push with: quillbox git push\n";
  return text;
}

CommandText run_remote_status(std::string_view vault_dir, std::string_view format, bool quiet,
                              std::string_view home, const GitRunner& runner) {
  CommandText text;
  auto repo = open_git_repo(vault_dir, runner);
  if (!repo) {
    text.error = "cannot get remote info: " + repo.error().display();
    return text;
  }
  auto url = git_remote_get_url(*repo, "origin");
  if (!url) {
    text.error = "cannot get remote info: " + url.error().display();
    return text;
  }
  bool configured = url->has_value() && !(*url)->empty();
  bool text_format = format.empty() || format == "text";
  if (quiet) {
    if (!configured) {
      if (text_format)
        text.err += "Use 'quillbox remote init <ssh-target>' to configure a remote.\n";
    } else {
      text.error = refuse_remote_url_password(**url);
    }
    return text;
  }
  if (!configured) {
    if (text_format) {
      text.out += "No remote configured.\n";
      text.err += "Use 'quillbox remote init <ssh-target>' to configure a remote.\n";
    } else if (format == "json") {
      text.out += "{\"configured\":false,\"message\":\"No remote configured\"}\n";
    } else if (format == "yaml") {
      text.out += "configured: false\nmessage: No remote configured\n";
    } else {
      text.error = unknown_format(format);
    }
    return text;
  }
  std::optional<std::string> refusal = refuse_remote_url_password(**url);
  std::string shown = redact_remote_url(**url);
  bool auto_push = auto_push_shown(home);
  if (text_format) {
    text.out += "Remote configuration for \"origin\":\n";
    text.out += "  URL:      " + shown + "\n";
    text.out += std::string("  AutoPush: ") + (auto_push ? "enabled" : "disabled") + "\n";
  } else if (format == "json") {
    text.out += std::string("{\"configured\":true,\"remote\":{\"autoPush\":") +
                (auto_push ? "true" : "false") +
                ",\"name\":\"origin\",\"url\":" + json_string(shown) + "}}\n";
  } else if (format == "yaml") {
    using json::GoValue;
    GoValue document =
        GoValue::mapping({{"configured", GoValue::boolean(true)},
                          {"remote", GoValue::mapping({{"autoPush", GoValue::boolean(auto_push)},
                                                       {"name", GoValue::string("origin")},
                                                       {"url", GoValue::string(shown)}})}});
    text.out += yaml::to_go_yaml_string(document);
  } else {
    text.error = unknown_format(format);
    return text;
  }
  text.error = std::move(refusal);
  return text;
}

}  // namespace quillbox::sync
