#include "cli/commands/setup_wizard/pairing_step.hpp"

#include <optional>

#include "base/go_time.hpp"
#include "sync/devices/pairing_steps.hpp"
#include "sync/devices/pairing_token.hpp"

namespace quillbox::cli::setup {

void prepare_pairing(DevicePairingStep& step) {
  if (step.prepared) return;
  auto token = sync::generate_random_token();
  if (!token) {
    step.message = "generate token: " + token.error().display();
    return;
  }
  step.token = std::move(*token);
  if (step.state.vault_public_key.empty()) {
    step.message = "vault public key not available";
    return;
  }
  auto written = sync::write_pairing_invitation(step.state.vault_dir, step.token.view(),
                                                step.state.vault_public_key, std::nullopt,
                                                now_utc_timestamp());
  if (!written) {
    step.message = written.error();
    return;
  }
  step.message.clear();
  step.prepared = true;
}

std::string pairing_payload(const DevicePairingStep& step) {
  return std::string(step.token.view()) + ":" + step.state.vault_public_key;
}

}  // namespace quillbox::cli::setup
