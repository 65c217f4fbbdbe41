#include "cli/commands/agent/profile_commands.hpp"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/secret.hpp"
#include "base/utf8.hpp"
#include "cli/commands/agent/profile_view.hpp"
#include "cli/commands/config_files.hpp"
#include "cli/commands/edit.hpp"
#include "cli/frame/input.hpp"
#include "core/config_read.hpp"
#include "platform/signal_listener.hpp"
#include "store/store_error.hpp"
#include "yaml/emitter.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::cli {
namespace {

CommandError as_error(std::string text) { return CommandError(std::move(text)); }

// Writes that fail end the command with the system's text.
Result<void, CommandError> out_or_fail(bool to_stderr, std::string_view text) {
  bool written = to_stderr ? write_stderr(text) : write_stdout(text);
  if (!written) return unexpected(CommandError(IoError::from_errno(errno).text()));
  return {};
}

struct LoadedConfig {
  std::string path;
  std::string text;
  core::Config config;
};

Result<LoadedConfig, CommandError> load_config_with_text(const std::string& vault_dir) {
  LoadedConfig loaded;
  loaded.path = store::join_vault_path(vault_dir, "config.yaml");
  auto text = core::read_config_text(loaded.path);
  if (!text) {
    return unexpected(
        CommandError("load config: " + format_config_read_error(loaded.path, text.error())));
  }
  loaded.text = std::move(*text);
  auto config = core::parse_config(loaded.text);
  if (!config) {
    return unexpected(
        CommandError("load config: " + format_config_read_error(loaded.path, config.error())));
  }
  loaded.config = std::move(*config);
  return loaded;
}

Result<ProfileView, CommandError> load_profile_view(const std::string& vault_dir,
                                                    std::string_view agent) {
  LoadedConfig loaded = TRY(load_config_with_text(vault_dir));
  auto found = loaded.config.agents.find(std::string(agent));
  if (found == loaded.config.agents.end()) {
    return unexpected(CommandError("agent " + std::string(agent) + " not found in config"));
  }
  auto raw = TRY_MAP(read_raw_agent_section(loaded.text, agent), as_error);
  return build_profile_view(agent, found->second, raw);
}

std::string profile_yaml(const ProfileView& view) {
  return indent_yaml_sequences(render_agent_profile_yaml(view));
}

}  // namespace

CommandResult show_agent_profile(const std::string& vault_dir, std::string_view agent,
                                 std::optional<std::string_view> format) {
  ProfileView view = TRY(load_profile_view(vault_dir, agent));
  std::string text =
      format && *format == "json" ? render_agent_profile_json(view) + "\n" : profile_yaml(view);
  if (!write_stdout(text)) {
    return unexpected(CommandError("write profile output: " + IoError::from_errno(errno).text()));
  }
  return {};
}

CommandResult run_agent_profile_show(const VaultSelection& vault, std::string_view agent,
                                     const std::optional<std::string>& format) {
  std::string dir = TRY_MAP(resolve_vault_path(vault), as_error);
  std::optional<std::string_view> chosen;
  if (format) chosen = *format;
  return show_agent_profile(dir, agent, chosen);
}

CommandResult run_agent_profile_export(const VaultSelection& vault, std::string_view agent,
                                       const std::optional<std::string>& file) {
  std::string dir = TRY_MAP(resolve_vault_path(vault), as_error);
  if (!file || file->empty()) return show_agent_profile(dir, agent, std::nullopt);
  std::string text = profile_yaml(TRY(load_profile_view(dir, agent)));
  std::string path = clean_path_lexically(*file);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    IoError error = IoError::from_errno(errno);
    return unexpected(CommandError(
        "create output file: " + format_go_path_error(path, error, false).value_or(error.text())));
  }
  UniqueFd owned(fd, real_file_ops());
  if (auto written = write_all(owned.get(), as_bytes(std::string_view(text))); !written) {
    return unexpected(CommandError("create output file: " + written.error().text()));
  }
  return {};
}

namespace {

// The editor's temporary file: a YAML name beside the entry editor's, so editors colour it.
std::string profile_temp_path() {
  std::string path = next_edit_temp_path();
  if (path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0) {
    path.replace(path.size() - 5, 5, ".yaml");
  }
  return path;
}

std::string lower_trimmed(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r\n\f\v");
  std::string out(text.substr(start, end - start + 1));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct EditSession {
  std::string agent;
  std::string editor;
  std::string config_path;
  std::string original;  // config.yaml as first read
  yaml::Value document;
};

// Steps from the editor run to the write; the caller wipes and removes the file afterwards.
CommandResult edit_agent_profile_section(const EditSession& session, const std::string& temp) {
  std::string program = TRY_MAP(resolve_editor(session.editor), as_error);
  auto ran = run_process(build_editor_command(program, temp));
  if (!ran) return unexpected(CommandError("editor exited with error: " + ran.error().text()));
  if (!ran->exit.success()) {
    return unexpected(CommandError("editor exited with error: " + editor_status_text(ran->exit)));
  }
  auto read = read_file_bounded(temp, kMaxEditedFileBytes);
  if (!read) return unexpected(CommandError("read edited file: " + read.error().text()));
  if (!*read) return unexpected(CommandError("read edited file: file not found"));
  SecretString edited_text{std::string_view(**read)};
  secure_wipe((*read)->data(), (*read)->size());

  auto edited = yaml::read_yaml_value(edited_text.view());
  if (!edited) {
    return unexpected(
        CommandError("invalid YAML in edited profile: " + edited.error().to_string()));
  }
  if (!edited->untagged().is_mapping()) {
    return unexpected(CommandError("invalid YAML in edited profile: profile must be a mapping"));
  }
  yaml::Value changed = session.document;
  TRY_MAP(replace_agent_section(changed, session.agent, *edited), as_error);
  std::string new_text = yaml::to_go_yaml_string(yaml::value_to_go(changed));
  auto parsed = core::parse_config(new_text);
  if (!parsed) {
    return unexpected(CommandError("invalid YAML in edited profile: " +
                                   format_config_read_error(session.config_path, parsed.error())));
  }
  TRY(out_or_fail(true, "Edited profile for " + session.agent + ":\n"));
  RawProfileSection mapping = TRY_MAP(read_profile_mapping(*edited), as_error);
  auto profile = parsed->agents.find(session.agent);
  if (profile == parsed->agents.end()) {
    return unexpected(CommandError("write profile preview: edited profile disappeared"));
  }
  ProfileView preview = explicit_profile_view(session.agent, profile->second, mapping);
  TRY(out_or_fail(false, profile_yaml(preview)));
  TRY(out_or_fail(true, "\nApply changes? [y/N] "));
  auto line = read_stdin_raw();
  if (!line) return unexpected(CommandError("read confirmation: " + line.error().text()));
  std::string answer = lower_trimmed(utf8_lossy(as_text(line->bytes.span())));
  if (answer != "y" && answer != "yes") return out_or_fail(true, "Changes discarded.\n");

  auto current = read_file_bounded(session.config_path, core::kMaxConfigFileBytes);
  if (!current) return unexpected(CommandError("save config: " + current.error().text()));
  if (!*current) {
    return unexpected(CommandError("save config: config file disappeared during edit"));
  }
  if (**current != session.original) {
    return unexpected(
        CommandError("save config: config changed while editing; refusing to overwrite"));
  }
  if (auto written = write_file_atomic(session.config_path, new_text); !written) {
    return unexpected(CommandError("save config: " + written.error().text()));
  }
  return out_or_fail(true, "Profile for " + session.agent + " updated.\n");
}

std::optional<std::string> usable_variable(const Environment& env, std::string_view name) {
  std::optional<std::string> value = env.get(name);
  if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

CommandResult run_agent_profile_edit(const VaultSelection& vault, std::string_view agent,
                                     const Environment& env) {
  std::string dir = TRY_MAP(resolve_vault_path(vault, env), as_error);
  EditSession session;
  session.agent = std::string(agent);
  std::optional<std::string> editor = usable_variable(env, "EDITOR");
  if (!editor) editor = usable_variable(env, "VISUAL");
  if (!editor) return unexpected(CommandError("neither $EDITOR nor $VISUAL is set"));
  session.editor = *editor;
  session.config_path = store::join_vault_path(dir, "config.yaml");
  auto original = read_file_bounded(session.config_path, core::kMaxConfigFileBytes);
  if (!original) return unexpected(CommandError("read config: " + original.error().text()));
  if (!*original) {
    return unexpected(CommandError("read config: open " +
                                   clean_path_lexically(session.config_path) +
                                   ": no such file or directory"));
  }
  session.original = std::move(**original);
  auto document = yaml::read_yaml_value(session.original);
  if (!document) return unexpected(CommandError("read config: " + document.error().to_string()));
  session.document = std::move(*document);
  const yaml::Value& root = session.document.untagged();
  const yaml::Value* agents = root.is_mapping() ? root.find("agents") : nullptr;
  const yaml::Value* section = agents != nullptr && agents->untagged().is_mapping()
                                   ? agents->untagged().find(agent)
                                   : nullptr;
  if (section == nullptr || !section->untagged().is_mapping()) {
    return unexpected(
        CommandError("extract agent section: agent " + session.agent + " not found in config"));
  }
  std::string section_text = yaml::to_go_yaml_string(yaml::value_to_go(*section));

  // Listening before the file exists: a hangup or a stop while the editor is open removes it.
  std::string temp = profile_temp_path();
  platform::SignalListenerOptions listener;
  listener.removable_path = temp;
  TRY_MAP(platform::start_process_signal_listener(std::move(listener)), as_error);
  { EditTempFile file = TRY_MAP(write_edit_temp_file(temp, section_text), as_error); }
  CommandResult result = edit_agent_profile_section(session, temp);
  (void)rewrite_file_nofollow(temp, kMaxEditedFileBytes);
  return result;
}

}  // namespace quillbox::cli
