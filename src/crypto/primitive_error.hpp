// The failure of a cryptographic primitive. The age layer and its callers map these to their
// own error texts; a primitive never reports more than which of these happened.
#pragma once

namespace quillbox::crypto {

enum class PrimitiveError {
  kRandomUnavailable,  // the random source could not deliver bytes
  kInvalidInput,       // a key, nonce or parameter of the wrong size or out of range
  kAuthentication,     // an AEAD tag or MAC did not verify
  kZeroSharedSecret,   // X25519 with a low-order point
  kBackend,            // the library refused for another reason (allocation, internal)
};

const char* primitive_error_text(PrimitiveError error);

}  // namespace quillbox::crypto
