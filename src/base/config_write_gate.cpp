#include "base/config_write_gate.hpp"

#include <atomic>

namespace quillbox {
namespace {

std::atomic<ConfigWriteGate*> installed_gate{nullptr};

}  // namespace

void install_config_write_gate(ConfigWriteGate& gate) {
  ConfigWriteGate* expected = nullptr;
  installed_gate.compare_exchange_strong(expected, &gate, std::memory_order_acq_rel);
}

Result<void, std::string> gate_config_write(std::string_view path) {
  ConfigWriteGate* gate = installed_gate.load(std::memory_order_acquire);
  if (gate == nullptr) return {};
  return gate->before_config_write(path);
}

}  // namespace quillbox
