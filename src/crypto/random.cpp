#include "crypto/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace quillbox::crypto {
namespace {

class KernelRandom final : public RandomSource {
 public:
  Result<void, PrimitiveError> fill(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return unexpected(PrimitiveError::kRandomUnavailable);
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
};

}  // namespace

RandomSource& system_random() {
  static KernelRandom source;
  return source;
}

const char* primitive_error_text(PrimitiveError error) {
  switch (error) {
    case PrimitiveError::kRandomUnavailable:
      return "random source unavailable";
    case PrimitiveError::kInvalidInput:
      return "invalid input";
    case PrimitiveError::kAuthentication:
      return "authentication failed";
    case PrimitiveError::kZeroSharedSecret:
      return "all-zero shared secret";
    case PrimitiveError::kBackend:
      return "cryptographic backend failure";
  }
  return "cryptographic backend failure";
}

}  // namespace quillbox::crypto
