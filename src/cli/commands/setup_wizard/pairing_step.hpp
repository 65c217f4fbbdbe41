// The Device Pairing QR step: on entering it, a fresh pairing token and the invitation file
// ".quillbox/pairing/{token}.json" in the new vault, written by the same code as `device pair`.
// The screen shows the token as a QR code and as the `device add --pair` argument.
#pragma once

#include <string>

#include "cli/commands/setup_wizard/wizard_model.hpp"

namespace quillbox::cli::setup {

// Once per step; a failure leaves its text in `message` ("generate token: {}", "vault public key
// not available", "create pairing dir: {}", "save pairing file: {}").
void prepare_pairing(DevicePairingStep& step);

// What the joining device types after `device add --pair`: "{token}:{public key}".
std::string pairing_payload(const DevicePairingStep& step);

}  // namespace quillbox::cli::setup
