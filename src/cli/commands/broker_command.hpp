// The egress broker of the command line. `quillbox broker` runs it in the foreground for an
// agent started separately: the session's credentials are approved once through the value gate,
// then the proxy address, the CA file and the environment block are printed and the broker
// serves until SIGINT or SIGTERM. `run --broker` runs its child behind a broker of its own
// (start_egress_broker) that ends with the child.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/frame/error_report.hpp"
#include "cli/frame/value_gate.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"
#include "crypto/age/identities.hpp"
#include "platform/child_runner.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::cli {

CommandResult run_broker_command(const tree::Broker& args, const VaultSelection& selection);

struct EgressBrokerOptions {
  bool strict = false;
  std::vector<std::string> passthrough;
  std::optional<std::vector<std::string>> template_names;  // none: every template
};

// Approves the templates' credentials (the gate in `mode`), starts a broker on 127.0.0.1:0 with the
// process signal listener (which removes the CA directory if a signal ends the process), runs the
// child with the six proxy variables over its bound values, then stops the broker and removes the
// CA directory, whatever the child did. Errors: "start broker: {}" (an already reported refusal
// unchanged), the listener checks, the child run's, the broker service's, "remove broker public
// CA directory".
Result<platform::ProcessResult, CommandError> start_egress_broker(
    const std::string& vault, std::shared_ptr<store::VaultStore> store,
    std::shared_ptr<crypto::IdentityList> identity, const ValueGateMode& mode,
    const EgressBrokerOptions& broker, const platform::RunValues& run);

}  // namespace quillbox::cli
