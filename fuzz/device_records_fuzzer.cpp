// The readers of what another device or the git origin hands over: the pairing file, the join
// response, the git invitation, the device registry and the approval-device sessions. The first
// byte picks the reader. No crash, a refusal always has a text, and what reads writes back to
// the same record.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sync/devices/device_registry.hpp"
#include "sync/devices/device_sessions.hpp"
#include "sync/devices/pairing_file.hpp"

using namespace quillbox;
using namespace quillbox::sync;

namespace {

void check_pairing_file(std::string_view text) {
  auto file = read_pairing_file(text);
  if (!file) {
    if (file.error().display().empty()) std::abort();
    return;
  }
  auto encoded = encode_pairing_file(*file);
  if (!encoded) return;  // a time Go cannot marshal
  auto again = read_pairing_file(encoded->view());
  if (!again || again->token.view() != file->token.view() ||
      again->public_key != file->public_key || again->created_at != file->created_at) {
    std::abort();
  }
}

void check_join_response(std::string_view text) {
  auto response = read_join_response(text);
  if (!response) {
    if (response.error().display().empty()) std::abort();
    return;
  }
  auto encoded = encode_join_response(*response);
  if (!encoded) return;
  auto again = read_join_response(encoded->view());
  if (!again || again->token.view() != response->token.view() || again->name != response->name ||
      again->public_key != response->public_key || again->created_at != response->created_at) {
    std::abort();
  }
}

void check_registry(std::string_view text) {
  auto devices = parse_device_registry(text);
  if (!devices) {
    if (devices.error().display().empty()) std::abort();
    return;
  }
  auto rendered = render_device_registry(*devices);
  if (!rendered) return;
  auto again = parse_device_registry(*rendered);
  if (!again || *again != *devices) std::abort();
}

void check_sessions(std::string_view text) {
  auto sessions = parse_device_session_map(text);
  if (!sessions) {
    if (sessions.error().display().empty()) std::abort();
    return;
  }
  auto again = parse_device_sessions_json(write_device_sessions_json(*sessions));
  if (!again || *again != *sessions) std::abort();
  (void)render_device_session_file(*sessions);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      check_pairing_file(text);
      break;
    case 1:
      check_join_response(text);
      break;
    case 2:
      check_registry(text);
      break;
    case 3:
      check_sessions(text);
      break;
    default: {
      auto branch = parse_git_invitation(text);
      if (!branch && branch.error().empty()) std::abort();
      break;
    }
  }
  return 0;
}
