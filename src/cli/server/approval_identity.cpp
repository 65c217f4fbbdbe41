#include "cli/server/approval_identity.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

#include "base/files.hpp"
#include "base/secret.hpp"
#include "base/unicode_space.hpp"
#include "cli/server/server_tls.hpp"
#include "crypto/openssl_setup.hpp"

namespace quillbox::cli {
namespace {

constexpr std::uint64_t kFileLimit = 1048576;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

std::string fail(std::string_view text) {
  ERR_clear_error();
  return std::string(text);
}

X509Ptr parse_der(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return nullptr;
  return cert;
}

// The SubjectPublicKeyInfo in DER.
std::string public_key_info(X509* cert) {
  unsigned char* der = nullptr;
  int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  if (length <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

// A file read whole within the limit; nothing when it is missing or unreadable.
std::optional<std::string> read_pem_file(const std::string& path, FileOps& ops) {
  auto content = read_file_bounded(path, kFileLimit, ops);
  if (!content || !*content) return std::nullopt;
  return std::move(**content);
}

}  // namespace

Result<mcp::TlsClientIdentity, std::string> load_local_approval_identity(
    const std::vector<std::string>& server_certificates, const RuntimeTls& tls, FileOps& ops) {
  crypto::prepare_openssl_for_tls();
  if (trim_unicode_space(tls.client_certificate).empty() ||
      trim_unicode_space(tls.client_key).empty() ||
      trim_unicode_space(tls.client_ca_file).empty()) {
    return unexpected(fail(
        "approval CLI cannot connect while the running MCP server requires mTLS because the "
        "dedicated local approval client certificate, key, and CA must both be configured"));
  }
  auto chain_pem = read_pem_file(tls.client_certificate, ops);
  if (!chain_pem) return unexpected(fail("read local approval client identity"));
  auto chain = read_pem_certificates(*chain_pem);
  if (!chain) return unexpected(fail("parse local approval client identity"));

  X509Ptr server = server_certificates.empty() ? nullptr : parse_der(server_certificates.front());
  if (!server) return unexpected(fail("inspect server TLS certificate"));
  X509Ptr leaf = parse_der(chain->front());
  if (!leaf) return unexpected(fail("parse local approval client identity"));
  std::string leaf_key = public_key_info(leaf.get());
  if (leaf_key.empty()) return unexpected(fail("parse local approval client identity"));
  if (leaf_key == public_key_info(server.get())) {
    return unexpected(fail(
        "approval CLI refuses to reuse the MCP server certificate identity as the approval client "
        "identity"));
  }

  auto ca_pem = read_pem_file(tls.client_ca_file, ops);
  if (!ca_pem) return unexpected(fail("read approval client CA"));
  auto authorities = read_pem_certificates(*ca_pem);
  if (!authorities) return unexpected(fail("parse approval client CA"));
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store) return unexpected(fail("parse approval client CA"));
  for (const std::string& der : *authorities) {
    X509Ptr ca = parse_der(der);
    if (!ca || X509_STORE_add_cert(store.get(), ca.get()) != 1) {
      return unexpected(fail("parse approval client CA"));
    }
  }

  // Checked as a server checks a client certificate: the chain under those anchors only, for
  // client authentication, now.
  std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
  for (std::size_t i = 1; i < chain->size(); ++i) {
    X509Ptr cert = parse_der((*chain)[i]);
    if (!cert || !intermediates || sk_X509_push(intermediates.get(), cert.get()) == 0) {
      return unexpected(fail("verify local approval client identity"));
    }
    (void)cert.release();
  }
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> verify(X509_STORE_CTX_new());
  bool verified = verify &&
                  X509_STORE_CTX_init(verify.get(), store.get(), leaf.get(), intermediates.get()) ==
                      1 &&
                  X509_STORE_CTX_set_purpose(verify.get(), X509_PURPOSE_SSL_CLIENT) == 1 &&
                  X509_verify_cert(verify.get()) == 1;
  if (!verified) return unexpected(fail("verify local approval client identity"));

  auto key_text = read_file_bounded(tls.client_key, kFileLimit, ops);
  if (!key_text || !*key_text) return unexpected(fail("load local approval client identity failed"));
  SecretString key_pem{std::string_view(**key_text)};
  secure_wipe((*key_text)->data(), (*key_text)->size());
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(key_pem.view().data(), static_cast<int>(key_pem.view().size())));
  auto no_passphrase = [](char*, int, int, void*) { return -1; };
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr) : nullptr);
  if (!key || X509_check_private_key(leaf.get(), key.get()) != 1) {
    return unexpected(fail("load local approval client identity failed"));
  }
  return mcp::TlsClientIdentity{std::move(*chain_pem), std::move(key_pem)};
}

}  // namespace quillbox::cli
