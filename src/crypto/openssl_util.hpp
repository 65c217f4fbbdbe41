// Internal helpers for the OpenSSL wrappers: algorithms are fetched once per process, because
// an implicit fetch on every call costs more than small inputs take to process.
#pragma once

#include <openssl/evp.h>

#include "base/panic.hpp"

namespace quillbox::crypto::detail {

const EVP_MD* fetch_md(const char* name);
const EVP_CIPHER* fetch_cipher(const char* name);

// An OpenSSL call that can fail only on allocation or programming errors.
inline void check_openssl(int ok) {
  if (ok != 1) panic("openssl call failed");
}

}  // namespace quillbox::crypto::detail
