#include "base/file_write_gate.hpp"

#include <atomic>

namespace quillbox {
namespace {

std::atomic<FileWriteGate*> installed_gate{nullptr};

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void install_file_write_gate(FileWriteGate& gate) {
  FileWriteGate* expected = nullptr;
  installed_gate.compare_exchange_strong(expected, &gate, std::memory_order_acq_rel);
}

Result<void, IoError> gate_file_write(std::string_view path) {
  if (last_component(path) == ".lock") return {};
  FileWriteGate* gate = installed_gate.load(std::memory_order_acquire);
  if (gate == nullptr) return {};
  auto passed = gate->before_write(path);
  if (!passed) return unexpected(IoError::with_message(std::move(passed).error()));
  return {};
}

}  // namespace quillbox
