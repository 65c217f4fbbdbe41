// How this system starts OpenSSL: once per process, before the first call into it.
//
// No configuration file is read for the vault's own cryptography: its algorithms are fixed here,
// and reading and applying openssl.cnf costs every command about half a millisecond. Nothing is
// freed at exit either: the process's memory goes with it, and freeing every table costs each
// exit about as much. TLS still follows the system's configuration (its protocol and cipher
// policy): a TLS context is made only after load_system_openssl_config().
#pragma once

namespace quillbox::crypto {

// The wrappers of this library call it themselves; code that calls OpenSSL directly (TLS,
// certificates) calls it before its first OpenSSL call.
void prepare_openssl();

// The system's OpenSSL configuration (OPENSSL_CONF or the built-in path), applied once; a
// missing or broken file is passed over, as OpenSSL's own start-up does.
void load_system_openssl_config();

}  // namespace quillbox::crypto
