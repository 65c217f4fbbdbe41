#include "core/gate/manifest_subjects.hpp"

#include <string>

#include "base/secret.hpp"
#include "core/gate/gate_mac.hpp"

namespace quillbox::core {
namespace {

bool valid_name(std::string_view name) {
  return !name.empty() && name.find('\0') == std::string_view::npos;
}

void append_optional_value(Bytes& out, const std::optional<ByteView>& value) {
  if (!value) {
    out.push_back(0x00);
    return;
  }
  out.push_back(0x01);
  append_prefixed(out, *value);
}

Result<void, GateRefusal> add_entry_targets(ManifestStatement& statement,
                                            std::span<const NamedItem> entries) {
  for (const NamedItem& entry : entries) {
    if (!valid_name(entry.name)) return unexpected(GateRefusal::kInvalidManifest);
    statement.targets.push_back({std::string(entry.name), entry_short_digest(entry.bytes)});
  }
  return {};
}

}  // namespace

std::string_view grant_target_kind_name(GrantTargetKind kind) {
  switch (kind) {
    case GrantTargetKind::kRecipientKey:
      return "recipient_key";
    case GrantTargetKind::kDeviceId:
      return "device_id";
    case GrantTargetKind::kTokenId:
      return "token_id";
    case GrantTargetKind::kAgentName:
      return "agent_name";
    case GrantTargetKind::kOauthClient:
      return "oauth_client";
  }
  return "recipient_key";
}

Result<ManifestStatement, GateRefusal> access_grant_manifest_subject(const GrantRequest& request) {
  if (!valid_name(request.target) ||
      (request.entries.empty() && !request.attached && request.facts.empty())) {
    return unexpected(GateRefusal::kInvalidManifest);
  }
  ManifestStatement statement;
  statement.operation = AccessOperation::kAccessGrant;
  std::string target =
      std::string(grant_target_kind_name(request.kind)) + ":" + std::string(request.target);
  statement.statements.push_back({"target", crypto::sha256(as_bytes(target))});
  if (request.attached) {
    if (!valid_name(request.attached->name)) return unexpected(GateRefusal::kInvalidManifest);
    statement.subjects.push_back({SubjectKind::kEntry, std::string(request.attached->name),
                                  crypto::sha256(request.attached->bytes)});
  }
  for (const NamedItem& fact : request.facts) {
    if (!valid_name(fact.name)) return unexpected(GateRefusal::kInvalidManifest);
    statement.statements.push_back({std::string(fact.name), crypto::sha256(fact.bytes)});
  }
  TRY(add_entry_targets(statement, request.entries));
  return statement;
}

Result<ManifestStatement, GateRefusal> template_manifest_subject(
    std::string_view name_or_path, bool builtin, ByteView template_bytes,
    std::span<const NamedItem> entries) {
  if (!valid_name(name_or_path) || template_bytes.empty()) {
    return unexpected(GateRefusal::kInvalidManifest);
  }
  ManifestStatement statement;
  statement.operation = AccessOperation::kTemplateRender;
  if (builtin) {
    statement.statements.push_back(
        {"template:" + std::string(name_or_path), crypto::sha256(template_bytes)});
  } else {
    statement.subjects.push_back(
        {SubjectKind::kEntry, std::string(name_or_path), crypto::sha256(template_bytes)});
  }
  TRY(add_entry_targets(statement, entries));
  return statement;
}

Bytes encode_config_change(const ConfigChange& change) {
  Bytes out;
  out.push_back(0x01);
  append_prefixed(out, as_bytes(change.key));
  append_optional_value(out, change.current);
  append_optional_value(out, change.requested);
  return out;
}

Result<ManifestStatement, GateRefusal> config_manifest_subject(ManifestStatement statement,
                                                               ByteView config_yaml,
                                                               const ConfigChange& change) {
  if (!valid_name(change.key) || config_yaml.empty() || (!change.current && !change.requested)) {
    return unexpected(GateRefusal::kInvalidManifest);
  }
  statement.subjects.push_back({SubjectKind::kConfig, "config.yaml", crypto::sha256(config_yaml)});
  statement.statements.push_back({"change", crypto::sha256(encode_config_change(change))});
  return statement;
}

Result<ManifestStatement, GateRefusal> auth_change_manifest_subject(ByteView config_yaml,
                                                                    const ConfigChange& change) {
  ManifestStatement statement;
  statement.operation = AccessOperation::kAuthChange;
  return config_manifest_subject(std::move(statement), config_yaml, change);
}

Result<ManifestStatement, GateRefusal> oauth_pending_manifest_subject(std::string_view flow_id,
                                                                      const OAuthRequest& request,
                                                                      std::uint64_t created_at,
                                                                      std::uint64_t expires_at) {
  if (created_at >= expires_at) return unexpected(GateRefusal::kInvalidManifest);
  ManifestStatement statement;
  statement.operation = AccessOperation::kOauthGrant;
  statement.subjects.push_back(
      {SubjectKind::kOauth, "oauth-pending",
       crypto::sha256(encode_oauth_pending_envelope(request, flow_id, created_at, expires_at))});
  statement.statements.push_back({"request", crypto::sha256(encode_oauth_request(request))});
  statement.statements.push_back({"flow.id", crypto::sha256(as_bytes(flow_id))});
  statement.statements.push_back(
      {"flow.expiry", crypto::sha256(as_bytes(std::to_string(expires_at)))});
  return statement;
}

}  // namespace quillbox::core
