// Fixed inputs shared by the gate tests (header only; the core tests include it): the ones
// behind tests/fixtures/gate/vectors.json, and an item source over an in-memory vault.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "core/gate/manifest.hpp"
#include "core/gate/oauth_pending.hpp"

namespace quillbox::test {

inline Bytes bytes_of(std::string_view text) {
  auto view = as_bytes(text);
  return Bytes(view.begin(), view.end());
}

// 00 01 .. 1f.
inline Bytes fixture_key() {
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

inline core::ManifestStatement fixture_manifest() {
  core::ManifestStatement m;
  m.operation = core::AccessOperation::kRevealEntry;
  m.targets = {{"work/b", core::entry_short_digest(as_bytes("B-bytes"))}, {"work/a", std::nullopt}};
  m.subjects = {{core::SubjectKind::kConfig, "config.yaml", crypto::sha256(as_bytes("cfg"))}};
  m.statements = {{"note", crypto::sha256(as_bytes("fact"))}};
  return m;
}

inline core::OAuthRequest fixture_request() {
  return core::OAuthRequest{"client-1",
                            "http://127.0.0.1:8080/callback",
                            {"vault:read", "vault:write"},
                            "claude",
                            "st-1",
                            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"};
}

// 32 times "ab".
inline std::string fixture_flow_id() {
  std::string id;
  for (int i = 0; i < 32; ++i) id += "ab";
  return id;
}
inline constexpr std::uint64_t kFixtureCreated = 1767225600;
inline constexpr std::uint64_t kFixtureExpires = 1767226200;

// A vault in memory: entries by name, attached items by name.
class MemoryItemSource final : public core::ApprovalItemSource {
 public:
  std::map<std::string, Bytes, std::less<>> entries;
  std::map<std::string, Bytes, std::less<>> items;
  int reads = 0;

  std::optional<Bytes> entry_bytes(std::string_view name) override {
    ++reads;
    auto it = entries.find(name);
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  std::optional<Bytes> item_bytes(std::string_view name) override {
    ++reads;
    auto it = items.find(name);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> entry_names() override {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : entries) names.push_back(name);
    return names;
  }
};

}  // namespace quillbox::test
