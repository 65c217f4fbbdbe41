#include "crypto/openssl_setup.hpp"

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

namespace quillbox::crypto {

void prepare_openssl() {
  static const bool prepared =
      OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  (void)prepared;
}

void load_system_openssl_config() {
  prepare_openssl();
  static const bool loaded = [] {
    // The flags of OpenSSL's own automatic load; what it leaves on the error queue would
    // otherwise be read as the cause of the next TLS failure.
    ERR_set_mark();
    (void)CONF_modules_load_file(nullptr, nullptr,
                                 CONF_MFLAGS_DEFAULT_SECTION | CONF_MFLAGS_IGNORE_MISSING_FILE |
                                     CONF_MFLAGS_IGNORE_RETURN_CODES);
    ERR_pop_to_mark();
    return true;
  }();
  (void)loaded;
}

}  // namespace quillbox::crypto
