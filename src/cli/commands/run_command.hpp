// `run`: a program started with vault values in its environment.
//
// Bindings "NAME=path.field" come from --env and --env-file; every entry they name is approved
// once by the value gate, read against the approved snapshot, and each value turned into text
// (Go's %v for values that are not text). The child then runs through the runner of programs
// with secrets (platform/child_runner): an allow-listed environment, the bound values, its
// output shown live with every value masked, a signal forwarded to it. The command prints
// nothing of its own; a non-zero exit, a signal or the time limit is its error.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"
#include "store/entries/entry.hpp"
#include "store/vault/read_budget.hpp"

namespace quillbox::cli {

// One binding: the variable and the reference ("path", "path.field").
struct RunBinding {
  std::string name;
  std::string ref;
  friend bool operator==(const RunBinding&, const RunBinding&) = default;
};

// The --env bindings in order, then each --env-file's in name order. Errors: "invalid --env
// format: {} (expected NAME=path.field)", "open env file {}: {}", "read env file {}:
// bufio.Scanner: token too long", "invalid format in {}:{}: {} (expected NAME=path.field)",
// "empty name or ref in {}:{}: {}", "duplicate env var {}: defined in both --env and --env-file
// (or in multiple --env-file)".
Result<std::vector<RunBinding>, std::string> collect_run_bindings(
    std::span<const std::string> env, std::span<const std::string> env_files);

// A Go duration; none for zero or less; "invalid ttl {}" with the text.
Result<std::optional<std::chrono::nanoseconds>, std::string> parse_ttl_duration(
    std::string_view text);

// The value a reference takes from its entry: the named field in Go's %v, or with no field the
// entry's only field. Errors: "field not found in secret ref {}.{}", the no-field texts.
Result<SecretString, std::string> resolve_secret_ref_field(std::string_view ref,
                                                           std::string_view path,
                                                           std::optional<std::string_view> field,
                                                           const store::Entry& entry);

// What the reads gave, per entry path: the entry or its failure.
using RunEntries = std::map<std::string, Result<store::Entry, store::StoreError>, std::less<>>;

// Each binding's value (a later binding of a name wins), each charged to the budget: "vault
// resource limit exceeded" past it.
Result<std::map<std::string, SecretString>, std::string> resolve_run_secret_refs(
    std::span<const RunBinding> bindings, const RunEntries& entries,
    store::SharedReadBudget& budget);

// The body; locked-aware result convention.
std::uint8_t run_run_command(const VaultSelection& selection, const tree::Run& args);

}  // namespace quillbox::cli
