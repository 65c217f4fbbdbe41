#include "cli/commands/run_command.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "base/files.hpp"
#include "base/go_duration.hpp"
#include "base/secret.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/commands/broker_command.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/exposure_audit.hpp"
#include "cli/frame/result_conventions.hpp"
#include "cli/frame/value_gate.hpp"
#include "cli/help/cobra_usage.hpp"
#include "gotemplate/render.hpp"
#include "mcp/broker/broker_session.hpp"
#include "mcp/tools/shaping.hpp"
#include "platform/child_runner.hpp"
#include "platform/signal_listener.hpp"
#include "store/entries/entry_read.hpp"
#include "store/vault/vault_open.hpp"

namespace quillbox::cli {
namespace {

// Go's bufio.Scanner refuses a line longer than its 64 KiB buffer.
constexpr std::size_t kEnvFileLineLimit = 65535;
// An env file is a short list; one far larger than this is not one.
constexpr std::uint64_t kEnvFileLimit = 16 << 20;

std::string binding_format_hint() { return " (expected NAME=path.field)"; }

// One env file's bindings, by name (a later line wins).
Result<std::map<std::string, std::string>, std::string> read_env_file(const std::string& path) {
  auto bytes = read_file_bounded(path, kEnvFileLimit);
  if (!bytes) return unexpected("open env file " + path + ": " + bytes.error().io.text());
  if (!*bytes)
    return unexpected("open env file " + path + ": " + IoError::from_errno(ENOENT).text());
  std::string text = utf8_lossy(**bytes);
  secure_wipe((*bytes)->data(), (*bytes)->size());
  std::map<std::string, std::string> bindings;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    ++number;
    std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view raw(text.data() + start, end - start);
    start = end + 1;
    if (raw.size() > kEnvFileLineLimit) {
      return unexpected("read env file " + path + ": bufio.Scanner: token too long");
    }
    std::string_view line = trim_unicode_space(raw);
    if (line.empty() || line.starts_with('#')) continue;
    std::size_t eq = line.find('=');
    std::string where = path + ":" + std::to_string(number) + ": " + std::string(line);
    if (eq == std::string_view::npos) {
      return unexpected("invalid format in " + where + binding_format_hint());
    }
    std::string_view name = trim_unicode_space(line.substr(0, eq));
    std::string_view ref = trim_unicode_space(line.substr(eq + 1));
    if (name.empty() || ref.empty()) return unexpected("empty name or ref in " + where);
    bindings.insert_or_assign(std::string(name), std::string(ref));
  }
  return bindings;
}

// The reference split at its last "." when that is not its first character.
std::optional<std::pair<std::string_view, std::string_view>> split_ref(std::string_view ref) {
  std::size_t dot = ref.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::make_pair(ref.substr(0, dot), ref.substr(dot + 1));
}

// Whether a failed read is one that would repeat for any entry (a limit, busy resources): the
// command stops on it; any other failure counts as the entry not being there.
bool stops_the_run(const store::StoreError& error) {
  using K = store::StoreErrorKind;
  switch (error.kind) {
    case K::kResourceLimit:
    case K::kResourcesBusy:
    case K::kStructureLimit:
      return true;
    default:
      return false;
  }
}

Result<bool, std::string> entry_exists(const store::VaultStore& store,
                                       const crypto::IdentityList& identity, std::string_view name,
                                       store::SharedReadBudget& budget) {
  auto entry = store::load_entry(store, name, identity, budget);
  if (entry) return true;
  if (stops_the_run(entry.error())) return unexpected(entry.error().display());
  return false;
}

// Every candidate path of the bindings (present or not), in ascending order; "secret ref not
// found: {}" for a binding none of whose candidates exists.
Result<std::set<std::string>, std::string> paths_to_read(std::span<const RunBinding> bindings,
                                                         const store::VaultStore& store,
                                                         const crypto::IdentityList& identity) {
  std::set<std::string> paths;
  store::SharedReadBudget budget;
  for (const RunBinding& binding : bindings) {
    std::vector<std::string> candidates;
    if (auto split = split_ref(binding.ref)) candidates.emplace_back(split->first);
    candidates.push_back(binding.ref);
    bool any = false;
    for (const std::string& candidate : candidates) {
      any = TRY(entry_exists(store, identity, candidate, budget)) || any;
      paths.insert(candidate);
    }
    if (!any) return unexpected("secret ref not found: " + binding.ref);
  }
  return paths;
}

std::string join(std::span<const std::string> words, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(words[i]);
  }
  return out;
}

ValueAccessRequest new_run_gate_request(const std::vector<std::string>& argv,
                                        std::span<const RunBinding> bindings,
                                        const std::set<std::string>& paths) {
  std::vector<std::string> names;
  for (const RunBinding& binding : bindings) names.push_back(binding.name);
  std::vector<std::string> listed(paths.begin(), paths.end());
  ValueAccessRequest request;
  request.operation = AccessOperation::kRun;
  request.selector = ListedEntries{listed};
  auto bytes_of = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  const std::string_view nul("\0", 1);
  request.documents.push_back({"argv", bytes_of(join(argv, nul))});
  request.documents.push_back({"env", bytes_of(join(names, nul))});
  with_request_path(request, listed.front());
  request.detail = "run";
  request.lines = {"Command: " + join(argv, " "), "Reads: " + join(listed, ", ")};
  return request;
}

// The approved entries read against their snapshots.
Result<RunEntries, std::string> read_run_entries(const store::VaultStore& store,
                                                 const crypto::IdentityList& identity,
                                                 store::SharedReadBudget& budget,
                                                 std::span<const store::ApprovedEntry> approved) {
  RunEntries entries;
  for (const store::ApprovedEntry& item : approved) {
    if (item.absent) {
      auto stored = store::read_entry_ciphertext(store, item.name, identity);
      if (stored && !*stored) continue;
      if (!stored) {
        auto kind = stored.error().kind;
        if (kind == store::StoreErrorKind::kEntryNotFound ||
            kind == store::StoreErrorKind::kInvalidEntryPath) {
          continue;
        }
        return unexpected(stored.error().display());
      }
      return unexpected(store::StoreError::entry_changed(item.name).display());
    }
    if (budget.total() > store::kSharedReadBudgetCap) {
      return unexpected(store::StoreError::resource_limit().display());
    }
    store::EntrySelector selector{store::EntrySelector::Kind::kByName, item.name};
    auto read = store::read_entry_from_approved_set(store, approved, selector, identity, budget);
    if (read) {
      entries.emplace(item.name, std::move(read->entry));
      continue;
    }
    if (stops_the_run(read.error()) || read.error().kind == store::StoreErrorKind::kEntryChanged) {
      return unexpected(read.error().display());
    }
    entries.emplace(item.name, unexpected(std::move(read).error()));
  }
  return entries;
}

CommandResult run_body(const VaultSelection& selection, const tree::Run& args) {
  auto template_names =
      TRY(mcp::parse_broker_template_names("--broker-templates", args.broker_templates));
  CommandVault opened = TRY(open_command_vault(selection));
  const std::string& vault = opened.dir;
  CommandKeyring& keyring = opened.keyring;
  const sync::UnlockedIdentitySet& identity = opened.identities;
  const store::VaultStore& store = opened.store;

  std::vector<RunBinding> bindings = TRY(collect_run_bindings(args.env, args.env_file));
  std::map<std::string, SecretString> values;
  if (!bindings.empty()) {
    std::set<std::string> paths = TRY(paths_to_read(bindings, store, identity));
    CommandValueGate gate = open_value_gate_for_run(opened, keyring.handle);
    auto approval = approve_entry_reads(gate, new_run_gate_request(args.command, bindings, paths));
    if (!approval) return unexpected(report_gate_refusal(vault, approval.error()));
    std::vector<store::ApprovedEntry> approved = approved_entries(*approval);
    store::SharedReadBudget budget;
    RunEntries entries = TRY(read_run_entries(store, identity, budget, approved));
    values = TRY(resolve_run_secret_refs(bindings, entries, budget));
    if (auto recorded = record_entry_release(gate, *approval); !recorded) {
      return unexpected(report_gate_refusal(vault, recorded.error()));
    }
    for (const auto& [path, entry] : entries) {
      if (entry) audit_plaintext_exposure(vault, path, "", keyring.handle);
    }
  }

  std::optional<std::chrono::nanoseconds> timeout;
  if (args.timeout) timeout = TRY(parse_ttl_duration(*args.timeout));

  platform::RunValues run;
  for (const auto& [name, value] : values) {
    run.secret_vars.emplace(name, value.clone());
    run.mask_values.push_back(value.clone());
  }
  run.argv = args.command;
  run.pass_env = args.passthrough;
  run.working_dir = args.working_dir;
  run.timeout = timeout;
  platform::ProcessResult result;
  if (args.broker) {
    EgressBrokerOptions broker{args.broker_strict,
                               parse_string_slice_flag(args.broker_passthrough, {}),
                               std::move(template_names)};
    ValueGateMode mode = value_gate_mode(opened.config, vault);
    result = TRY(start_egress_broker(
        vault, std::make_shared<store::VaultStore>(std::move(opened.store)),
        std::make_shared<crypto::IdentityList>(std::move(opened.identities)), mode, broker, run));
  } else {
    TRY(platform::start_process_signal_listener());
    result = TRY(platform::run_child_with_env(run));
  }
  if (result.timed_out) {
    return unexpected("command timed out after " +
                      format_go_duration(static_cast<GoDurationNanos>(timeout->count())));
  }
  if (result.exit_code != 0) {
    return unexpected("command exited with code " + std::to_string(result.exit_code));
  }
  return {};
}

}  // namespace

Result<std::vector<RunBinding>, std::string> collect_run_bindings(
    std::span<const std::string> env, std::span<const std::string> env_files) {
  std::vector<RunBinding> bindings;
  std::set<std::string, std::less<>> defined;
  for (const std::string& value : env) {
    std::size_t eq = value.find('=');
    if (eq == std::string::npos) {
      return unexpected("invalid --env format: " + value + binding_format_hint());
    }
    bindings.push_back({value.substr(0, eq), value.substr(eq + 1)});
    defined.insert(value.substr(0, eq));
  }
  for (const std::string& path : env_files) {
    std::map<std::string, std::string> file = TRY(read_env_file(path));
    for (auto& [name, ref] : file) {
      if (defined.contains(name)) {
        return unexpected("duplicate env var " + name +
                          ": defined in both --env and --env-file (or in multiple --env-file)");
      }
      defined.insert(name);
      bindings.push_back({name, std::move(ref)});
    }
  }
  return bindings;
}

Result<std::optional<std::chrono::nanoseconds>, std::string> parse_ttl_duration(
    std::string_view text) {
  auto nanos = parse_go_duration(text);
  if (!nanos) return unexpected("invalid ttl " + std::string(text));
  if (*nanos <= 0) return std::optional<std::chrono::nanoseconds>();
  return std::optional<std::chrono::nanoseconds>(std::chrono::nanoseconds(*nanos));
}

Result<SecretString, std::string> resolve_secret_ref_field(std::string_view ref,
                                                           std::string_view path,
                                                           std::optional<std::string_view> field,
                                                           const store::Entry& entry) {
  if (field) {
    const json::JsonValue* value = entry.data.find(*field);
    if (value == nullptr) {
      return unexpected("field not found in secret ref " + std::string(path) + "." +
                        std::string(*field));
    }
    return gotemplate::format_go_template_value(*value);
  }
  if (entry.data.size() == 1)
    return gotemplate::format_go_template_value(entry.data.begin()->second);
  std::vector<std::string> names;
  for (const auto& [name, value] : entry.data) names.push_back(name);
  return unexpected(mcp::describe_fieldless_secret_ref(ref, names));
}

Result<std::map<std::string, SecretString>, std::string> resolve_run_secret_refs(
    std::span<const RunBinding> bindings, const RunEntries& entries,
    store::SharedReadBudget& budget) {
  std::map<std::string, SecretString> values;
  for (const RunBinding& binding : bindings) {
    std::optional<SecretString> value;
    if (auto split = split_ref(binding.ref)) {
      auto found = entries.find(split->first);
      if (found != entries.end() && found->second && found->second->data.contains(split->second)) {
        value =
            TRY(resolve_secret_ref_field(binding.ref, split->first, split->second, *found->second));
      }
    }
    if (!value) {
      auto found = entries.find(binding.ref);
      if (found == entries.end()) return unexpected("secret ref not found: " + binding.ref);
      if (!found->second) {
        const store::StoreError& why = found->second.error();
        if (why.kind == store::StoreErrorKind::kEntryNotFound) {
          return unexpected("secret ref not found: " + binding.ref);
        }
        return unexpected("cannot resolve secret ref " + binding.ref + ": " + why.display());
      }
      value = TRY(resolve_secret_ref_field(binding.ref, binding.ref, std::nullopt, *found->second));
    }
    if (!budget.reserve_total(value->size())) {
      return unexpected(store::StoreError::resource_limit().display());
    }
    values.insert_or_assign(binding.name, std::move(*value));
  }
  return values;
}

std::uint8_t run_run_command(const VaultSelection& selection, const tree::Run& args) {
  return finish_locked_aware(run_body(selection, args));
}

}  // namespace quillbox::cli
