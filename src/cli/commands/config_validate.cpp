#include "cli/commands/config_validate.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "cli/commands/config_files.hpp"
#include "cli/frame/error_report.hpp"
#include "core/config_read.hpp"
#include "core/config_validate.hpp"
#include "core/config_writer.hpp"
#include "json/value.hpp"

namespace quillbox::cli {
namespace {

std::string join_lines(const std::vector<std::string>& errors) {
  std::string out;
  for (std::size_t i = 0; i < errors.size(); ++i) out += (i == 0 ? "" : "\n") + errors[i];
  return out;
}

std::vector<std::string> split_lines(const std::vector<std::string>& errors) {
  std::vector<std::string> out;
  for (const std::string& error : errors) {
    std::size_t begin = 0;
    for (;;) {
      std::size_t nl = error.find('\n', begin);
      out.push_back(error.substr(begin, nl == std::string::npos ? std::string::npos : nl - begin));
      if (nl == std::string::npos) break;
      begin = nl + 1;
    }
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool write_text(std::FILE* out, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}

std::string trim(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && (text[b] == ' ' || (text[b] >= '\t' && text[b] <= '\r'))) ++b;
  while (e > b && (text[e - 1] == ' ' || (text[e - 1] >= '\t' && text[e - 1] <= '\r'))) --e;
  return std::string(text.substr(b, e - b));
}

std::string vault_dir_suggestion(const Environment& env) {
  std::optional<std::string> home = env.get("HOME");
  if (home && !home->empty() && is_valid_utf8(*home)) {
    return clean_path_lexically(*home + "/.quillbox");
  }
  return "~/.quillbox";
}

bool is_known_approval_mode(std::string_view mode) {
  return mode == "none" || mode == "deny" || mode == "prompt" || mode == "auto";
}

bool is_known_injection_mode(std::string_view mode) {
  return mode == "off" || mode == "wrap" || mode == "deny" || mode == "log-only";
}

// A vaultDir of spaces only is written in single quotes, as the earlier YAML library wrote it.
std::string requote_blank_vault_dir(std::string text, std::string_view vault_dir) {
  if (vault_dir.empty() || vault_dir.find_first_not_of(' ') != std::string_view::npos) return text;
  std::string from = "\nvaultDir: \"" + std::string(vault_dir) + "\"\n";
  std::string to = "\nvaultDir: '" + std::string(vault_dir) + "'\n";
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size() - 1)) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

Result<core::Config, std::string> load_config_checked(const std::string& path, FileOps& ops,
                                                      core::ConfigReading reading) {
  if (path_has_parent_component(path)) {
    return unexpected(std::string("config file path escapes expected directory"));
  }
  std::string cleaned = clean_path_lexically(path);
  auto text = read_config_bytes(cleaned, ops);
  if (!text) return unexpected(format_go_path_error_for_op("open", cleaned, text.error()));
  if (!is_valid_utf8(*text)) {
    return unexpected(format_go_path_error_for_op("open", cleaned, IoError::from_errno(EIO)));
  }
  auto config = core::parse_config(*text, reading);
  if (!config) return unexpected(config.error().message());
  return std::move(*config);
}

void print_config_error_summary(std::string_view path, std::optional<std::string_view> load_error,
                                std::optional<std::string_view> validation_error) {
  std::string block = "Configuration error detected in " + std::string(path) + "\n";
  if (load_error) block += "  \u2717 Load error: " + std::string(*load_error) + "\n";
  if (validation_error) {
    std::size_t begin = 0;
    for (;;) {
      std::size_t nl = validation_error->find('\n', begin);
      std::string_view line = validation_error->substr(
          begin, nl == std::string_view::npos ? std::string_view::npos : nl - begin);
      if (!line.empty()) block += "  \u2717 Validation error: " + std::string(line) + "\n";
      if (nl == std::string_view::npos) break;
      begin = nl + 1;
    }
  }
  (void)write_stderr(block);
}

bool confirm_yes_no(std::string_view question) {
  (void)write_stderr(std::string(question) + " (y/N): ");
  std::string answer;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view got(chunk, static_cast<std::size_t>(n));
    std::size_t nl = got.find('\n');
    if (nl != std::string_view::npos) {
      answer.append(got.substr(0, nl + 1));
      break;
    }
    answer.append(got);
  }
  if (answer.empty()) return false;
  std::string text = trim(utf8_lossy(answer));
  return text == "y" || text == "Y";
}

Result<void, std::string> offer_editor_fix(const std::string& path, const Environment& env) {
  if (!confirm_yes_no("Open config.yaml in $EDITOR to fix manually?")) {
    return unexpected(std::string("configuration fix aborted by user"));
  }
  std::optional<std::string> editor = env.get("EDITOR");
  std::string name = editor && !editor->empty() && is_valid_utf8(*editor) ? *editor : "vi";
  LookPathResult found = look_path(name, env);
  if (found.kind != LookPathResult::Kind::kFound) {
    return unexpected("editor " + quote_go_string(name) + " not found in PATH");
  }
  ProcessSpec spec;
  spec.program = found.path;
  spec.args = {path};
  spec.env.mode = ChildEnvMode::kWholeEnvironment;
  spec.input_mode = InputMode::kInherit;
  spec.output_mode = OutputMode::kInherit;
  spec.error_mode = OutputMode::kInherit;
  auto ran = run_process(spec, env);
  if (!ran) return unexpected("editor failed: " + ran.error().text());
  if (!ran->exit.success()) return unexpected("editor failed: " + format_exit_status(ran->exit));
  return {};
}

Result<void, std::string> save_repaired_config(const std::string& path, const core::Config& config,
                                               FileOps& ops) {
  std::string text = requote_blank_vault_dir(core::render_config_yaml(config), config.vault_dir);
  if (path_has_parent_component(path)) {
    return unexpected(std::string("config file path escapes expected directory"));
  }
  std::string cleaned = clean_path_lexically(path);
  std::string dir = parent_directory(cleaned);
  struct stat st {};
  if (!ops.stat(dir, st) || !S_ISDIR(st.st_mode)) {
    if (auto made = ensure_private_dir(dir, ops); !made) {
      return unexpected(format_go_path_error_for_op("mkdir", dir, made.error()));
    }
  }
  std::size_t slash = cleaned.rfind('/');
  std::string name = slash == std::string::npos ? cleaned : cleaned.substr(slash + 1);
  std::string prefix = dir == "." && slash == std::string::npos ? "" : dir + "/";
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::uint8_t random[4];
    if (auto filled = ops.fill_random(random); !filled) {
      return unexpected(
          format_go_path_error_for_op("open", cleaned, IoError::from(filled.error())));
    }
    std::uint32_t number = (std::uint32_t{random[0]} << 24) | (std::uint32_t{random[1]} << 16) |
                           (std::uint32_t{random[2]} << 8) | random[3];
    std::string temp = prefix + name + ".tmp-" + std::to_string(number);
    auto fd = ops.open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (!fd && fd.error().code == EEXIST) continue;
    if (!fd) {
      return unexpected(format_go_path_error_for_op("open", temp, IoError::from(fd.error())));
    }
    UniqueFd file(*fd, ops);
    auto fail = [&](std::string text) -> Result<void, std::string> {
      file.reset();
      (void)ops.unlink(temp);
      return unexpected(std::move(text));
    };
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                        text.size());
    if (auto written = write_all(file.get(), bytes, ops); !written) {
      return fail(format_go_path_error_for_op("write", temp, written.error()));
    }
    if (auto synced = sync_retrying(file.get(), ops); !synced) {
      return fail(format_go_path_error_for_op("sync", temp, synced.error()));
    }
    file.reset();
    if (auto renamed = ops.rename(temp, cleaned); !renamed) {
      (void)ops.unlink(temp);
      return unexpected(
          "rename " + temp + " " + cleaned + ": " +
          std::string(go_errno_wording(renamed.error().code).value_or("input/output error")));
    }
    return {};
  }
  return unexpected(format_go_path_error_for_op("open", cleaned, IoError::from_errno(EEXIST)));
}

Result<std::optional<core::Config>, std::string> fix_config_fields(const std::string& path,
                                                                   core::Config config,
                                                                   std::string_view joined_errors,
                                                                   const Environment& env,
                                                                   FileOps& ops) {
  print_config_error_summary(path, std::nullopt, joined_errors);
  bool applied = false;
  auto offer = [&](bool wanted, std::string_view question) {
    if (!wanted || !confirm_yes_no(question)) return false;
    applied = true;
    return true;
  };
  if (offer(contains(joined_errors, "sessionTimeout"),
            "Field 'sessionTimeout' must be greater than 0. Suggestion: 15m. Apply this fix?")) {
    config.session_timeout = core::ConfigDuration::from_seconds(900);
  }
  if (offer(contains(joined_errors, "audit.maxFileSize"),
            "Field 'audit.maxFileSize' must be greater than 0. Suggestion: 100MB. Apply this "
            "fix?")) {
    if (!config.audit) config.audit.emplace();
    config.audit->max_size_bytes = 104857600;
  }
  if (offer(contains(joined_errors, "clipboard.autoClearDuration"),
            "Field 'clipboard.autoClearDuration' must be non-negative. Suggestion: 30s. Apply this "
            "fix?")) {
    if (!config.clipboard) config.clipboard.emplace();
    config.clipboard->auto_clear_duration = 30;
  }
  if (offer(contains(joined_errors, "mcp.bind"),
            "Field 'mcp.bind' must not be empty. Suggestion: 127.0.0.1. Apply this fix?")) {
    if (!config.mcp) config.mcp.emplace();
    config.mcp->bind = "127.0.0.1";
  }
  std::string suggestion = vault_dir_suggestion(env);
  if (offer(
          contains(joined_errors, "vaultDir: must not be empty"),
          "Field 'vaultDir' must not be empty. Suggestion: " + suggestion + ". Apply this fix?")) {
    config.vault_dir = suggestion;
  }
  if (contains(joined_errors, "defaultAgent:") && contains(joined_errors, "not found in agents") &&
      config.agents.size() == 1) {
    std::string only = config.agents.begin()->first;
    if (offer(true,
              "Field 'defaultAgent' references an agent profile that does not exist. "
              "Suggestion: " +
                  quote_go_string(only) + " (the only defined agent). Apply this fix?")) {
      config.default_agent = only;
    }
  }
  if (offer(contains(joined_errors, "invalid approvalMode"),
            "An agent profile has an invalid approvalMode. Suggestion: 'prompt'. Apply this fix "
            "for all affected agents?")) {
    for (auto& [name, agent] : config.agents) {
      if (agent.approval_mode && !agent.approval_mode->empty() &&
          !is_known_approval_mode(*agent.approval_mode)) {
        agent.approval_mode = "prompt";
      }
    }
  }
  if (offer(contains(joined_errors, "invalid promptInjectionMode"),
            "An agent profile has an invalid promptInjectionMode. Suggestion: 'off'. Apply this "
            "fix for all affected agents?")) {
    for (auto& [name, agent] : config.agents) {
      if (!agent.prompt_injection_mode.empty() &&
          !is_known_injection_mode(agent.prompt_injection_mode)) {
        agent.prompt_injection_mode = "off";
      }
    }
  }
  if (offer(contains(joined_errors, "invalid auth method") ||
                contains(joined_errors, "invalid authMethod"),
            "Auth method is invalid. Suggestion: 'passphrase'. Apply this fix?")) {
    (void)core::set_config_auth_method(config, "passphrase");
  }

  if (applied) {
    auto saved = save_repaired_config(path, config, ops);
    if (saved) {
      (void)write_stderr(colorize_terminal_text("Auto-fixes applied successfully.", 82, env) +
                         "\n");
      auto reloaded = load_config_checked(path, ops);
      if (reloaded && core::validate_config(*reloaded).empty()) return std::optional(*reloaded);
    } else {
      (void)write_stderr(
          colorize_terminal_text("Failed to save auto-fixes: " + saved.error(), 203, env) + "\n");
    }
  }
  TRY(offer_editor_fix(path, env));
  return std::optional<core::Config>();
}

void print_config_repaired(bool quiet) {
  if (!quiet) (void)write_stdout("Configuration repaired successfully.\n");
}

Result<void, std::string> run_config_validate_command(const std::string& path, bool fix,
                                                      std::string_view format, bool quiet,
                                                      std::FILE* out) {
  bool json = format == "json";
  bool repair = fix && ::isatty(STDIN_FILENO) == 1;
  auto loaded =
      load_config_checked(path, real_file_ops(),
                          repair ? core::ConfigReading::kForRepair : core::ConfigReading::kStrict);
  if (repair) {
    if (!loaded) {
      print_config_error_summary(path, loaded.error(), std::nullopt);
      if (auto edited = offer_editor_fix(path); !edited) {
        return unexpected("config fix failed: " + edited.error());
      }
      loaded = load_config_checked(path);
      if (!loaded) return unexpected("config still invalid after manual edit: " + loaded.error());
    }
    std::vector<std::string> errors = core::validate_config(*loaded);
    if (!errors.empty()) {
      auto fixed = fix_config_fields(path, *loaded, join_lines(errors));
      if (!fixed) return unexpected("config fix failed: " + fixed.error());
      if (*fixed) {
        print_config_repaired(quiet);
        std::vector<std::string> left = core::validate_config(**fixed);
        if (!left.empty()) {
          return unexpected("config still invalid after auto-fix: " + join_lines(left));
        }
        loaded = std::move(**fixed);
      } else {
        loaded = load_config_checked(path);
        if (!loaded) {
          return unexpected("config still invalid after manual edit: " + loaded.error());
        }
        std::vector<std::string> left = core::validate_config(*loaded);
        if (!left.empty()) {
          return unexpected("config still invalid after manual edit: " + join_lines(left));
        }
        print_config_repaired(quiet);
      }
    }
  }
  if (!loaded) {
    if (json) {
      json::JsonObject object;
      object.set("error", loaded.error());
      object.set("valid", false);
      TRY(print_json_value(json::JsonValue(std::move(object)), quiet, out));
      return unexpected("config load failed: " + loaded.error());
    }
    return unexpected("cannot load config from " + path + ": " + loaded.error());
  }
  std::vector<std::string> errors = core::validate_config(*loaded);
  if (errors.empty()) {
    if (json) {
      json::JsonObject object;
      object.set("path", path);
      object.set("valid", true);
      return print_json_value(json::JsonValue(std::move(object)), quiet, out);
    }
    if (!quiet) (void)write_text(out, "Configuration is valid (" + path + ")\n");
    return {};
  }
  std::vector<std::string> lines = split_lines(errors);
  if (json) {
    json::JsonArray array;
    for (std::string& line : lines) array.emplace_back(std::move(line));
    json::JsonObject object;
    object.set("errors", json::JsonValue(std::move(array)));
    object.set("valid", false);
    TRY(print_json_value(json::JsonValue(std::move(object)), quiet, out));
  } else if (!quiet) {
    std::string text = "Configuration is invalid (" + path + "):\n";
    for (const std::string& line : lines) text += "  \u2717 " + line + "\n";
    (void)write_text(out, text);
  }
  return unexpected("config validation failed: " + join_lines(errors));
}

}  // namespace quillbox::cli
