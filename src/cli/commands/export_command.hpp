// `export`: every entry of the vault, decrypted, as one document on standard output or in a
// file. It is fenced as the one command that takes all secrets out at once: a warning on every
// run, a typed confirmation unless --yes, the value gate's approval of every entry and its
// access record before anything is written, an audit record afterwards, and a file replacement
// that never writes through a link or over a file that changed meanwhile (export_output.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli {

// `output` is the global --output (absent or empty: standard output). The exit status through
// exit_code_from_result.
std::uint8_t run_export_command(const VaultSelection& selection, const tree::Export& record,
                                const std::optional<std::string>& output, bool quiet);

}  // namespace quillbox::cli
