#include "cli/frame/agent_mode.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/tree/table.hpp"
#include "core/config_read.hpp"
#include "core/paths.hpp"
#include "platform/fallback_keyring.hpp"
#include "store/audit/audit_logger.hpp"

namespace quillbox::cli {
namespace {

bool go_names_error(int code) {
  return code == ENOENT || code == EACCES || code == EISDIR || code == ENOTDIR ||
         code == ENAMETOOLONG || code == ELOOP;
}

Result<std::string, std::string> read_with_go_path_errors(const std::string& path, FileOps& ops) {
  struct stat st {};
  if (ops.fstatat(AT_FDCWD, path, st, 0) && S_ISDIR(st.st_mode)) {
    return unexpected("read " + path + ": " + go_style_io_error(IoError::from_errno(EISDIR)));
  }
  auto text = core::read_config_text(path, ops);
  if (text) return std::move(*text);
  const core::ConfigError& error = text.error();
  if (error.kind == core::ConfigErrorKind::kRead && go_names_error(error.io.os_code)) {
    return unexpected("open " + path + ": " + go_style_io_error(error.io));
  }
  return unexpected(error.message());
}

bool is_blank(const std::optional<std::string>& text) {
  return !text || trim_unicode_space(*text).empty();
}

// "resolve profile" when a profile was the source of the failed choice.
std::string_view resolution_stage(const VaultSelection& selection, const Environment& env) {
  if (selection.vault) return "expand vault path";
  auto vault = env.get("QUILLBOX_VAULT");
  if (vault && (!is_valid_utf8(*vault) || !trim_unicode_space(*vault).empty())) {
    return "expand vault path";
  }
  if (!is_blank(selection.profile)) return "resolve profile";
  auto profile = env.get("QUILLBOX_PROFILE");
  if (!profile) return "expand vault path";
  bool blank = is_valid_utf8(*profile)
                   ? trim_unicode_space(*profile).empty()
                   : profile->find_first_not_of(" \t\n\v\f\r") == std::string::npos;
  return blank ? "expand vault path" : "resolve profile";
}

void touch_audit_log(std::string_view agent, const std::string& vault_dir) {
  auto keyring = platform::open_fallback_keyring();
  store::AuditRotationPolicy policy{
      .max_size = 104857600, .max_backups = 5, .max_age = std::chrono::seconds(2592000)};
  (void)store::open_audit_logger(agent, vault_dir, *keyring, policy);
}

}  // namespace

bool is_agent_mode_exempt(std::string_view command_path) {
  return tree::agent_mode_exempt(command_path);
}

Result<core::Config, std::string> load_vault_config(const std::string& path, FileOps& ops) {
  std::string text = TRY(read_with_go_path_errors(path, ops));
  auto config = core::parse_config(text);
  if (!config) return unexpected(config.error().message());
  return std::move(*config);
}

std::optional<AgentModeRefusal> enforce_agent_mode(std::string_view command_path,
                                                   const VaultSelection& selection,
                                                   const Environment& env, FileOps& ops) {
  if (is_agent_mode_exempt(command_path)) return std::nullopt;
  auto agent = env.get("QUILLBOX_AGENT");
  if (!agent || agent->empty()) return std::nullopt;

  ProfileResolution how{.warnings = ProfileConfigWarnings::kPrint,
                        .refuse_non_utf8_profile_variable = true,
                        .read_config = &read_with_go_path_errors};
  auto vault_dir = resolve_vault_path_with(selection, how, env, ops);
  if (!vault_dir) {
    return AgentModeRefusal{
        std::string(resolution_stage(selection, env)) + ": " + vault_dir.error(), 1};
  }

  std::string config_path = clean_path_lexically(core::join_path(*vault_dir, "config.yaml"));
  std::string inner;
  if (auto config = load_vault_config(config_path, ops); !config) {
    inner = "load config from " + config_path + ": " + config.error();
  } else if (!is_valid_utf8(*agent) || core::find_agent_config(*config, *agent) == nullptr) {
    inner = "agent " + quote_go_string(*agent) + " not found in config";
  }
  if (!inner.empty()) return AgentModeRefusal{"agent mode: " + inner + ": " + inner, 5};

  touch_audit_log(*agent, *vault_dir);
  return std::nullopt;
}

}  // namespace quillbox::cli
