// `quillbox broker`: the egress broker in the foreground for an agent started separately. The
// session's credentials are approved once through the value gate, then the proxy address, the
// CA file and the environment block are printed and the broker serves until SIGINT or SIGTERM.
#pragma once

#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli {

CommandResult run_broker_command(const tree::Broker& args, const VaultSelection& selection);

}  // namespace quillbox::cli
