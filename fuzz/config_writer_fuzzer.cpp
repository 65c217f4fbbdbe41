// Reads arbitrary text as config.yaml and, when the reader accepts it, writes it back: the
// written file must read again. The first writing may settle a few things (a blank file gains
// "useTouchID", keys the layout never writes fall back to their defaults); from then on reading
// and writing change nothing.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_read.hpp"
#include "core/config_writer.hpp"

using namespace quillbox::core;

namespace {

std::optional<Config> read(std::string_view text) {
  std::vector<std::string> warnings;
  std::atomic<bool> once{false};
  auto config = parse_config_yaml(text, warnings, once);
  if (!config) return std::nullopt;
  return *std::move(config);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<Config> first = read({reinterpret_cast<const char*>(data), size});
  if (!first) return 0;
  std::optional<Config> second = read(render_config_yaml(*first));
  if (!second) std::abort();
  const std::string written = render_config_yaml(*second);
  std::optional<Config> third = read(written);
  if (!third || *third != *second) std::abort();
  if (render_config_yaml(*third) != written) std::abort();
  return 0;
}
