// The rows of the command table as a constant array, for the code that checks something against
// them at compile time (table.cpp, the dispatcher, the help texts). Everything else reads the
// table through table.hpp.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

#include "cli/tree/grammar_delivery.hpp"
#include "cli/tree/grammar_entries.hpp"
#include "cli/tree/grammar_groups.hpp"
#include "cli/tree/grammar_mcp.hpp"
#include "cli/tree/grammar_root.hpp"
#include "cli/tree/grammar_vault.hpp"
#include "cli/tree/table.hpp"

namespace quillbox::cli::tree {

template <std::size_t... N>
consteval auto concat_rows(const CommandSpec (&... parts)[N]) {
  std::array<CommandSpec, (N + ...)> out{};
  std::size_t at = 0;
  ((std::copy(std::begin(parts), std::end(parts), out.begin() + at), at += N), ...);
  return out;
}

// The root first, then the top-level commands in the order of `Commands`, each followed by its
// subtree.
consteval auto all_rows() {
  using namespace grammar;
  return concat_rows(kRootRows, kUiRows, kIntakeRows, kCompletionRows, kRunRows, kBrokerRows,
                     kShareRows, kApprovalRows, kPolicyRows, kAgentRows, kInitRows, kSetupRows,
                     kAddRows, kEditRows, kListRows, kGetRows, kFindRows, kGenerateRows,
                     kDoctorRows, kGitRows, kRecipientsRows, kMigrateRows, kDynamicRows,
                     kTemplateRows, kBackupRows, kRestoreRows, kFileRows, kVerifyRows, kSyncRows,
                     kRemoteRows, kProfileRows, kAuditRows, kExportRows, kStartupProfileRows,
                     kMcpRows, kServeRows, kMcpConfigRows, kMcpTokenRotateRows, kSetRows,
                     kDeleteRows, kImportRows, kVersionRows, kHelpRows, kDeviceRows, kConfigRows,
                     kLockRows, kUnlockRows, kUpdateRows, kAuthRows);
}
inline constexpr auto kCommandRows = all_rows();

// The row of a path, at compile time; nothing when the table has none.
consteval std::optional<std::size_t> row_of(std::string_view path) {
  for (std::size_t i = 0; i < kCommandRows.size(); ++i) {
    if (kCommandRows[i].path == path) return i;
  }
  return std::nullopt;
}

}  // namespace quillbox::cli::tree
