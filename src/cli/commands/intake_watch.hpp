// `intake watch DIR [--once]`: polls a folder the user chose and stages every new file that has
// stayed unchanged for the debounce time as a review batch, as `intake` does for named files;
// SIGINT, SIGTERM and SIGHUP stop it between scans with the spool removed. And
// `intake watch disable`, which only reports: this platform has no LaunchAgent to remove.
#pragma once

#include <cstdint>

#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli {

std::uint8_t run_intake_watch(const tree::IntakeWatch& args, bool json, bool quiet,
                              const VaultSelection& selection);

std::uint8_t disable_intake_launch_agent(bool quiet);

}  // namespace quillbox::cli
