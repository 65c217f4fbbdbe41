// The share tools: an agent asks to share one entry (or one field) with another agent, a person
// approves or rejects, the source agent revokes, and agents list the grants they take part in.
// The grants live in "mcp-shares.json"; every change runs under the runtime's share lock and
// then the vault lock, and the person is asked without holding either.
#include "base/go_duration.hpp"
#include "base/go_quote.hpp"
#include "base/hex.hpp"
#include "crypto/mac.hpp"
#include "json/go_json.hpp"
#include "json/writer.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "mcp/tools/entry_tools.hpp"
#include "mcp/tools/shaping.hpp"
#include "mcp/tools/vault_tools.hpp"
#include "store/registries/grant_signing.hpp"
#include "store/registries/share_grants.hpp"
#include "store/store_clock.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::mcp {
namespace {

std::string json_literal(std::string_view text) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.string(text);
  return w.buffer();
}

std::string share_file(const StoreRuntime& runtime) {
  return runtime.config().adapter->vault_dir() + "/" + std::string(store::kShareStoreName);
}

// The grant operations' refusals carry their message as the error's text.
std::string share_error_text(const store::StoreError& error) {
  if (error.kind == store::StoreErrorKind::kInvalidConfig ||
      error.kind == store::StoreErrorKind::kMessage) {
    return error.text;
  }
  return error.display();
}

// Runs one grant change with the vault lock held on the vault directory.
template <typename Step>
auto with_share_vault(const StoreRuntime& runtime, Step&& step)
    -> Result<store::ShareGrant, std::string> {
  const std::string root = runtime.config().adapter->vault_dir();
  auto dir = store::open_vault_root_fd(root);
  if (!dir) return unexpected(dir.error().display());
  auto lock = store::acquire_vault_lock(dir->get(), root, true);
  if (!lock) return unexpected(lock.error().display());
  store::ShareVault vault{*lock, root, dir->get()};
  auto changed = step(vault);
  (void)store::release_vault_lock(std::move(*lock));
  if (!changed) return unexpected(share_error_text(changed.error()));
  return std::move(*changed);
}

Result<store::ShareStore, std::string> load_shares(const StoreRuntime& runtime) {
  auto loaded = store::load_share_store(share_file(runtime));
  if (!loaded) return unexpected(loaded.error().display());
  return std::move(*loaded);
}

Result<std::string, std::string> now_text(const StoreRuntime& runtime) {
  return store::format_utc_rfc3339(runtime.now());
}

std::optional<std::string> optional_string(const json::JsonValue& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  const json::JsonValue* v = arguments.as_object().find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// Whether a grant carries the signature the runtime's key makes; without a key nothing can be
// checked and every grant passes.
bool signature_valid(const StoreRuntime& runtime, const store::ShareGrant& grant) {
  const auto& key = runtime.config().grant_signing_key;
  if (!key || key->empty()) return true;
  if (grant.nonce.empty()) return false;
  crypto::Sha256Digest tag = crypto::hmac_sha256(
      key->span(), as_bytes(store::build_grant_signing_payload(grant, grant.nonce)));
  std::string expected = grant.nonce + ":" + hex_encode(tag);
  return crypto::constant_time_equal(as_bytes(expected), as_bytes(grant.id));
}

}  // namespace

ToolCallOutcome handle_request_share(StoreRuntime& runtime, const json::JsonValue& arguments) {
  constexpr std::string_view kAction = "share_request";
  auto to_agent = read_string_argument(arguments, "to_agent");
  if (!to_agent) {
    runtime.audit_record(kAction, "<invalid>", false);
    return std::move(to_agent.error());
  }
  auto path = read_string_argument(arguments, "secret_path");
  if (!path) {
    runtime.audit_record(kAction, "<invalid>", false);
    return std::move(path.error());
  }
  if (!path_in_allowed_scope(runtime.config().facts.allowed_paths, *path)) {
    runtime.audit_record(kAction, *path, false);
    return call_failure("access denied: path " + quote_debug_string(*path) +
                        " outside allowed scope");
  }
  std::string field = optional_string(arguments, "secret_field").value_or("");
  std::int64_t ttl = 0;
  if (auto text = optional_string(arguments, "ttl"); text && !text->empty()) {
    auto parsed = parse_go_duration(*text);
    if (!parsed) {
      return ToolResult::error("invalid ttl " + quote_debug_string(*text) + ": " + parsed.error());
    }
    if (*parsed < 0) return ToolResult::error("ttl must be a positive duration");
    ttl = *parsed;
  }
  auto now = now_text(runtime);
  if (!now) return call_failure("format share clock: " + now.error());
  std::lock_guard lock(runtime.share_mutex);
  store::NewShareGrant request{
      runtime.config().facts.agent_name, *to_agent, *path, field, ttl, *now};
  const SecretBytes* key =
      runtime.config().grant_signing_key ? &*runtime.config().grant_signing_key : nullptr;
  auto created = with_share_vault(runtime, [&](const store::ShareVault& vault) {
    store::ShareStore snapshot;
    return store::create_share_grant(snapshot, vault, request, key, std::nullopt,
                                     *runtime.config().random);
  });
  if (!created) return call_failure("failed to create share grant: " + created.error());
  runtime.audit_record(kAction, *path, true);
  json::JsonObject answer;
  answer.append_unchecked("from_agent", created->from_agent);
  answer.append_unchecked("grant_id", created->id);
  answer.append_unchecked("secret_path", created->secret_path);
  answer.append_unchecked("status", created->status);
  answer.append_unchecked("to_agent", created->to_agent);
  return ToolResult::success(json::to_go_json_string(json::JsonValue(std::move(answer))));
}

ToolCallOutcome handle_approve_share(StoreRuntime& runtime, const json::JsonValue& arguments,
                                     const ApprovedReadSet* approved) {
  constexpr std::string_view kAction = "share_approve";
  auto id = read_string_argument(arguments, "grant_id");
  if (!id) {
    runtime.audit_record(kAction, "<invalid>", false);
    return std::move(id.error());
  }
  std::optional<store::ShareGrant> grant;
  {
    std::lock_guard lock(runtime.share_mutex);
    auto shares = load_shares(runtime);
    if (!shares) return call_failure(std::move(shares.error()));
    for (const store::ShareGrant& g : shares->grants) {
      if (g.id == *id) {
        grant = g;
        break;
      }
    }
  }
  if (!grant) {
    runtime.audit_record(kAction, *id, false);
    return ToolResult::error("share grant " + json_literal(*id) + " not found");
  }
  if (grant->status != store::kGrantPending) {
    return ToolResult::error("share grant " + json_literal(*id) +
                             " is not pending (status: " + grant->status + ")");
  }
  const std::string& caller = runtime.config().facts.agent_name;
  if (grant->from_agent == caller) {
    runtime.audit_record("share_approve_denied", grant->secret_path, false);
    return ToolResult::error("the requesting agent cannot approve its own share request");
  }
  if (!signature_valid(runtime, *grant)) {
    runtime.audit_record("share_approve_denied", grant->secret_path, false);
    return ToolResult::error("share grant " + json_literal(*id) + " has an invalid signature");
  }
  auto required = require_approved_call(approved, "approve_share");
  if (!required) return std::move(required.error());
  if (!approved_by_person(approved)) {
    platform::ApprovalDialog* dialog = runtime.config().approval_dialog.get();
    if (!dialog || !dialog->terminal_is_available()) {
      runtime.audit_record(kAction, grant->secret_path, false);
      return ToolResult::error("cannot approve share: no TTY available for human confirmation");
    }
    std::string message = "Share " + id->substr(0, 8) + ": " + grant->from_agent + " \u2192 " +
                          grant->to_agent + ", path: " + grant->secret_path +
                          "\nAgent requesting approval: " + caller;
    if (!grant->secret_field.empty()) message += ", field: " + grant->secret_field;
    if (grant->ttl >= 1) message += ", ttl: " + format_go_duration(grant->ttl);
    platform::ApprovalPromptRequest request;
    request.operation = "approve_share";
    request.details = std::move(message);
    request.timeout = std::chrono::seconds(60);
    auto answer = dialog->ask(request);
    if (!answer) {
      runtime.audit_record(kAction, grant->secret_path, false);
      return ToolResult::error("approval failed: " + answer.error().text());
    }
    if (!answer->approved) {
      std::lock_guard lock(runtime.share_mutex);
      auto rejected = with_share_vault(runtime, [&](const store::ShareVault& vault) {
        store::ShareStore snapshot;
        snapshot.grants.push_back(*grant);
        return store::reject_share_grant(snapshot, vault, *id);
      });
      if (!rejected) return call_failure("failed to reject share grant: " + rejected.error());
      runtime.audit_record("share_reject", grant->secret_path, true);
      return ToolResult::success("Share grant " + *id + " rejected");
    }
  }
  auto now = now_text(runtime);
  if (!now) return call_failure("format approval clock: " + now.error());
  std::lock_guard lock(runtime.share_mutex);
  std::string approver = caller.empty() ? "human" : caller;
  auto done = with_share_vault(runtime, [&](const store::ShareVault& vault) {
    store::ShareStore snapshot;
    snapshot.grants.push_back(*grant);
    return store::approve_share_grant(snapshot, vault, *id, caller, approver, *now);
  });
  if (!done) return call_failure("failed to approve share grant: " + done.error());
  runtime.audit_record(kAction, grant->secret_path, true);
  return ToolResult::success("Share grant " + *id + " approved");
}

ToolCallOutcome handle_revoke_share(StoreRuntime& runtime, const json::JsonValue& arguments) {
  constexpr std::string_view kAction = "share_revoke";
  auto id = read_string_argument(arguments, "grant_id");
  if (!id) {
    runtime.audit_record(kAction, "<invalid>", false);
    return std::move(id.error());
  }
  auto now = now_text(runtime);
  if (!now) return call_failure("format revoke clock: " + now.error());
  std::lock_guard lock(runtime.share_mutex);
  std::optional<store::ShareRevokeError> failure;
  std::optional<store::ShareGrant> revoked;
  {
    const std::string root = runtime.config().adapter->vault_dir();
    auto dir = store::open_vault_root_fd(root);
    if (!dir) {
      failure = store::revoke_share_grant_without_vault(*id, *now);
    } else if (auto vault_lock = store::acquire_vault_lock(dir->get(), root, true); !vault_lock) {
      failure = vault_lock.error();
    } else {
      store::ShareVault vault{*vault_lock, root, dir->get()};
      store::ShareStore snapshot;
      auto done = store::revoke_share_grant(snapshot, vault, *id, *now,
                                            std::string_view(runtime.config().facts.agent_name));
      (void)store::release_vault_lock(std::move(*vault_lock));
      if (done) {
        revoked = std::move(*done);
      } else {
        failure = std::move(done.error());
      }
    }
  }
  if (revoked) {
    runtime.audit_record(kAction, revoked->secret_path, true);
    return ToolResult::success("Share grant " + *id + " revoked");
  }
  const store::StoreError& error = failure->error;
  switch (failure->refusal) {
    case store::ShareRevokeRefusal::kNotSourceAgent:
      return ToolResult::error(error.text);
    case store::ShareRevokeRefusal::kNotFound:
      runtime.audit_record(kAction, *id, false);
      return ToolResult::error("share grant " + json_literal(*id) + " not found");
    case store::ShareRevokeRefusal::kOther:
      break;
  }
  if (error.kind == store::StoreErrorKind::kInvalidConfig ||
      error.kind == store::StoreErrorKind::kMessage) {
    return ToolResult::error("failed to revoke share grant: " + error.text);
  }
  return ToolResult::error("failed to revoke share grant: " + error.display());
}

ToolCallOutcome handle_list_shares(StoreRuntime& runtime, const json::JsonValue& arguments) {
  std::lock_guard lock(runtime.share_mutex);
  auto shares = load_shares(runtime);
  if (!shares) return call_failure(std::move(shares.error()));
  store::ShareGrantFilter filter;
  filter.status = optional_string(arguments, "status");
  filter.from_agent = optional_string(arguments, "from_agent").value_or("");
  filter.to_agent = optional_string(arguments, "to_agent").value_or("");
  filter.secret_path = optional_string(arguments, "secret_path").value_or("");
  std::vector<store::ShareGrant> grants =
      store::list_share_grants_for_tool(*shares, runtime.config().facts.agent_name, &filter);
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_array();
  for (const store::ShareGrant& g : grants) {
    w.begin_object();
    auto member = [&](std::string_view key, std::string_view value) {
      w.key(key);
      w.string(value);
    };
    member("id", g.id);
    member("from_agent", g.from_agent);
    member("to_agent", g.to_agent);
    member("secret_path", g.secret_path);
    if (!g.secret_field.empty()) member("secret_field", g.secret_field);
    if (!g.nonce.empty()) member("nonce", g.nonce);
    member("status", g.status);
    member("created_at", g.created_at);
    if (g.expires_at) member("expires_at", *g.expires_at);
    if (g.approved_at) member("approved_at", *g.approved_at);
    if (g.revoked_at) member("revoked_at", *g.revoked_at);
    if (!g.approved_by.empty()) member("approved_by", g.approved_by);
    if (g.ttl != 0) {
      w.key("ttl");
      w.value(json::JsonValue(json::JsonNumber::from_int(g.ttl)));
    }
    w.end_object();
  }
  w.end_array();
  return ToolResult::success(w.buffer());
}

}  // namespace quillbox::mcp
