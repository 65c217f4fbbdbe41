// The setup wizard's model: the choices made so far (WizardState), the fixed list of steps with
// the widgets each one edits (StepState), and the rules that say which steps are shown and what
// completing one stores. The terminal loop (setup_command), the key handling (step_keys), the
// screens (step_screens) and the apply (wizard_apply) all work on this one record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/secret.hpp"
#include "platform/tui/text_field.hpp"

namespace quillbox::cli::setup {

enum class WizardStep : std::uint8_t {
  kWelcome,
  kVaultPath,
  kPassphrase,
  kAuthMethod,
  kSyncStrategy,
  kMultiDevice,
  kRecipients,
  kAiAgents,
  kBackupPlan,
  kProfileName,
  kSummary,
  kDevicePairing,
  kDone,
};

// "Welcome", "Vault Path", ..., "Device Pairing QR", "Done": shown in the title and recorded in
// the resume file.
std::string_view step_name(WizardStep step);

struct AgentSelection {
  std::string agenttype;  // "claude-code", ...
  std::string transport;  // "stdio" or "http"
  std::string scope;
  bool readonly = false;

  friend bool operator==(const AgentSelection&, const AgentSelection&) = default;
};

struct WizardState {
  std::string vault_dir;
  std::string auth_method;  // empty until chosen; never "touchid" here
  std::string sync_mode;    // "", "local" or "git"
  std::string git_remote_url;
  std::string vault_public_key;  // filled when the vault is created
  std::vector<std::string> recipients;
  std::vector<AgentSelection> selected_agents;
  std::string backup_dir;  // carried through the resume file only
  std::string profile_name = "default";
  std::vector<std::string> apply_errors;
  std::optional<SecretString> passphrase;  // wiped once the vault is made
  bool existing_vault = false;
  bool auto_push = false;
  bool multi_device = false;
  bool keep_on_error = false;
};

WizardState clone_wizard_state(const WizardState& state);

// One row of the AI Agents step.
struct AgentOption {
  std::string agent;
  std::string label;
  std::string transport = "stdio";
  std::string scope = "*";
  bool detected = false;
  bool selected = false;
  bool readonly = true;
};

// The agent tools looked for at start-up: their programs on PATH or configuration files in HOME.
std::vector<AgentOption> detect_agent_options();

// --- what each step holds ---

struct ResumeOffer {
  WizardState saved;
  std::string last_step;    // shown
  std::string resume_step;  // where the resumed run continues
  std::uint64_t age_seconds = 0;
};

struct WelcomeStep {
  std::string vault_dir;
  bool existing_vault = false;
  std::optional<ResumeOffer> resume_offer;
  bool resume_prompt = false;
};

struct VaultPathStep {
  platform::tui::TextInput input{"~/.quillbox", 512};
  std::string error;
};

struct PassphraseStep {
  platform::tui::TextInput passphrase{"min 12 characters", 1024, true};
  platform::tui::TextInput confirm{"repeat passphrase", 1024, true};
  std::string error;
  int focus = 0;  // 0 passphrase, 1 confirmation
  bool generated = false;
};

struct AuthMethodStep {
  int selection = 0;
  bool touch_id_available = false;  // never on this platform
};

struct SyncStrategyStep {
  platform::tui::TextInput url{"git@github.com:user/vault.git or https://\xe2\x80\xa6", 512};
  std::string error;
  int selection = 0;  // 0 local only, 1 git remote
  int phase = 0;      // 0 choosing, 1 the URL, 2 the auto-push question
  bool auto_push = true;
};

struct MultiDeviceStep {
  int selection = 1;  // 0 yes, 1 no
};

struct RecipientsStep {
  platform::tui::TextArea area{"age1... (one per line)", 0, 5};
  std::string error;
  std::map<std::size_t, std::string> invalid_lines;  // line position -> the check's message
};

struct AiAgentsStep {
  std::vector<AgentOption> rows;
  std::size_t cursor = 0;  // rows.size() is the "Skip" row
};

struct BackupPlanStep {};

struct ProfileNameStep {
  platform::tui::TextInput input{"default", 64};
  std::string error;
};

struct SummaryStep {
  int selection = 0;  // 0 Apply, 1 Go back, 2 Cancel
};

struct DevicePairingStep {
  WizardState state;
  SecretString token;
  std::string message;  // the preparation's last error
  bool prepared = false;
};

struct DoneStep {
  WizardState state;
};

using StepState =
    std::variant<WelcomeStep, VaultPathStep, PassphraseStep, AuthMethodStep, SyncStrategyStep,
                 MultiDeviceStep, RecipientsStep, AiAgentsStep, BackupPlanStep, ProfileNameStep,
                 SummaryStep, DevicePairingStep, DoneStep>;

WizardStep step_kind(const StepState& step);

// Whether the step is shown under the state.
bool step_visible(const StepState& step, const WizardState& state);

// --- the whole model ---

struct WizardModel {
  std::vector<StepState> steps;
  std::size_t current = 0;
  std::size_t total_steps = 0;  // visible steps counted at start-up
  WizardState state;
  std::string status;
  std::vector<std::string> error_lines;  // of the apply running now
  std::optional<std::string> final_error;
  int apply_phase = 0;
  bool apply_pending = false;
  int spinner = 0;
  bool applying = false;
  bool cancelled = false;
  bool cancel_dialog = false;
  bool no_resume = false;
  // The names in the vault directory before this run created the vault (whether it existed):
  // what a rollback keeps.
  std::optional<std::vector<std::string>> names_before_create;
  bool vault_dir_existed = false;
  // Written to standard error once the terminal is back.
  std::string notice;
};

// The model of a new run: steps Welcome to Summary with their starting values.
WizardModel new_wizard_model(WizardState state, std::optional<ResumeOffer> offer,
                             std::vector<AgentOption> agents, bool no_resume);

// The step number shown: 1 plus the visible steps before the current one.
std::size_t current_step_number(const WizardModel& model);

// Completes the current step: stores its value, saves the resume file, moves on. True when the
// wizard is to end.
bool advance_step(WizardModel& model);

// Makes the first visible step named `name` current (else completes the current one as Next).
// True when the wizard is to end.
bool resume_at(WizardModel& model, WizardState saved, std::string_view name);

// Called whenever a step becomes current; prepares the pairing invitation on its step.
void enter_step(StepState& step);

}  // namespace quillbox::cli::setup
