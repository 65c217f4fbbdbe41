// How this system starts OpenSSL: once per process, before the first call into it.
//
// The vault's cryptography runs on OpenSSL's default implementations, offered through a provider
// of this system's own that leaves out every cipher but the two it uses (ChaCha20-Poly1305 and
// AES-256-GCM): OpenSSL sets up every algorithm of a kind on the first fetch of that kind, and
// for ciphers that costs each command about half a millisecond. No configuration file is read
// for it (the algorithms are fixed here, and reading openssl.cnf costs every command another
// half millisecond), and nothing is freed at exit (the process's memory goes with it).
//
// TLS and certificates get the whole of OpenSSL as the system configures it: code that makes a
// TLS context or a certificate calls prepare_openssl_for_tls() first.
#pragma once

namespace quillbox::crypto {

// The wrappers of this library call it themselves.
void prepare_openssl();

// What a process will ask of OpenSSL. kVaultOnly leaves out OpenSSL's tables of the names of
// its older algorithm objects, which its TLS and certificate code still looks algorithms up in
// and which cost the first fetch about half a millisecond; a process that chose it must not make
// a TLS context or a certificate (prepare_openssl_for_tls() panics there).
enum class OpenSslUse { kWhole, kVaultOnly };

// Starts, on a thread of its own, the set-up the vault's first cryptography needs: this
// provider, the digests and ciphers it fetches, the X25519 key type and OpenSSL's error texts
// (about a millisecond in all). A command that will open a vault calls it as early as it can;
// its own first use then finds that work done, or waits only for the rest of it. `use` counts
// only when OpenSSL was not set up before.
void warm_openssl(OpenSslUse use = OpenSslUse::kWhole);

// The system's OpenSSL configuration (OPENSSL_CONF or the built-in path), applied once, and
// OpenSSL's default provider unless that configuration loads providers of its own. A missing
// or broken file is passed over, as OpenSSL's own start-up does.
void prepare_openssl_for_tls();

}  // namespace quillbox::crypto
