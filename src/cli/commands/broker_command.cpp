#include "cli/commands/broker_command.hpp"

#include <csignal>
#include <cstdio>

#include "cli/commands/session.hpp"
#include "cli/frame/value_gate.hpp"
#include "cli/help/cobra_usage.hpp"
#include "mcp/broker/broker_session.hpp"
#include "mcp/broker/release_gate.hpp"
#include "platform/signal_listener.hpp"
#include "store/entries/entry_read.hpp"
#include "store/vault/read_budget.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::cli {
namespace {

// The stored bytes of the broker's credentials, read through the open store.
class StoreCredentials final : public mcp::BrokerCredentialStore {
 public:
  StoreCredentials(std::shared_ptr<store::VaultStore> store,
                   std::shared_ptr<crypto::IdentityList> identity)
      : store_(std::move(store)), identity_(std::move(identity)) {}
  Result<std::string, std::string> read_entry_ciphertext(std::string_view path) override {
    auto bytes = store::read_entry_ciphertext(*store_, path, *identity_);
    if (!bytes || !*bytes) return unexpected(std::string("cannot read entry"));
    return std::string(as_text((*bytes)->span()));
  }

 private:
  std::shared_ptr<store::VaultStore> store_;
  std::shared_ptr<crypto::IdentityList> identity_;
};

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : std::string(separator)) + item;
  return out;
}

// What the user approves: the credential entries of the chosen templates, bound to their stored
// bytes, with the session's settings as bound documents.
Result<std::vector<store::ApprovedEntry>, CommandError> approve_broker_credentials(
    const std::string& vault, const store::VaultStore& store, const crypto::IdentityList& identity,
    const ValueGateMode& mode, const std::optional<std::vector<std::string>>& names,
    const std::vector<std::string>& passthrough, bool strict) {
  std::vector<std::string> templates = TRY(mcp::prepare_broker_templates(vault, names));
  std::vector<std::string> entries = TRY(mcp::collect_broker_credential_entries(vault, names));
  std::vector<std::string> existing;
  for (const std::string& entry : entries) {
    auto bytes = store::read_entry_ciphertext(store, entry, identity);
    if (bytes && *bytes) existing.push_back(entry);
  }
  ValueAccessRequest request;
  request.operation = AccessOperation::kBroker;
  request.selector =
      existing.empty() ? SubjectSelector(NoEntries{}) : SubjectSelector(ListedEntries{existing});
  auto document = [&](std::string name, std::string text) {
    request.documents.push_back({std::move(name), Bytes(text.begin(), text.end())});
  };
  document("templates", joined(templates, ","));
  document("passthrough", joined(passthrough, ","));
  document("mode", strict ? "strict" : "permissive");
  if (existing.empty()) document("credentials", "none");
  request.detail = "run the egress broker with these credentials for 15 minutes";
  request.lines = {"Templates: " + joined(templates, ","),
                   "Passthrough: " + joined(passthrough, ",")};
  if (existing.empty())
    request.lines.push_back("No credential entry exists yet: nothing is injected");
  GateOptions options;
  options.mode = mode;
  CommandValueGate gate = open_value_gate(vault, store, identity, options);
  auto approval = approve_entry_reads(gate, request);
  if (!approval) return unexpected(report_gate_refusal(vault, approval.error()));
  return approved_entries(*approval);
}

// The session of the broker command and of `run --broker`: its credentials approved once, the
// release gate that holds every injection to that approval, and the broker on `address`.
Result<mcp::BrokerSession, CommandError> prepare_command_broker(
    const std::string& vault, std::shared_ptr<store::VaultStore> store,
    std::shared_ptr<crypto::IdentityList> identity, const ValueGateMode& mode,
    const std::optional<std::vector<std::string>>& names,
    const std::vector<std::string>& passthrough, bool strict, std::string address) {
  std::vector<store::ApprovedEntry> approved =
      TRY(approve_broker_credentials(vault, *store, *identity, mode, names, passthrough, strict));
  mcp::MonotonicInstant expiry = mcp::monotonic_now();
  expiry.seconds += mcp::kBrokerApprovalSeconds;
  auto reader =
      [store, identity,
       approved](std::string_view path) -> Result<json::JsonObject, mcp::CredentialRead::Failure> {
    store::SharedReadBudget budget;
    store::EntrySelector selector{store::EntrySelector::Kind::kByName, std::string(path)};
    auto read = store::read_entry_from_approved_set(*store, approved, selector, *identity, budget);
    if (!read) {
      return unexpected(read.error().kind == store::StoreErrorKind::kEntryChanged
                            ? mcp::CredentialRead::Failure::kChanged
                            : mcp::CredentialRead::Failure::kOther);
    }
    json::JsonObject fields;
    for (const auto& [name, value] : read->entry.data) fields.set(name, value);
    return fields;
  };
  auto gate = std::make_shared<mcp::BrokerReleaseGate>(
      approved, expiry, reader, mcp::make_broker_audit_writer(vault, [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
      }));

  mcp::BrokerSessionOptions options;
  options.address = std::move(address);
  options.broker.strict = strict;
  options.broker.passthrough = passthrough;
  options.broker.template_names = names;
  options.broker.release_audit = gate;
  options.broker.store = std::make_shared<StoreCredentials>(store, identity);
  return TRY(mcp::prepare_broker_session(vault, std::move(options)));
}

}  // namespace

Result<platform::ProcessResult, CommandError> start_egress_broker(
    const std::string& vault, std::shared_ptr<store::VaultStore> store,
    std::shared_ptr<crypto::IdentityList> identity, const ValueGateMode& mode,
    const EgressBrokerOptions& broker, const platform::RunValues& run) {
  auto prepared = prepare_command_broker(vault, std::move(store), std::move(identity), mode,
                                         broker.template_names, broker.passthrough, broker.strict,
                                         "127.0.0.1:0");
  if (!prepared) {
    if (prepared.error().reported) return unexpected(std::move(prepared.error()));
    return unexpected("start broker: " + prepared.error().message);
  }
  mcp::BrokerSession& session = *prepared;
  // A terminating signal ends the child and the process; the listener takes the CA with it.
  platform::SignalListenerOptions signals;
  signals.removable_path = session.ca_dir;
  if (auto listening = platform::start_process_signal_listener(std::move(signals)); !listening) {
    return unexpected("start broker: " + listening.error());
  }
  mcp::RunningBroker service = TRY(mcp::RunningBroker::start(session));
  std::map<std::string, SecretString> variables;
  for (const auto& [name, value] : session.environment)
    variables.emplace(name, SecretString(std::string_view(value)));
  auto child = platform::run_child_with_env(run, variables);
  auto served = service.stop();
  Result<platform::ProcessResult, std::string> outcome = std::move(child);
  if (service.ended_abnormally() || (outcome && !served)) outcome = unexpected(served.error());
  if (!session.remove_ca_dir() && outcome) {
    return unexpected(std::string("remove broker public CA directory"));
  }
  return TRY(std::move(outcome));
}

CommandResult run_broker_command(const tree::Broker& args, const VaultSelection& selection) {
  auto names = TRY(mcp::parse_broker_template_names("--templates", args.templates));
  CommandVault opened = TRY(open_command_vault(selection));
  const std::string vault = opened.dir;
  const ValueGateMode mode = value_gate_mode(opened.config, vault);
  auto identity = std::make_shared<crypto::IdentityList>(std::move(opened.identities));
  auto store = std::make_shared<store::VaultStore>(std::move(opened.store));
  std::vector<std::string> passthrough = parse_string_slice_flag(args.passthrough, {});
  mcp::BrokerSession session = TRY(prepare_command_broker(vault, store, identity, mode, names,
                                                          passthrough, args.strict, args.addr));

  auto stop = std::make_shared<std::atomic<bool>>(false);
  platform::SignalListenerOptions signals;
  signals.removable_path = session.ca_dir;
  signals.on_interrupt = [state = session.state, stop](int) {
    mcp::trigger_http_shutdown(*state->shutdown);
    stop->store(true);
  };
  if (!platform::start_process_signal_listener(std::move(signals))) {
    return unexpected(std::string("register broker stop handler"));
  }

  const auto& env = session.environment;
  std::string block = "Orvanel Vault egress broker listening on " + env.at("HTTPS_PROXY") +
                      "\nCA certificate written to " + env.at("SSL_CERT_FILE") +
                      "\nExport the following in the agent's environment:\n";
  for (std::string_view name : {"HTTPS_PROXY", "HTTP_PROXY", "SSL_CERT_FILE", "NODE_EXTRA_CA_CERTS",
                                "REQUESTS_CA_BUNDLE", "NO_PROXY"}) {
    block += "  " + std::string(name) + "=" + env.at(std::string(name)) + "\n";
  }
  if (args.strict)
    block += "Strict mode: requests to hosts without a template are rejected with 403.\n";
  if (names) {
    block += "Template restriction: credentials are injected only for [" + joined(*names, " ") +
             "]; other template hosts are treated as hosts without a template.\n";
  }
  if (!passthrough.empty()) {
    block += "Passthrough hosts (no TLS interception): [" + joined(passthrough, " ") + "]\n";
  }
  if (std::fwrite(block.data(), 1, block.size(), stdout) != block.size() ||
      std::fflush(stdout) != 0) {
    return unexpected(std::string("flush broker startup"));
  }
  auto served = mcp::serve_broker_session(session, [stop] { return stop->load(); });
  bool removed = session.remove_ca_dir();
  if (!served) return unexpected(CommandError(std::move(served.error())));
  if (!removed) return unexpected(std::string("remove broker public CA directory"));
  return {};
}

}  // namespace quillbox::cli
