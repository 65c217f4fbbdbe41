// Builders of gate manifests for access grants, templates, "config.yaml" changes and pending
// OAuth flows. Every name that goes into a manifest (entry path, item name, target name, template
// name, configuration key) must be non-empty and free of the byte 0x00; a builder refuses
// anything else with invalid_manifest and never touches files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/bytes.hpp"
#include "base/gate_refusal.hpp"
#include "base/result.hpp"
#include "core/gate/manifest.hpp"
#include "core/gate/oauth_pending.hpp"

namespace quillbox::core {

// A name and the item's bytes.
struct NamedItem {
  std::string_view name;
  ByteView bytes;
};

// What an access grant is for; the index is part of nothing stored, the text is part of digests.
enum class GrantTargetKind : std::uint8_t {
  kRecipientKey = 0,
  kDeviceId = 1,
  kTokenId = 2,
  kAgentName = 3,
  kOauthClient = 4,
};
// "recipient_key", "device_id", "token_id", "agent_name", "oauth_client".
std::string_view grant_target_kind_name(GrantTargetKind kind);

struct GrantRequest {
  GrantTargetKind kind = GrantTargetKind::kRecipientKey;
  std::string_view target;
  std::span<const NamedItem> entries;
  std::optional<NamedItem> attached;
  std::span<const NamedItem> facts;
};

// Operation access_grant: the statement "target" (SHA-256 of "{kind}:{target}"), the facts after
// it, the attached item as a subject and the entries as present targets. Refused when the target
// name is bad or there are no entries, attached item or facts at all.
Result<ManifestStatement, GateRefusal> access_grant_manifest_subject(const GrantRequest& request);

// Operation template_render. A built-in template is bound as the statement "template:{name}"; a
// user template file as a subject named by its path. Refused for a bad name or empty bytes.
Result<ManifestStatement, GateRefusal> template_manifest_subject(
    std::string_view name_or_path, bool builtin, ByteView template_bytes,
    std::span<const NamedItem> entries);

// A change of one configuration key; at least one of the two values is given.
struct ConfigChange {
  std::string_view key;
  std::optional<ByteView> current;
  std::optional<ByteView> requested;
};

// The bytes whose SHA-256 the statement "change" holds: 0x01, the key length-prefixed, then each
// value as 0x01 and the value length-prefixed, or 0x00 when absent (lengths u64 big-endian).
Bytes encode_config_change(const ConfigChange& change);

// Adds the subject "config.yaml" and the statement "change" to the statement. Refused (the
// statement dropped) for a bad key, empty "config.yaml" bytes or a change without values.
Result<ManifestStatement, GateRefusal> config_manifest_subject(ManifestStatement statement,
                                                               ByteView config_yaml,
                                                               const ConfigChange& change);
// config_manifest_subject on an empty statement of operation auth_change. The agent server's
// change of authentication method uses the key "authMethod".
Result<ManifestStatement, GateRefusal> auth_change_manifest_subject(ByteView config_yaml,
                                                                    const ConfigChange& change);

// Operation oauth_grant: the subject "oauth-pending" (SHA-256 of the flow's envelope) and the
// statements "request", "flow.id" and "flow.expiry". Refused unless created_at < expires_at.
Result<ManifestStatement, GateRefusal> oauth_pending_manifest_subject(std::string_view flow_id,
                                                                      const OAuthRequest& request,
                                                                      std::uint64_t created_at,
                                                                      std::uint64_t expires_at);

}  // namespace quillbox::core
