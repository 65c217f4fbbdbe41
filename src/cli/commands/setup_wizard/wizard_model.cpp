#include "cli/commands/setup_wizard/wizard_model.hpp"

#include <sys/stat.h>

#include <array>

#include "base/environment.hpp"
#include "base/file_ops.hpp"
#include "base/unicode_space.hpp"
#include "cli/commands/setup_wizard/pairing_step.hpp"
#include "cli/commands/setup_wizard/resume_file.hpp"

namespace quillbox::cli::setup {
namespace {

constexpr std::array<std::string_view, 13> kStepNames = {
    "Welcome",      "Vault Path",        "Passphrase", "Auth Method", "Sync Strategy",
    "Multi-Device", "Recipients",        "AI Agents",  "Backup Plan", "Profile Name",
    "Summary",      "Device Pairing QR", "Done"};

struct AgentTool {
  std::string_view agent;
  std::string_view label;
  std::vector<std::string_view> files;
  std::vector<std::string_view> programs;
};

const std::vector<AgentTool>& agent_tools() {
  static const std::vector<AgentTool> tools = {
      {"openclaw",
       "OpenClaw",
       {"~/.config/openclaw/mcp.json", "~/.openclaw/mcp.json"},
       {"openclaw"}},
      {"claude-code",
       "Claude Code",
       {"~/.claude/settings.json", "~/.claude/settings.local.json"},
       {"claude", "claude-code"}},
      {"hermes",
       "Hermes",
       {"~/.config/hermes/mcp.yaml", "~/.hermes/mcp.yaml", "~/.config/hermes/mcp.yml",
        "~/.hermes/mcp.yml"},
       {"hermes"}},
      {"codex", "Codex", {"~/.codex/config.toml"}, {"codex"}},
      {"opencode", "OpenCode", {"~/.config/opencode/opencode.json", "opencode.json"}, {"opencode"}},
  };
  return tools;
}

bool exists(const std::string& path) {
  struct stat st {};
  return static_cast<bool>(real_file_ops().stat(path, st));
}

bool program_on_path(std::string_view program, std::string_view path_list) {
  std::size_t start = 0;
  while (start <= path_list.size()) {
    std::size_t end = path_list.find(':', start);
    if (end == std::string_view::npos) end = path_list.size();
    std::string_view dir = path_list.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    struct stat st {};
    std::string candidate = std::string(dir) + "/" + std::string(program);
    if (real_file_ops().stat(candidate, st) && !S_ISDIR(st.st_mode)) return true;
  }
  return false;
}

std::string trim(std::string_view text) { return std::string(trim_unicode_space(text)); }

void store_step_value(WizardModel& model) {
  WizardState& s = model.state;
  StepState& step = model.steps[model.current];
  if (auto* welcome = std::get_if<WelcomeStep>(&step)) {
    s.existing_vault = welcome->existing_vault;
  } else if (auto* path = std::get_if<VaultPathStep>(&step)) {
    s.vault_dir = trim(path->input.text());
  } else if (auto* pass = std::get_if<PassphraseStep>(&step)) {
    s.passphrase.reset();
    s.passphrase = pass->passphrase.secret_text();
  } else if (auto* auth = std::get_if<AuthMethodStep>(&step)) {
    s.auth_method = auth->touch_id_available && auth->selection == 0 ? "touchid" : "passphrase";
  } else if (auto* sync = std::get_if<SyncStrategyStep>(&step)) {
    s.sync_mode = sync->selection == 0 ? "local" : "git";
    s.git_remote_url = trim(sync->url.text());
    s.auto_push = sync->auto_push;
  } else if (auto* multi = std::get_if<MultiDeviceStep>(&step)) {
    s.multi_device = multi->selection == 0;
  } else if (auto* recipients = std::get_if<RecipientsStep>(&step)) {
    s.recipients = platform::tui::nonempty_lines(recipients->area.text());
  } else if (auto* agents = std::get_if<AiAgentsStep>(&step)) {
    s.selected_agents.clear();
    for (const AgentOption& row : agents->rows) {
      if (row.selected)
        s.selected_agents.push_back({row.agent, row.transport, row.scope, row.readonly});
    }
  } else if (auto* profile = std::get_if<ProfileNameStep>(&step)) {
    s.profile_name = trim(profile->input.text());
  }
}

// The next visible step after the current one becomes current; true when there is none.
bool move_to_next(WizardModel& model) {
  for (std::size_t i = model.current + 1; i < model.steps.size(); ++i) {
    if (step_visible(model.steps[i], model.state)) {
      model.current = i;
      enter_step(model.steps[i]);
      return false;
    }
  }
  model.current = model.steps.size();
  return true;
}

}  // namespace

std::string_view step_name(WizardStep step) { return kStepNames[static_cast<std::size_t>(step)]; }

WizardState clone_wizard_state(const WizardState& s) {
  WizardState copy;
  copy.vault_dir = s.vault_dir;
  copy.auth_method = s.auth_method;
  copy.sync_mode = s.sync_mode;
  copy.git_remote_url = s.git_remote_url;
  copy.vault_public_key = s.vault_public_key;
  copy.recipients = s.recipients;
  copy.selected_agents = s.selected_agents;
  copy.backup_dir = s.backup_dir;
  copy.profile_name = s.profile_name;
  copy.apply_errors = s.apply_errors;
  if (s.passphrase) copy.passphrase = s.passphrase->clone();
  copy.existing_vault = s.existing_vault;
  copy.auto_push = s.auto_push;
  copy.multi_device = s.multi_device;
  copy.keep_on_error = s.keep_on_error;
  return copy;
}

std::vector<AgentOption> detect_agent_options() {
  const Environment& env = process_environment();
  std::string path_list = env.get("PATH").value_or("");
  std::string home = env.get("HOME").value_or("");
  std::vector<AgentOption> rows;
  for (const AgentTool& tool : agent_tools()) {
    AgentOption row;
    row.agent = tool.agent;
    row.label = tool.label;
    for (std::string_view program : tool.programs) {
      if (program_on_path(program, path_list)) row.detected = true;
    }
    for (std::string_view file : tool.files) {
      if (file.starts_with("~/")) {
        if (home.empty()) continue;
        if (exists(home + "/" + std::string(file.substr(2)))) row.detected = true;
      } else if (exists(std::string(file))) {
        row.detected = true;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

WizardStep step_kind(const StepState& step) { return static_cast<WizardStep>(step.index()); }

bool step_visible(const StepState& step, const WizardState& state) {
  switch (step_kind(step)) {
    case WizardStep::kVaultPath:
    case WizardStep::kPassphrase:
    case WizardStep::kDevicePairing:
      return !state.existing_vault;
    case WizardStep::kAuthMethod:
      return std::get<AuthMethodStep>(step).touch_id_available && !state.existing_vault;
    case WizardStep::kMultiDevice:
      return state.sync_mode == "git";
    case WizardStep::kRecipients:
      return state.sync_mode == "git" && state.multi_device;
    default:
      return true;
  }
}

WizardModel new_wizard_model(WizardState state, std::optional<ResumeOffer> offer,
                             std::vector<AgentOption> agents, bool no_resume) {
  WizardModel model;
  WelcomeStep welcome;
  welcome.vault_dir = state.vault_dir;
  welcome.existing_vault = state.existing_vault;
  welcome.resume_prompt = offer.has_value();
  welcome.resume_offer = std::move(offer);
  model.steps.emplace_back(std::move(welcome));
  VaultPathStep path;
  path.input.set_value(state.vault_dir);
  path.input.set_focused(true);
  model.steps.emplace_back(std::move(path));
  PassphraseStep pass;
  pass.passphrase.set_focused(true);
  model.steps.emplace_back(std::move(pass));
  model.steps.emplace_back(AuthMethodStep{});
  model.steps.emplace_back(SyncStrategyStep{});
  model.steps.emplace_back(MultiDeviceStep{});
  RecipientsStep recipients;
  recipients.area.set_focused(true);
  model.steps.emplace_back(std::move(recipients));
  model.steps.emplace_back(AiAgentsStep{std::move(agents), 0});
  model.steps.emplace_back(BackupPlanStep{});
  ProfileNameStep profile;
  profile.input.set_value("default");
  profile.input.set_focused(true);
  model.steps.emplace_back(std::move(profile));
  model.steps.emplace_back(SummaryStep{});
  model.state = std::move(state);
  model.no_resume = no_resume;
  for (const StepState& step : model.steps) {
    if (step_visible(step, model.state)) ++model.total_steps;
  }
  return model;
}

std::size_t current_step_number(const WizardModel& model) {
  std::size_t number = 1;
  for (std::size_t i = 0; i < model.current && i < model.steps.size(); ++i) {
    if (step_visible(model.steps[i], model.state)) ++number;
  }
  return number;
}

bool advance_step(WizardModel& model) {
  if (model.current >= model.steps.size()) return true;
  store_step_value(model);
  StepState& step = model.steps[model.current];
  WizardStep kind = step_kind(step);
  if (auto* summary = std::get_if<SummaryStep>(&step)) {
    if (summary->selection == 0) {
      model.applying = true;
      model.status = "Validating...";
      model.apply_pending = true;
      model.apply_phase = 0;
      return false;
    }
    if (summary->selection == 1) {
      for (std::size_t i = model.current; i-- > 0;) {
        if (step_visible(model.steps[i], model.state) || i == 0) {
          model.current = i;
          return false;
        }
      }
      return false;
    }
    model.cancelled = true;
    return true;
  }
  if (kind == WizardStep::kDone) return true;
  if (!model.no_resume && !model.state.vault_dir.empty()) {
    save_resume_state(model.state, step_name(kind));
  }
  return move_to_next(model);
}

bool resume_at(WizardModel& model, WizardState saved, std::string_view name) {
  model.state = std::move(saved);
  model.state.passphrase.reset();
  for (std::size_t i = 0; i < model.steps.size(); ++i) {
    if (step_name(step_kind(model.steps[i])) == name && step_visible(model.steps[i], model.state)) {
      model.current = i;
      enter_step(model.steps[i]);
      return false;
    }
  }
  return advance_step(model);
}

void enter_step(StepState& step) {
  if (auto* pairing = std::get_if<DevicePairingStep>(&step)) prepare_pairing(*pairing);
}

}  // namespace quillbox::cli::setup
