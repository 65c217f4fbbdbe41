// The configuration reader on arbitrary bytes: no crash, no runaway work, and a configuration
// it accepts keeps the reader's promises.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_read.hpp"

using namespace quillbox::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> warnings;
  std::atomic<bool> once{false};
  auto config = parse_config_yaml(text, warnings, once);
  if (!config) return 0;
  // Blank and null documents give the defaults as they are, without "useTouchID".
  bool touch = config->auth_method == AuthMethod::kTouchId;
  if (config->use_touch_id && *config->use_touch_id != touch) std::abort();
  if (config->default_agent.empty() || !config->agents.contains(config->default_agent)) {
    std::abort();
  }
  if (config->mcp && config->mcp->bind.empty()) std::abort();
  return 0;
}
