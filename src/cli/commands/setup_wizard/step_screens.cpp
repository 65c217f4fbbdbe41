#include "cli/commands/setup_wizard/step_screens.hpp"

#include <algorithm>
#include <array>

#include "cli/commands/setup_wizard/pairing_step.hpp"
#include "cli/commands/setup_wizard/wizard_text.hpp"
#include "platform/qr_code.hpp"

namespace quillbox::cli::setup {
namespace {

constexpr std::string_view kCheck = "\xe2\x9c\x93";
constexpr std::string_view kCross = "\xe2\x9c\x97 ";
constexpr std::string_view kMarker = "\xe2\x96\xb8 ";
constexpr std::string_view kDash = "\xe2\x80\x94";
constexpr std::string_view kDot = "\xc2\xb7";
constexpr std::string_view kSelectHint =
    "\xe2\x86\x91/\xe2\x86\x93 select \xc2\xb7 Enter to confirm";
constexpr std::string_view kSpinner[] = {"\xe2\xa3\xbe ", "\xe2\xa3\xbd ", "\xe2\xa3\xbb ",
                                         "\xe2\xa2\xbf ", "\xe2\xa1\xbf ", "\xe2\xa3\x9f ",
                                         "\xe2\xa3\xaf ", "\xe2\xa3\xb7 "};
constexpr std::size_t kProgressCells = 12;

using Lines = std::vector<std::string>;

std::string join(const Lines& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string input_line(const platform::tui::TextInput& input) {
  std::string reverse_end = "\x1b[27m";
  std::string line = "> ";
  if (input.empty() && !input.placeholder().empty()) {
    std::u32string placeholder = platform::tui::characters_of(input.placeholder());
    std::string first = platform::tui::utf8_of(placeholder.substr(0, 1));
    std::string rest = platform::tui::utf8_of(placeholder.substr(1));
    if (input.focused()) return line + "\x1b[7m" + first + reverse_end + styled(rest, style::kHint);
    return line + styled(input.placeholder(), style::kHint);
  }
  return input.render("*", style::kHint, reverse_end, wizard_colour());
}

void status_pair(Lines& lines, const std::string& error, std::string_view hint) {
  lines.emplace_back();
  if (!error.empty()) {
    lines.push_back(styled(std::string(kCross) + error, style::kError));
  } else {
    lines.push_back(styled(hint, style::kHint));
  }
}

std::string age_text(std::uint64_t s) {
  if (s < 60) return "just now";
  if (s < 3600) return std::to_string(s / 60) + " min";
  if (s >= 86400) return std::to_string(s / 86400) + " days";
  return std::to_string(s / 3600) + " hr";
}

std::string pad(std::string_view text, std::size_t width) {
  std::string out(text);
  while (out.size() < width) out += ' ';
  return out;
}

std::string welcome(const WelcomeStep& step) {
  if (step.resume_prompt && step.resume_offer) {
    const ResumeOffer& offer = *step.resume_offer;
    std::string out = styled("Resume Previous Setup", style::kTitle) + "\n\n" +
                      "A partially completed setup was found (" +
                      styled(age_text(offer.age_seconds), style::kHint) +
                      " ago, step: " + styled(offer.last_step, style::kAccent) + ").\n\n" +
                      "Resume from " + styled(offer.last_step, style::kAccent) + "?  " +
                      styled("[y]es", style::kAccent) + "  " +
                      styled("[N]o " + std::string(kDash) + " start fresh (deletes saved progress)",
                             style::kHint);
    if (!offer.saved.existing_vault) {
      out += "\n\n" + styled("You will need to re-enter your passphrase.", style::kWarning);
    }
    return out;
  }
  if (step.existing_vault) {
    return styled("Re-configuring Orvanel Vault", style::kTitle) + "\n\n" +
           "A vault already exists at " + styled(step.vault_dir, style::kHint) + ".\n\n" +
           "This wizard will let you update your sync, MCP agents, and other settings.\n" +
           styled("Vault passphrase and identity will not be changed.", style::kWarning);
  }
  return styled("Welcome to Orvanel Vault", style::kTitle) +
         "\n\nThis wizard will guide you through setting up your password vault.\n\n" + "Press " +
         styled("Enter", style::kAccent) + " to start  " + styled("Esc to quit", style::kHint);
}

std::string strength_meter(const platform::tui::TextInput& input) {
  SecretString text = input.secret_text();
  static constexpr std::array<std::string_view, 4> kMeters = {
      "[\xe2\x96\x93\xe2\x96\x91\xe2\x96\x91\xe2\x96\x91] weak",
      "[\xe2\x96\x93\xe2\x96\x93\xe2\x96\x91\xe2\x96\x91] fair",
      "[\xe2\x96\x93\xe2\x96\x93\xe2\x96\x93\xe2\x96\x91] good",
      "[\xe2\x96\x93\xe2\x96\x93\xe2\x96\x93\xe2\x96\x93] strong"};
  static constexpr std::array<std::string_view, 4> kStyles = {style::kError, style::kWarning,
                                                              style::kSuccess, style::kSuccess};
  int level = passphrase_strength(text.view());
  return styled(kMeters[level], kStyles[level]);
}

std::string passphrase(const PassphraseStep& step) {
  Lines lines = {styled("Set vault passphrase", style::kTitle),
                 "",
                 "Passphrase",
                 input_line(step.passphrase),
                 styled("Strength: ", style::kHint) + strength_meter(step.passphrase),
                 "",
                 "Confirm",
                 input_line(step.confirm),
                 ""};
  if (!step.error.empty()) {
    lines.push_back(styled(std::string(kCross) + step.error, style::kError));
  } else if (step.generated) {
    // A generated passphrase is shown once, here: it is needed at every unlock.
    SecretString words = step.passphrase.secret_text();
    lines.push_back("Your passphrase: " + styled(words.view(), style::kAccent));
    lines.push_back(styled(
        "Write it down now " + std::string(kDash) + " it is the only way to unlock this vault.",
        style::kWarning));
    lines.push_back(
        styled(std::string("Generated ") + std::string(kDash) + " press Enter twice to confirm",
               style::kSuccess));
  } else {
    lines.push_back(styled("Tab to switch fields " + std::string(kDot) + " Enter to confirm " +
                               std::string(kDot) + " G to generate",
                           style::kHint));
  }
  return join(lines);
}

std::string auth_method(const AuthMethodStep& step) {
  if (!step.touch_id_available) {
    return join({styled("Authentication", style::kTitle), "",
                 styled("Touch ID not available on this system.", style::kHint),
                 "Vault will use passphrase authentication."});
  }
  auto rows = choice_lines("Touch ID (recommended)", "Passphrase only", step.selection);
  return join({styled("Authentication method", style::kTitle),
               "Touch ID was detected. How should Orvanel Vault unlock the vault?", "", rows[0],
               rows[1], "", styled(kSelectHint, style::kHint)});
}

std::string sync_strategy(const SyncStrategyStep& step) {
  if (step.phase == 0) {
    auto rows =
        choice_lines("Local only (no sync)",
                     "Git remote (GitHub, GitLab, self-hosted, \xe2\x80\xa6)", step.selection);
    return join({styled("Sync strategy", style::kTitle), "How should this vault be synchronized?",
                 "", rows[0], rows[1], "", styled(kSelectHint, style::kHint)});
  }
  if (step.phase == 1) {
    Lines lines = {styled("Git remote URL", style::kTitle), "", input_line(step.url)};
    status_pair(lines, step.error, "Enter to confirm");
    return join(lines);
  }
  return join(
      {styled("Auto-push on change?", style::kTitle), "",
       "Automatically push to " + styled(step.url.text(), style::kHint) + " after each write?", "",
       styled("Y", style::kAccent) + " / " + styled("N", style::kHint) +
           styled("  (default: Y)", style::kHint)});
}

std::string multi_device(const MultiDeviceStep& step) {
  auto rows = choice_lines("Yes " + std::string(kDash) + " I'll add another device later",
                           "No " + std::string(kDash) + " single device", step.selection);
  Lines lines = {styled("Multi-device setup", style::kTitle),
                 "Do you plan to access this vault from another device?", "", rows[0], rows[1]};
  if (step.selection == 0) {
    lines.emplace_back();
    lines.push_back(styled("After setup, run: quillbox device pair", style::kHint));
    lines.push_back(
        styled("On the other device:  quillbox device join <url> <token>", style::kHint));
  }
  lines.emplace_back();
  lines.push_back(styled(kSelectHint, style::kHint));
  return join(lines);
}

std::string area_rows(const platform::tui::TextArea& area) {
  Lines rows;
  std::size_t first = area.first_visible();
  for (std::size_t r = 0; r < area.height(); ++r) {
    std::size_t index = first + r;
    std::string number = std::to_string(index + 1);
    std::string gutter = styled(
        std::string(number.size() < 3 ? 3 - number.size() : 0, ' ') + number + " ", style::kHint);
    if (index >= area.lines().size()) {
      rows.push_back(gutter);
      continue;
    }
    const std::u32string& line = area.lines()[index];
    if (index != area.row()) {
      rows.push_back(gutter + platform::tui::utf8_of(line));
      continue;
    }
    std::size_t column = std::min(area.column(), line.size());
    std::string row = gutter;
    if (column < line.size()) {
      row += platform::tui::utf8_of(std::u32string_view(line).substr(0, column)) + "\x1b[7m" +
             platform::tui::utf8_of(std::u32string_view(line).substr(column, 1)) + "\x1b[27m" +
             platform::tui::utf8_of(std::u32string_view(line).substr(column + 1));
    } else if (area.empty() && !area.placeholder().empty()) {
      std::u32string placeholder = platform::tui::characters_of(area.placeholder());
      row += "\x1b[7m" + platform::tui::utf8_of(placeholder.substr(0, 1)) + "\x1b[27m" +
             styled(platform::tui::utf8_of(placeholder.substr(1)), style::kHint);
    } else {
      row += platform::tui::utf8_of(line) + "\x1b[7m \x1b[27m";
    }
    rows.push_back(std::move(row));
  }
  return join(rows);
}

std::string recipients(const RecipientsStep& step) {
  Lines lines = {styled("Additional recipients", style::kTitle),
                 "",
                 "Add age public keys of other devices or colleagues who should",
                 "be able to read this vault. " +
                     styled("Recommended: at least one backup key.", style::kWarning),
                 "",
                 area_rows(step.area)};
  lines.emplace_back();
  if (!step.error.empty()) {
    lines.push_back(styled(std::string(kCross) + step.error, style::kError));
  } else if (!step.invalid_lines.empty()) {
    for (const auto& [index, message] : step.invalid_lines) {
      lines.push_back(
          styled("  " + std::string(kCross) + "line " + std::to_string(index + 1) + ": " + message,
                 style::kError));
    }
  } else {
    lines.push_back(
        styled("Enter (empty line) or Ctrl+S to save " + std::string(kDot) + " Esc to skip",
               style::kHint));
  }
  return join(lines);
}

std::string agents(const AiAgentsStep& step) {
  Lines lines = {
      styled("AI agent configuration (MCP)", style::kTitle), "",
      "Select agents to configure. Detected agents are marked with " + std::string(kCheck) + ".",
      ""};
  auto marker = [&](std::size_t row) {
    return row == step.cursor ? styled(kMarker, style::kAccent) : std::string("  ");
  };
  for (std::size_t i = 0; i < step.rows.size(); ++i) {
    const AgentOption& row = step.rows[i];
    std::string box =
        row.selected ? styled("[" + std::string(kCheck) + "]", style::kSuccess) : "[ ]";
    lines.push_back(marker(i) + box + " " + row.label +
                    (row.detected ? styled(" (detected)", style::kHint) : ""));
  }
  lines.push_back(
      marker(step.rows.size()) +
      styled("[ ] Skip " + std::string(kDash) + " configure manually later", style::kHint));
  lines.emplace_back();
  lines.push_back(styled("\xe2\x86\x91/\xe2\x86\x93 navigate " + std::string(kDot) +
                             " Space to toggle " + std::string(kDot) + " Enter to confirm",
                         style::kHint));
  return join(lines);
}

std::string backup_plan() {
  return join(
      {styled("Backup plan", style::kTitle), "",
       styled("Important:", style::kWarning) + " back up your identity file outside this device.",
       "", "  " + styled("~/<vaultDir>/identity.age", style::kHint), "",
       "Without it, the vault is unrecoverable if this device or its keyring is lost.",
       "Suggestions: USB drive, encrypted cloud storage, printed paper backup.", "",
       "Auto-backup scheduling (a systemd timer or a cron job) can be configured manually later.",
       "", styled("Enter to continue", style::kHint)});
}

std::string profile_name(const ProfileNameStep& step) {
  Lines lines = {styled("Vault profile name", style::kTitle), "",
                 "Name this vault profile (used with " +
                     styled("quillbox --profile <name>", style::kHint) + ").",
                 "", input_line(step.input)};
  status_pair(lines, step.error, "Enter to confirm");
  return join(lines);
}

std::string summary(const SummaryStep& step, const WizardState& s) {
  static constexpr std::array<std::string_view, 4> kLevels = {"weak", "fair", "good", "strong"};
  auto row = [](std::string_view label, const std::string& value) {
    return "  " + pad(std::string(label) + ":", 16) + " " + value;
  };
  Lines lines = {styled("Summary " + std::string(kDash) + " review your choices", style::kTitle),
                 "", row("Vault", s.vault_dir)};
  if (!s.existing_vault) {
    int level = s.passphrase ? passphrase_strength(s.passphrase->view()) : 0;
    lines.push_back(
        row("Passphrase", std::string(12, '*') + " (" + std::string(kLevels[level]) + ")"));
    lines.push_back(row("Auth", s.auth_method));
  }
  lines.push_back(row("Sync", s.sync_mode == "git"
                                  ? s.git_remote_url + (s.auto_push ? ", auto-push" : "")
                                  : std::string("local only")));
  lines.push_back(
      row("Recipients", s.recipients.empty()
                            ? styled("self only", style::kHint)
                            : "self + " + std::to_string(s.recipients.size()) + " additional"));
  std::string agent_list;
  for (const AgentSelection& agent : s.selected_agents) {
    if (!agent_list.empty()) agent_list += ", ";
    agent_list += agent.agenttype;
  }
  lines.push_back(row("AI Agents", agent_list.empty() ? styled("none", style::kHint) : agent_list));
  lines.push_back(row("Profile", s.profile_name));
  lines.emplace_back();
  int sel = step.selection;
  lines.push_back(sel == 0 ? std::string(kMarker) + styled("Apply", style::kAccent) : "  Apply");
  lines.push_back(sel == 1 ? std::string(kMarker) + styled("Go back", style::kAccent)
                           : "  Go back");
  lines.push_back((sel == 2 ? std::string(kMarker) : std::string("  ")) +
                  styled("Cancel", style::kError));
  lines.emplace_back();
  lines.push_back(styled(kSelectHint, style::kHint));
  return join(lines);
}

std::string device_pairing(const DevicePairingStep& step) {
  if (!step.message.empty()) {
    return styled("Device Pairing QR", style::kTitle) + "\n\n" +
           styled("Error: " + step.message, style::kError) + "\n\n" +
           styled("Enter to continue", style::kHint);
  }
  std::string payload = pairing_payload(step);
  std::string qr;
  if (auto drawn = render_qr_half_blocks(payload)) {
    qr = *drawn;
  } else {
    qr = "(QR rendering failed: qr encode: " + drawn.error() + " " + std::string(kDash) +
         " use the token below)";
  }
  const std::string& key = step.state.vault_public_key;
  std::string shown_key = key.size() > 16 ? key.substr(0, 16) + "..." : key;
  return join(
      {styled("Device Pairing QR", style::kTitle), "",
       "Scan this QR code on your second device, or use the token below:", "", qr, "",
       "  " + styled(pad("Token:", 18), style::kAccent) + " " + std::string(step.token.view()),
       "  " + styled(pad("Public Key:", 18), style::kHint) + " " + shown_key,
       styled("Token expires in 5m " + std::string(kDash) +
                  " five wrong tries trigger a 30-second lockout.",
              style::kHint),
       "", "On the second device, run:", "",
       "  " + styled("quillbox device add --pair \"" + payload + "\"", style::kAccent), "",
       styled("After the second device has joined, run on this device:", style::kHint),
       "  " + styled("quillbox device accept " + std::string(step.token.view()), style::kAccent),
       "", styled("Enter or Q to continue", style::kHint)});
}

std::string done(const DoneStep& step) {
  struct Command {
    std::string_view command;
    std::size_t spaces;
    std::string_view description;
  };
  static constexpr std::array<Command, 8> kQuickStart = {{
      {"quillbox add <name>", 11, "add your first entry"},
      {"quillbox get <name>", 11, "retrieve a password"},
      {"quillbox ui", 19, "browse entries in terminal UI"},
      {"quillbox get --autotype", 6, "auto-type passwords into forms"},
      {"quillbox doctor", 15, "health check"},
      {"quillbox agent install <agent>", 2, "configure MCP agent integrations"},
      {"quillbox auth set <method>", 4, "change auth method"},
      {"quillbox --help", 15, "show all commands"},
  }};
  const WizardState& s = step.state;
  Lines lines = {styled(std::string(kCheck) + " Orvanel Vault is ready!", style::kSuccess), "",
                 "Quick-start commands:"};
  for (const Command& c : kQuickStart) {
    lines.push_back("  " + styled(c.command, style::kAccent) + std::string(c.spaces, ' ') +
                    std::string(c.description));
  }
  if (s.sync_mode == "git" && s.multi_device) {
    lines.emplace_back();
    lines.push_back(styled("Pair another device:", style::kHint));
    lines.push_back("  " + styled("quillbox device add --pair \"<data>\"", style::kAccent) +
                    " on the other device");
    lines.push_back("  " + styled("quillbox device accept <token>", style::kAccent) +
                    "   to complete pairing");
  }
  if (!s.apply_errors.empty()) {
    lines.emplace_back();
    lines.push_back(
        styled("Some steps had issues " + std::string(kDash) + " run quillbox doctor to diagnose.",
               style::kWarning));
  }
  lines.emplace_back();
  lines.push_back(styled("Enter or Q to exit", style::kHint));
  return join(lines);
}

void append_split(Lines& lines, const std::string& text) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return;
    start = end + 1;
  }
}

}  // namespace

std::string render_wizard_step(const StepState& step, const WizardState& state) {
  return std::visit(
      [&](const auto& s) -> std::string {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, WelcomeStep>) return welcome(s);
        if constexpr (std::is_same_v<T, VaultPathStep>) {
          Lines lines = {styled("Vault directory", style::kTitle),
                         "Where should Orvanel Vault store your vault?", "", input_line(s.input)};
          status_pair(lines, s.error, "Enter to confirm");
          return join(lines);
        }
        if constexpr (std::is_same_v<T, PassphraseStep>) return passphrase(s);
        if constexpr (std::is_same_v<T, AuthMethodStep>) return auth_method(s);
        if constexpr (std::is_same_v<T, SyncStrategyStep>) return sync_strategy(s);
        if constexpr (std::is_same_v<T, MultiDeviceStep>) return multi_device(s);
        if constexpr (std::is_same_v<T, RecipientsStep>) return recipients(s);
        if constexpr (std::is_same_v<T, AiAgentsStep>) return agents(s);
        if constexpr (std::is_same_v<T, BackupPlanStep>) return backup_plan();
        if constexpr (std::is_same_v<T, ProfileNameStep>) return profile_name(s);
        if constexpr (std::is_same_v<T, SummaryStep>) return summary(s, state);
        if constexpr (std::is_same_v<T, DevicePairingStep>) return device_pairing(s);
        if constexpr (std::is_same_v<T, DoneStep>) return done(s);
      },
      step);
}

Result<std::string, std::string> render_qr_half_blocks(std::string_view payload) {
  auto code = platform::encode_qr_code(payload);
  if (!code) return unexpected(code.error());
  std::string out;
  for (const std::string& line : platform::draw_qr_half_blocks(*code, 4)) out += line + "\n";
  return out;
}

std::vector<std::string> render_wizard_screen(const WizardModel& model, std::size_t width) {
  if (model.current >= model.steps.size()) return {};
  std::string separator;
  for (std::size_t i = 0; i < std::max<std::size_t>(width, 40); ++i) separator += "\xe2\x94\x80";
  std::string help = styled("Esc to cancel " + std::string(kDot) + " Ctrl+C to quit", "38;5;245");
  constexpr std::string_view kTitleCode = "1;38;5;240";
  if (model.applying) {
    std::string title = "Orvanel Vault Setup  Step " + std::to_string(model.total_steps) + "/" +
                        std::to_string(model.total_steps) + " " + std::string(kDash) + " " +
                        model.status;
    return {styled(title, kTitleCode),
            separator,
            "",
            "  " + styled(kSpinner[model.spinner % 8], "38;5;86") + " " + model.status,
            "",
            separator,
            help};
  }
  if (model.cancel_dialog) {
    return {"",
            styled("Cancel setup? All progress will be lost.", "38;5;220"),
            styled("y/N", "38;5;245"),
            "",
            separator,
            help};
  }
  const StepState& step = model.steps[model.current];
  std::size_t number = current_step_number(model);
  std::string bar;
  if (model.total_steps > 1) {
    std::size_t filled = std::min(kProgressCells, number * kProgressCells / model.total_steps);
    bar = " ";
    for (std::size_t i = 0; i < kProgressCells; ++i)
      bar += i < filled ? "\xe2\x96\x88" : "\xe2\x96\x91";
  }
  std::string title = "Orvanel Vault Setup  Step " + std::to_string(number) + "/" +
                      std::to_string(model.total_steps) + bar + " " + std::string(kDash) + " " +
                      std::string(step_name(step_kind(step)));
  Lines lines = {styled(title, kTitleCode), separator, ""};
  append_split(lines, render_wizard_step(step, model.state));
  lines.emplace_back();
  lines.push_back(separator);
  lines.push_back(help);
  return lines;
}

}  // namespace quillbox::cli::setup
