// What agents and browsers send the guards, on arbitrary bytes: form bodies and queries, the
// approval post, registration redirect URIs, trusted-proxy entries and forwarding headers, and
// the enrolment body. No crash; a form that parses holds only UTF-8; a URI that validates has a
// scheme, no blank and no fragment text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "mcp/guards/enroll.hpp"
#include "mcp/guards/oauth.hpp"
#include "mcp/guards/oauth_approval.hpp"
#include "mcp/guards/oauth_token.hpp"
#include "mcp/guards/ratelimit.hpp"

using namespace quillbox;
using namespace quillbox::mcp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto params = parse_form_query(text)) {
    for (const auto& [name, value] : *params) {
      if (!is_valid_utf8(name) || !is_valid_utf8(value.view())) std::abort();
    }
  }
  (void)read_approval_post(text);
  if (validate_redirect_uri(text)) {
    std::size_t hash = text.find('#');
    if (text.find(':') == std::string_view::npos || text.find(' ') != std::string_view::npos ||
        (hash != std::string_view::npos && hash + 1 != text.size())) {
      std::abort();
    }
  }
  if (auto proxy = parse_cidr(text)) {
    if (proxy->prefix && *proxy->prefix > (proxy->address.v6 ? 128 : 32)) std::abort();
  }
  static const std::vector<TrustedProxy> trusted{*parse_cidr("10.0.0.0/8"), *parse_cidr("::1")};
  std::size_t comma = text.find('\n');
  std::string_view peer = text.substr(0, comma);
  std::string_view forwarded = comma == std::string_view::npos ? "" : text.substr(comma + 1);
  (void)client_address_key(trusted, peer, forwarded, forwarded);

  static EnrollState state;
  static auto sessions = sync::load_device_sessions(std::nullopt).value();
  (void)handle_device_enroll(state, *sessions, "POST", "/api/v1/devices/enroll", text);
  return 0;
}
