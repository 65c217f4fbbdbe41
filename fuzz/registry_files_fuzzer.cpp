// The token registry and OAuth client file readers on arbitrary bytes: no crash, and whatever
// reads is written in a form that reads back to the same records and writes again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/secret.hpp"
#include "store/registries/oauth_clients.hpp"
#include "store/registries/token_registry.hpp"

using namespace quillbox;
using namespace quillbox::store;

namespace {

void token_registry(std::string_view text) {
  auto tokens = decode_token_registry(as_bytes(text));
  if (!tokens) {
    if (tokens.error().empty()) std::abort();
    return;
  }
  std::string first = encode_token_registry(*tokens);
  auto again = decode_token_registry(as_bytes(first));
  if (!again || again->size() != tokens->size()) std::abort();
  if (encode_token_registry(*again) != first) std::abort();
}

void oauth_clients(std::string_view text) {
  auto clients = decode_oauth_client_file(text);
  if (!clients) {
    if (clients.error().empty()) std::abort();
    return;
  }
  std::string first = encode_oauth_client_file(*clients);
  auto again = decode_oauth_client_file(first);
  if (!again || *again != *clients) std::abort();
  if (encode_oauth_client_file(*again) != first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  token_registry(text);
  oauth_clients(text);
  return 0;
}
