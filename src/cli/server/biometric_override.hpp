// The process-wide biometric backends of the agent runtimes: one set-once slot that the `mcp`
// command fills before the server body runs, and from which every runtime built afterwards in the
// process takes its biometric check and its Touch ID unlock-item hook. This platform has no
// biometric sensor, so the backends the command installs report themselves unavailable.
#pragma once

#include <memory>

#include "mcp/runtime/tool_hooks.hpp"

namespace quillbox::cli {

struct BiometricBackends {
  std::shared_ptr<mcp::TouchIdUnlockItems> touch_id;
  std::shared_ptr<mcp::BiometricAuthenticator> biometric;
};

// Stateless backends without a sensor: the check is never available and fails as unavailable;
// no Touch ID unlock item can exist, so clearing one has nothing to do.
BiometricBackends new_unavailable_biometric_backends();

// Fills the slot when it is empty; when it is filled already the given pair is dropped and the
// first one stays. Readers see the slot empty or the whole pair.
void install_biometric_override(BiometricBackends backends);

// The installed pair, or null while the slot is empty. Never emptied once filled.
const BiometricBackends* biometric_override();

}  // namespace quillbox::cli
