#include "cli/commands/setup_wizard/wizard_apply.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "cli/commands/profile.hpp"
#include "cli/commands/setup_wizard/resume_file.hpp"
#include "cli/commands/vault_commands.hpp"
#include "core/config.hpp"
#include "core/config_read.hpp"
#include "core/config_writer.hpp"
#include "core/paths.hpp"
#include "crypto/age/identities.hpp"
#include "mcp/tools/catalog.hpp"
#include "store/registries/agent_tokens.hpp"
#include "store/registries/token_registry.hpp"
#include "sync/devices/recipients_file.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/git_runner.hpp"
#include "sync/git/vault_git_files.hpp"

namespace quillbox::cli::setup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPhaseStatus[] = {"Initializing vault...", "Initializing vault...",
                                             "Configuring git...",    "Adding recipients...",
                                             "Saving profile...",     "Installing MCP agents..."};

std::string in_vault(const WizardState& s, std::string_view name) {
  return core::join_path(s.vault_dir, name);
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool exists(const std::string& path) {
  struct stat st {};
  return static_cast<bool>(real_file_ops().lstat(path, st));
}

// Phase 0: every extra recipient looks like an age recipient.
Result<void, std::string> check_recipients(const WizardState& s) {
  for (const std::string& r : s.recipients) {
    if (!r.starts_with("age1") || r.size() < 50) return unexpected("invalid recipient key: " + r);
  }
  return {};
}

// Phase 1. The identity is hybrid unless X25519 keys will sit beside it: the extra recipients
// the Recipients step accepts, and the devices that `device add` and `device join` make for a
// multi-device vault. A vault sealed to both kinds could not be written at all.
Result<void, std::string> create_vault(WizardModel& model) {
  WizardState& s = model.state;
  if (s.vault_dir.empty()) return unexpected(std::string("vault directory is empty"));
  if (!s.passphrase || s.passphrase->size() == 0) {
    return unexpected(std::string("passphrase is empty"));
  }
  model.vault_dir_existed = exists(s.vault_dir);
  model.names_before_create = names_in(s.vault_dir);
  std::string config = TRY(new_vault_config(s));
  bool x25519_peers = !s.recipients.empty() || (s.multi_device && s.sync_mode == "git");
  auto identity = write_initial_vault_files(s.vault_dir, *s.passphrase, !x25519_peers, config);
  if (!identity) return unexpected("vault init: " + identity.error());
  s.vault_public_key = crypto::identity_to_recipient(*identity);
  return {};
}

void setup_git(WizardModel& model) {
  WizardState& s = model.state;
  auto& errors = model.error_lines;
  auto repo = sync::init_vault_git_repo(s.vault_dir, sync::system_git_runner());
  if (!repo) {
    errors.push_back("git init: " + repo.error().display());
    return;
  }
  if (auto ignored = sync::write_vault_gitignore(*repo); !ignored) {
    errors.push_back("gitignore: " + ignored.error().display());
  } else {
    (void)::chmod(in_vault(s, ".gitignore").c_str(), 0600);
  }
  if (!s.git_remote_url.empty()) {
    auto url = sync::git_remote_get_url(*repo, "origin");
    if (!url || !url->has_value()) {
      if (auto added = sync::git_remote_add(*repo, "origin", s.git_remote_url); !added) {
        errors.push_back("git remote: " + added.error().display());
      }
    }
  }
  // A configuration without a git section gets one: git sync was asked for.
  std::string path = in_vault(s, "config.yaml");
  auto config = core::load_config(path);
  if (!config) return;
  if (!config->git) config->git = core::GitConfig{};
  config->git->auto_push = s.auto_push;
  (void)core::save_config(*config, path);
}

void add_recipients(WizardModel& model) {
  for (const std::string& r : model.state.recipients) {
    if (auto added = sync::add_recipient_line(model.state.vault_dir, r, std::nullopt); !added) {
      std::size_t cut = std::min<std::size_t>(8, r.size());
      while (cut < r.size() && cut > 0 && (static_cast<unsigned char>(r[cut]) & 0xC0) == 0x80) {
        ++cut;
      }
      model.error_lines.push_back("add recipient " + r.substr(0, cut) + ": " +
                                  added.error().display());
    }
  }
}

void save_profile(WizardModel& model) {
  const WizardState& s = model.state;
  if (s.profile_name.empty() || s.profile_name == "default") return;
  if (auto saved = register_vault_profile(s.profile_name, s.vault_dir); !saved) {
    model.error_lines.push_back("save profile: " + saved.error());
  }
}

Result<void, std::string> install_agent(const WizardState& s, const AgentSelection& agent,
                                        std::string& notice) {
  WallTime now = system_clock().now();
  auto registry = store::load_token_registry(in_vault(s, "mcp-tokens.json"));
  if (!registry) return unexpected("load token system: " + registry.error().display());
  if (registry->empty()) {
    bool env_token = !process_environment().get("QUILLBOX_MCP_TOKEN").value_or("").empty();
    auto legacy = read_file_bounded(in_vault(s, "mcp-token"), 1 << 16);
    if (!legacy && !env_token) {
      return unexpected("load legacy token: " + legacy.error().text());
    }
    SecretString token;
    if (legacy && legacy->has_value()) {
      std::string_view text = **legacy;
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
      }
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
      }
      token = SecretString(text);
      secure_wipe((*legacy)->data(), (*legacy)->size());
    }
    if (token.size() > 0) {
      auto migrated = store::migrate_legacy_token(s.vault_dir, token.view(), now);
      if (!migrated) return unexpected("load legacy token: " + migrated.error().display());
      if (migrated->has_value()) {
        notice +=
            "WARNING: legacy MCP token migrated to scoped registry with wildcard (*) tool "
            "access (id=" +
            **migrated +
            ").\n         To restrict scope, run: quillbox agent token new <agent> --label "
            "<label> --tools <list>\n         Then revoke the legacy token: quillbox agent "
            "token revoke legacy\n";
        struct stat st {};
        if (real_file_ops().lstat(in_vault(s, "mcp-token"), st) && S_ISREG(st.st_mode)) {
          (void)real_file_ops().unlink(in_vault(s, "mcp-token"));
        }
      }
    } else if (!env_token) {
      if (auto inspected = store::inspect_token_registry(s.vault_dir); !inspected) {
        return unexpected("load legacy token: " + inspected.error().display());
      }
    }
  }
  if (agent.transport == "http") {
    auto hash = mcp::tool_registry_hash();
    if (!hash) return unexpected("compute tool registry hash: " + hash.error());
    store::TokenRequest request;
    request.allowed_tools = agent.readonly ? std::vector<std::string>{"get", "list", "find"}
                                           : std::vector<std::string>{"*"};
    request.label = agent.agenttype;
    request.agent_name = agent.agenttype;
    request.tool_registry_hash = *hash;
    if (auto issued = store::issue_agent_token(s.vault_dir, request, now); !issued) {
      return unexpected("create token: " + issued.error().display());
    }
  }
  static constexpr std::string_view kKnown[] = {"openclaw", "claude-code", "hermes", "codex",
                                                "opencode"};
  if (std::find(std::begin(kKnown), std::end(kKnown), agent.agenttype) != std::end(kKnown)) {
    // Writing the agents' own configuration files is `agent install`'s, not part of this build.
    return unexpected(std::string("unsupported config format \"\""));
  }
  return unexpected("unsupported agent " + agent.agenttype +
                    " (valid: openclaw, claude-code, hermes, codex, opencode)");
}

void install_agents(WizardModel& model) {
  const WizardState& s = model.state;
  bool lock_existed = exists(in_vault(s, ".lock"));
  for (const AgentSelection& agent : s.selected_agents) {
    if (auto installed = install_agent(s, agent, model.notice); !installed) {
      model.error_lines.push_back("install agent " + agent.agenttype + ": " + installed.error());
    }
  }
  if (!lock_existed) (void)real_file_ops().unlink(in_vault(s, ".lock"));
}

// Takes out of the vault directory exactly what this run added to it.
void roll_back(const WizardModel& model) {
  if (!model.names_before_create) return;
  const std::string& dir = model.state.vault_dir;
  const std::vector<std::string>& before = *model.names_before_create;
  for (const std::string& name : names_in(dir)) {
    if (std::binary_search(before.begin(), before.end(), name)) continue;
    std::error_code ec;
    fs::remove_all(fs::path(dir) / name, ec);
  }
  if (!model.vault_dir_existed) {
    std::error_code ec;
    fs::remove(dir, ec);  // only when empty
  }
}

void finish(WizardModel& model) {
  WizardState& s = model.state;
  s.apply_errors = model.error_lines;
  if (!model.error_lines.empty() && !s.keep_on_error && !s.existing_vault) roll_back(model);
  if (!model.error_lines.empty()) {
    model.final_error =
        "apply completed with errors \xe2\x80\x94 run `quillbox doctor` for details";
  }
  (void)real_file_ops().unlink(resume_state_path(s.vault_dir));
  if (s.multi_device && s.sync_mode == "git") {
    DevicePairingStep pairing;
    pairing.state = clone_wizard_state(s);
    model.steps.emplace_back(std::move(pairing));
  }
  model.steps.emplace_back(DoneStep{clone_wizard_state(s)});
  model.applying = false;
  for (std::size_t i = model.current + 1; i < model.steps.size(); ++i) {
    if (step_visible(model.steps[i], s)) {
      model.current = i;
      enter_step(model.steps[i]);
      return;
    }
  }
  model.current = model.steps.size();
}

void stop(WizardModel& model, std::string error) {
  model.applying = false;
  model.final_error = std::move(error);
}

}  // namespace

Result<std::string, std::string> new_vault_config(const WizardState& s) {
  core::Config config = core::default_config(s.vault_dir);
  if (!s.auth_method.empty()) {
    auto method = core::parse_auth_method(s.auth_method);
    if (!method) return unexpected(method.error().message());
    config.auth_method = *method;
  }
  if (s.sync_mode == "git") {
    core::GitConfig git;
    git.auto_push = s.auto_push;
    config.git = git;
  }
  std::string text = core::render_config_yaml(config);
  if (s.auth_method.empty()) {
    std::string last =
        "authMethod: " + std::string(core::auth_method_name(config.auth_method)) + "\n";
    if (!text.ends_with(last)) {
      return unexpected(std::string("marshal config: authMethod is not the last key"));
    }
    text.resize(text.size() - last.size());
  }
  return text;
}

bool apply_wizard_result(WizardModel& model) {
  if (!model.apply_pending) return false;
  model.apply_pending = false;
  model.spinner = (model.spinner + 1) % 8;
  if (model.apply_phase >= 6) {
    finish(model);
    return false;
  }
  model.status = kPhaseStatus[model.apply_phase];
  WizardState& s = model.state;
  switch (model.apply_phase) {
    case 0:
      model.error_lines.clear();
      if (auto checked = check_recipients(s); !checked) {
        stop(model, checked.error());
        return false;
      }
      break;
    case 1:
      if (!s.existing_vault) {
        auto created = create_vault(model);
        s.passphrase.reset();
        if (!created) {
          stop(model, created.error());
          return false;
        }
      }
      s.passphrase.reset();
      break;
    case 2:
      if (s.sync_mode == "git") setup_git(model);
      break;
    case 3:
      add_recipients(model);
      break;
    case 4:
      save_profile(model);
      break;
    default:
      install_agents(model);
      break;
  }
  model.apply_pending = true;
  ++model.apply_phase;
  return false;
}

}  // namespace quillbox::cli::setup
