#include "base/idna.hpp"

#include <idn2.h>

#include "base/shared_library.hpp"
#include "base/utf8.hpp"

namespace quillbox {
namespace {

struct IdnApi {
  decltype(&idn2_to_ascii_8z) to_ascii = nullptr;
  decltype(&idn2_free) free = nullptr;
  decltype(&idn2_strerror) strerror = nullptr;
  std::string load_error;  // empty once every function is bound
};

IdnApi load_api() {
  IdnApi api;
  auto lib = SharedLibrary::open({"libidn2.so.0"});
  if (!lib) {
    api.load_error = lib.error();
  } else if (!lib->bind(api.to_ascii, "idn2_to_ascii_8z") || !lib->bind(api.free, "idn2_free") ||
             !lib->bind(api.strerror, "idn2_strerror")) {
    api.load_error = "libidn2 lacks idn2_to_ascii_8z";
  }
  return api;
}

const IdnApi& idn_api() {
  static const IdnApi api = load_api();
  return api;
}

}  // namespace

Result<std::string, std::string> domain_to_ascii(std::string_view domain) {
  if (!is_valid_utf8(domain)) return unexpected(std::string("domain name is not UTF-8"));
  if (domain.find('\0') != std::string_view::npos) {
    return unexpected(std::string("domain name contains a NUL byte"));
  }
  const IdnApi& api = idn_api();
  if (!api.load_error.empty()) return unexpected("cannot load libidn2: " + api.load_error);
  std::string input(domain);
  char* output = nullptr;
  int rc = api.to_ascii(input.c_str(), &output, IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) {
    const char* reason = api.strerror(rc);
    return unexpected(std::string(reason != nullptr ? reason : "invalid domain name"));
  }
  std::string ascii(output);
  api.free(output);
  return ascii;
}

}  // namespace quillbox
