// The platform services a vault tool runtime is handed besides the terminal dialogs, the
// clipboard, the typing service and the command executor (platform/): the biometric check some
// policies ask for and the Touch ID unlock item. Each is a small interface the server command
// fills and tests replace; an absent one means "not on this platform".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox::mcp {

inline constexpr std::string_view kBiometricUnavailable = "biometric authentication not available";

struct BiometricFailure {
  bool unavailable = false;  // the hook could not ask at all
};

class BiometricAuthenticator {
 public:
  virtual ~BiometricAuthenticator() = default;
  virtual bool is_available() = 0;
  virtual Result<void, BiometricFailure> authenticate(std::string_view reason,
                                                      std::chrono::seconds timeout) = 0;
};

// The unlock item Touch ID keeps for a vault; the tools only ever clear it.
class TouchIdUnlockItems {
 public:
  virtual ~TouchIdUnlockItems() = default;
  virtual Result<void, std::string> clear_item(std::string_view vault_id) = 0;
};

}  // namespace quillbox::mcp
