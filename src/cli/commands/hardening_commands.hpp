// The hidden `hardening` group's work: the vault-kind guard of the canonical vaults and the one
// action this system performs, the status of the hardened-keychain state record. The frame
// (cli/frame/hidden_paths) parses the group and prints refusals.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "store/hk/hk_protocol.hpp"

namespace quillbox::cli {

// The path with its longest existing prefix resolved through symbolic links; the missing tail
// stays as written (made absolute against the working directory first).
std::string canonicalize_existing_prefix(std::string_view path);

// Whether the vault is the agent vault for the requested kind ("main", "agent" or none), or the
// refusal text when the kind would relabel one of the canonical vaults under home.
Result<bool, std::string> check_vault_kind_path(std::string_view home, std::string_view vault,
                                                std::optional<std::string_view> kind);

// Prints the state record of the vault for "status" (JSON, compact, keys in byte order) and
// succeeds; every other action is keychain_hardening_unavailable, and an unreadable record is
// its code, both without printing.
Result<void, store::hk::HkErrorCode> write_hardening_status(bool json, std::string_view action,
                                                            const std::string& vault_dir);

}  // namespace quillbox::cli
