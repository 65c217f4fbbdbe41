// The narrow view of a vault's "config.yaml" that decides whether QUILLBOX_PASSPHRASE may
// unlock it: the "security" section's allow_env_passphrase and disable_env_passphrase, every
// other key skipped. Read on its own so that a configuration the full reader refuses still
// answers this question the way the earlier tool did.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox::cli {

struct EnvironmentPolicy {
  std::optional<bool> allow_env_passphrase;  // absent differs from false
  bool disable_env_passphrase = false;
};

struct UnlockPolicy {
  std::optional<EnvironmentPolicy> security;
};

// An empty document gives no section. Failures are the reader's texts, placed "at line {}
// column {}": "invalid type: {}, expected struct UnlockPolicy" (or struct EnvironmentPolicy, or
// a boolean), "duplicate field `{}`", and the YAML syntax errors.
Result<UnlockPolicy, std::string> parse_unlock_policy(std::string_view yaml);

}  // namespace quillbox::cli
