// `ui`: the full-screen entry browser (browser.hpp) around an opened vault. The vault is opened
// and unlocked first (a passphrase prompt comes before the terminal check), values pass the
// value gate, a worker thread owns the clipboard's timed clear, and the terminal is put back on
// every way out. SIGTERM ends the browser normally (status 0); SIGINT ends it with "ui failed:
// program was killed: program was interrupted" and status 1; Ctrl+C in the browser is a key.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"
#include "core/config.hpp"

namespace quillbox::cli {

// Set by the signal listener, read by the browser once per turn.
struct UiSignalFlags {
  std::atomic<bool> stop{false};
  std::atomic<bool> interrupted{false};
};

// SIGINT sets `interrupted`; every signal sets `stop`.
void ui_signal_handler(UiSignalFlags& flags, int signal);

// clipboard.autoClearDuration in seconds when the section is present and the value is not
// negative; otherwise 30 seconds. Zero: no timed clear.
std::chrono::seconds ui_clipboard_delay(const core::Config& config);

CommandResult run_ui_command(const VaultSelection& selection);

}  // namespace quillbox::cli
