// Revealing a configuration secret: the value behind a reference "quillbox://<path>#<field>" in
// config.yaml, read from the vault through what the value gate approved (`config get --reveal`).
// Nothing here prompts or writes; the caller obtains the vault without a prompt, builds and
// approves the value-access request (one target: "config.yaml" and the key) and prints the result.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "store/entries/entry_read.hpp"

namespace quillbox::store {

class UnlockedVault;

inline constexpr std::string_view kConfigVaultLockedText =
    "vault locked: run 'quillbox unlock' first";

struct ConfigReferenceResolution {
  enum class Kind : std::uint8_t {
    kValue,       // value holds the field's text
    kLocked,      // message is kConfigVaultLockedText
    kUnresolved,  // message is "config_reference_unresolved: {detail}"
  };
  Kind kind = Kind::kUnresolved;
  SecretString value;
  std::string message;
};

// Parses the reference, then reads its entry held to the approved set and takes the field: a
// string as it is, any other value as compact JSON. vault is the opened vault, nullptr when no
// identity comes without a prompt, or the text of the failure to open it. An empty or missing
// field is unresolved ("{path} has no field {field}").
ConfigReferenceResolution resolve_config_secret_reference(
    std::string_view reference, const Result<UnlockedVault*, std::string>& vault,
    std::span<const ApprovedEntry> approved);

}  // namespace quillbox::store
