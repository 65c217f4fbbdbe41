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

// The parent of every row (the root's is the root). A parent precedes its children, so a path
// whose parent is missing or misplaced fails to compile here, as does a path given twice.
consteval auto compute_row_parents() {
  constexpr std::size_t kCount = kCommandRows.size();
  std::array<CommandIndex, kCount> parents{};
  for (std::size_t i = 1; i < kCount; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (kCommandRows[j].path == kCommandRows[i].path) throw "a command path is declared twice";
    }
    std::string_view want = kCommandRows[i].parent_path();
    std::size_t found = kCount;
    for (std::size_t j = 0; j < i; ++j) {
      if (kCommandRows[j].path == want) found = j;
    }
    if (found == kCount) throw "a command's parent must be declared before it";
    parents[i] = static_cast<CommandIndex>(found);
  }
  return parents;
}
inline constexpr auto kRowParents = compute_row_parents();

// The number of a row among its parent's subcommands, from 0, and a row's subcommand count.
constexpr std::size_t sibling_position(std::size_t row) {
  std::size_t n = 0;
  for (std::size_t i = 1; i < row; ++i) n += i != row && kRowParents[i] == kRowParents[row];
  return n;
}
constexpr std::size_t subcommand_count(std::size_t row) {
  std::size_t n = 0;
  for (std::size_t i = 1; i < kCommandRows.size(); ++i) n += kRowParents[i] == row;
  return n;
}

// The row of a path, at compile time; nothing when the table has none.
consteval std::optional<std::size_t> row_of(std::string_view path) {
  for (std::size_t i = 0; i < kCommandRows.size(); ++i) {
    if (kCommandRows[i].path == path) return i;
  }
  return std::nullopt;
}

// long_name_is at compile time: the declared long name, else the id without a leading "_" and
// with "_" read as "-".
consteval bool option_named(const ArgSpec& arg, std::string_view word) {
  if (arg.positional) return false;
  if (!arg.long_name.empty()) return arg.long_name == word;
  std::string_view id = arg.id.starts_with('_') ? arg.id.substr(1) : arg.id;
  if (id.size() != word.size()) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if ((id[i] == '_' ? '-' : id[i]) != word[i]) return false;
  }
  return true;
}

// Whether the command of `path` has the option `name`: its own, or one of the root's globals.
consteval bool row_has_option(std::string_view path, std::string_view name) {
  std::optional<std::size_t> row = row_of(path);
  if (!row) return false;
  for (const ArgSpec& arg : kCommandRows[*row].args) {
    if (option_named(arg, name)) return true;
  }
  for (const ArgSpec& arg : kCommandRows[kRoot].args) {
    if (arg.has(kGlobal) && option_named(arg, name)) return true;
  }
  return false;
}

}  // namespace quillbox::cli::tree
