#include "cli/server/biometric_override.hpp"

#include <atomic>

namespace quillbox::cli {
namespace {

class UnavailableBiometric final : public mcp::BiometricAuthenticator {
 public:
  bool is_available() override { return false; }
  Result<void, mcp::BiometricFailure> authenticate(std::string_view,
                                                   std::chrono::seconds) override {
    return unexpected(mcp::BiometricFailure{true});
  }
};

class NoTouchIdItems final : public mcp::TouchIdUnlockItems {
 public:
  Result<void, std::string> clear_item(std::string_view) override { return {}; }
};

// Filled once and never released: runtimes on any thread may hold the pair until the process
// ends.
std::atomic<const BiometricBackends*> g_override{nullptr};

}  // namespace

BiometricBackends new_unavailable_biometric_backends() {
  return {std::make_shared<NoTouchIdItems>(), std::make_shared<UnavailableBiometric>()};
}

void install_biometric_override(BiometricBackends backends) {
  auto* filled = new BiometricBackends(std::move(backends));
  const BiometricBackends* empty = nullptr;
  if (!g_override.compare_exchange_strong(empty, filled, std::memory_order_acq_rel)) delete filled;
}

const BiometricBackends* biometric_override() { return g_override.load(std::memory_order_acquire); }

}  // namespace quillbox::cli
