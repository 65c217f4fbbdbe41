#include "cli/commands/setup_wizard/step_keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/unicode_space.hpp"
#include "cli/commands/setup_wizard/recipient_check.hpp"
#include "cli/commands/setup_wizard/wizard_text.hpp"
#include "core/paths.hpp"
#include "crypto/primitive_error.hpp"

namespace quillbox::cli::setup {
namespace {

using platform::tui::KeyMessage;
using Kind = KeyOutcome::Kind;

constexpr std::string_view kWordList[] = {
#include "cli/commands/setup_wizard/eff_large_wordlist.inc"
};

constexpr int kDicewareWords = 6;

KeyOutcome stay() { return {}; }
KeyOutcome next() { return {Kind::kNext, std::nullopt, {}}; }

std::string trimmed(std::string_view text) { return std::string(trim_unicode_space(text)); }

bool is(const KeyMessage& key, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (key.name == name) return true;
  }
  return false;
}

const std::vector<std::string_view>& words() {
  static const std::vector<std::string_view> list = [] {
    std::vector<std::string_view> out;
    for (std::string_view part : kWordList) {
      std::string_view rest = trim_unicode_space(part);
      while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::size_t tab = line.find('\t');
        if (tab != std::string_view::npos) out.push_back(line.substr(tab + 1));
      }
    }
    return out;
  }();
  return list;
}

// Draws the 4-byte number that picks a word; "" on success or the source's error text.
Result<std::uint32_t, std::string> draw(crypto::RandomSource& random) {
  std::uint8_t bytes[4] = {};
  if (auto filled = random.fill(bytes); !filled) {
    return unexpected(std::string(crypto::primitive_error_text(filled.error())));
  }
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// --- the steps ---

KeyOutcome welcome_key(WelcomeStep& step, const KeyMessage& key) {
  if (step.resume_prompt) {
    if (is(key, {"y", "Y"})) {
      if (!step.resume_offer) return stay();
      return {Kind::kResume, clone_wizard_state(step.resume_offer->saved),
              step.resume_offer->resume_step};
    }
    if (is(key, {"n", "N", " ", "enter"})) {
      step.resume_prompt = false;
      return next();
    }
    return stay();
  }
  return is(key, {"enter", " "}) ? next() : stay();
}

KeyOutcome vault_path_key(VaultPathStep& step, const KeyMessage& key) {
  if (is(key, {"enter"})) {
    if (auto valid = validate_vault_path(step.input.text()); !valid) {
      step.error = valid.error();
      return stay();
    }
    return next();
  }
  step.input.handle_key(key);
  step.error.clear();
  return stay();
}

void focus_passphrase_field(PassphraseStep& step, int focus) {
  step.focus = focus;
  step.passphrase.set_focused(focus == 0);
  step.confirm.set_focused(focus == 1);
}

KeyOutcome passphrase_key(PassphraseStep& step, const KeyMessage& key) {
  platform::tui::TextInput& focused = step.focus == 0 ? step.passphrase : step.confirm;
  if (is(key, {"tab", "shift+tab", "up", "down"})) {
    focus_passphrase_field(step, 1 - step.focus);
    step.generated = false;
    return stay();
  }
  // "g" generates from an empty field; inside a typed passphrase it is just a letter.
  if (key.name == "g" && focused.empty()) {
    auto generated = generate_diceware_passphrase();
    if (!generated) {
      step.error = "diceware: failed to generate random index: " + generated.error();
      return stay();
    }
    step.passphrase.set_value(generated->view());
    step.confirm.set_value(generated->view());
    focus_passphrase_field(step, 1);
    step.error.clear();
    step.generated = true;
    return stay();
  }
  if (is(key, {"enter"})) {
    step.generated = false;
    if (step.focus == 0) {
      focus_passphrase_field(step, 1);
      return stay();
    }
    SecretString first = step.passphrase.secret_text();
    SecretString second = step.confirm.secret_text();
    if (first.size() < 12) {
      step.error = "passphrase must be at least 12 characters";
      return stay();
    }
    if (first.view() != second.view()) {
      step.error = "passphrases do not match";
      return stay();
    }
    return next();
  }
  focused.handle_key(key);
  step.error.clear();
  return stay();
}

KeyOutcome auth_key(AuthMethodStep& step, const KeyMessage& key) {
  if (!step.touch_id_available) return next();
  if (is(key, {"up", "k", "left"})) step.selection = std::max(0, step.selection - 1);
  if (is(key, {"down", "j", "right"})) step.selection = 1;
  return is(key, {"enter", " "}) ? next() : stay();
}

KeyOutcome sync_key(SyncStrategyStep& step, const KeyMessage& key) {
  if (step.phase == 0) {
    if (is(key, {"up", "k"})) step.selection = std::max(0, step.selection - 1);
    if (is(key, {"down", "j"})) step.selection = 1;
    if (is(key, {"enter", " "})) {
      if (step.selection == 0) return next();
      step.phase = 1;
      step.url.set_focused(true);
    }
    return stay();
  }
  if (step.phase == 1) {
    if (is(key, {"enter"})) {
      if (auto valid = validate_git_remote_url(step.url.text()); !valid) {
        step.error = valid.error();
      } else {
        step.error.clear();
        step.phase = 2;
      }
      return stay();
    }
    step.url.handle_key(key);
    step.error.clear();
    return stay();
  }
  if (is(key, {"y", "Y", "enter"})) {
    step.auto_push = true;
    return next();
  }
  if (is(key, {"n", "N"})) {
    step.auto_push = false;
    return next();
  }
  return stay();
}

KeyOutcome multi_device_key(MultiDeviceStep& step, const KeyMessage& key) {
  if (is(key, {"up", "k"})) step.selection = std::max(0, step.selection - 1);
  if (is(key, {"down", "j"})) step.selection = 1;
  return is(key, {"enter", " "}) ? next() : stay();
}

KeyOutcome recipients_key(RecipientsStep& step, const KeyMessage& key) {
  if (is(key, {"ctrl+s"}) || (is(key, {"enter"}) && trimmed(step.area.text()).empty())) {
    if (!step.invalid_lines.empty()) {
      step.error = "fix invalid recipients before saving";
      return stay();
    }
    for (const std::string& line : platform::tui::nonempty_lines(step.area.text())) {
      if (auto valid = parse_age_recipient(line); !valid) {
        step.error = valid.error();
        return stay();
      }
    }
    return next();
  }
  step.area.handle_key(key);
  step.error.clear();
  step.invalid_lines.clear();
  const auto& lines = step.area.lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string text = trimmed(platform::tui::utf8_of(lines[i]));
    if (text.empty()) continue;
    if (auto valid = parse_age_recipient(text); !valid) step.invalid_lines[i] = valid.error();
  }
  return stay();
}

KeyOutcome agents_key(AiAgentsStep& step, const KeyMessage& key) {
  if (is(key, {" "}) && step.cursor < step.rows.size()) {
    step.rows[step.cursor].selected = !step.rows[step.cursor].selected;
  }
  if (is(key, {"down", "j"}) && step.cursor < step.rows.size()) ++step.cursor;
  if (is(key, {"up", "k"}) && step.cursor > 0) --step.cursor;
  return is(key, {"enter"}) ? next() : stay();
}

KeyOutcome profile_key(ProfileNameStep& step, const KeyMessage& key) {
  if (is(key, {"enter"})) {
    if (auto valid = validate_profile_name(step.input.text()); !valid) {
      step.error = valid.error();
      return stay();
    }
    return next();
  }
  step.input.handle_key(key);
  step.error.clear();
  return stay();
}

KeyOutcome summary_key(SummaryStep& step, const KeyMessage& key) {
  if (is(key, {"up", "k"})) step.selection = std::max(0, step.selection - 1);
  if (is(key, {"down", "j"})) step.selection = std::min(2, step.selection + 1);
  return is(key, {"enter", " "}) ? next() : stay();
}

}  // namespace

KeyOutcome handle_wizard_key(StepState& step, const KeyMessage& key) {
  return std::visit(
      [&](auto& s) -> KeyOutcome {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, WelcomeStep>) return welcome_key(s, key);
        if constexpr (std::is_same_v<T, VaultPathStep>) return vault_path_key(s, key);
        if constexpr (std::is_same_v<T, PassphraseStep>) return passphrase_key(s, key);
        if constexpr (std::is_same_v<T, AuthMethodStep>) return auth_key(s, key);
        if constexpr (std::is_same_v<T, SyncStrategyStep>) return sync_key(s, key);
        if constexpr (std::is_same_v<T, MultiDeviceStep>) return multi_device_key(s, key);
        if constexpr (std::is_same_v<T, RecipientsStep>) return recipients_key(s, key);
        if constexpr (std::is_same_v<T, AiAgentsStep>) return agents_key(s, key);
        if constexpr (std::is_same_v<T, BackupPlanStep>) {
          return is(key, {"enter"}) ? next() : stay();
        }
        if constexpr (std::is_same_v<T, ProfileNameStep>) return profile_key(s, key);
        if constexpr (std::is_same_v<T, SummaryStep>) return summary_key(s, key);
        if constexpr (std::is_same_v<T, DevicePairingStep> || std::is_same_v<T, DoneStep>) {
          return is(key, {"q", "enter"}) ? next() : stay();
        }
      },
      step);
}

Result<void, std::string> validate_vault_path(std::string_view raw) {
  std::string text = trimmed(raw);
  if (text.empty()) return unexpected(std::string("vault path must not be empty"));
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (text.substr(start, end - start) == "..") {
      return unexpected(std::string("invalid path (traversal detected)"));
    }
    start = end + 1;
  }
  std::string path = text;
  if (!text.starts_with('/')) {
    std::vector<char> buffer(4096);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      return unexpected("cannot resolve path: " + go_style_io_error(IoError::from_errno(errno)));
    }
    path = clean_path_lexically(std::string(buffer.data()) + "/" + text);
  }
  FileOps& ops = real_file_ops();
  struct stat st {};
  std::string dir = path;
  if (ops.stat(path, st) && !S_ISDIR(st.st_mode)) {
    std::string parent = parent_directory(path);
    if (!parent.empty()) dir = parent;
  }
  if (auto made = make_dir_all_go(dir); !made)
    return unexpected("path not writable: " + made.error());
  std::uint32_t n = 0;
  std::uint8_t bytes[4] = {};
  (void)crypto::system_random().fill(bytes);
  std::memcpy(&n, bytes, sizeof n);
  std::string probe = core::join_path(dir, ".quillbox-write-test-" + std::to_string(n));
  auto fd = ops.openat(AT_FDCWD, probe, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (!fd) {
    return unexpected("path not writable: open " + probe + ": " +
                      go_style_io_error(IoError::from(fd.error())));
  }
  (void)ops.close(*fd);
  (void)ops.unlink(probe);
  return {};
}

Result<void, std::string> validate_git_remote_url(std::string_view raw) {
  std::string text = trimmed(raw);
  for (std::string_view prefix : {"https://", "http://", "ssh://", "git@", "file://"}) {
    if (text.starts_with(prefix)) return {};
  }
  return unexpected(
      std::string("please enter a valid git URL (https://\xe2\x80\xa6, ssh://\xe2\x80\xa6, or "
                  "git@\xe2\x80\xa6)"));
}

Result<void, std::string> validate_profile_name(std::string_view raw) {
  std::string text = trimmed(raw);
  if (text.empty()) return unexpected(std::string("profile name must not be empty"));
  if (text.find_first_of(" /\\") != std::string::npos) {
    return unexpected(std::string("profile name must not contain spaces or slashes"));
  }
  return {};
}

std::size_t diceware_word_count() { return words().size(); }

Result<SecretString, std::string> generate_diceware_passphrase(crypto::RandomSource& random) {
  const auto& list = words();
  const auto n = static_cast<std::uint32_t>(list.size());
  const std::uint32_t bound = n * (0xFFFFFFFFU / n);
  SecretString out;
  for (int chosen = 0; chosen < kDicewareWords;) {
    std::uint32_t value = TRY(draw(random));
    if (value >= bound) continue;
    if (chosen > 0) out.push_back(' ');
    std::string_view word = list[value % n];
    out.append(word.data(), word.size());
    ++chosen;
  }
  return out;
}

}  // namespace quillbox::cli::setup
