#include "mcp/broker/broker_ca.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "crypto/openssl_setup.hpp"
#include "mcp/http/socket.hpp"

namespace quillbox::mcp {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

constexpr long kBackdate = 5 * 60;

KeyPtr generate_key() { return KeyPtr(EVP_EC_gen("P-384")); }

bool set_serial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  bytes[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  bool ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

bool set_validity(X509* cert, std::int64_t now, long lifetime) {
  return ASN1_TIME_set(X509_getm_notBefore(cert), static_cast<time_t>(now - kBackdate)) !=
             nullptr &&
         ASN1_TIME_set(X509_getm_notAfter(cert), static_cast<time_t>(now + lifetime)) != nullptr;
}

bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

bool set_common_name(X509* cert, std::string_view name) {
  X509_NAME* subject = X509_get_subject_name(cert);
  return X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(name.data()),
                                    static_cast<int>(name.size()), -1, 0) == 1;
}

std::string to_der(X509* cert) {
  int length = i2d_X509(cert, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  i2d_X509(cert, &p);
  return out;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

struct BrokerCa::Keys {
  KeyPtr key;
  CertPtr cert;
  std::string der;
};

BrokerCa::BrokerCa(std::unique_ptr<Keys> keys) : keys_(std::move(keys)) {}
BrokerCa::~BrokerCa() = default;
BrokerCa::BrokerCa(BrokerCa&&) noexcept = default;
BrokerCa& BrokerCa::operator=(BrokerCa&&) noexcept = default;
const std::string& BrokerCa::certificate_der() const { return keys_->der; }

Result<BrokerCa, std::string> create_broker_certificate_authority(const SessionClock& clock) {
  crypto::prepare_openssl_for_tls();
  std::int64_t now = clock.now().seconds;
  CertPtr cert(X509_new());
  bool prepared = cert && X509_set_version(cert.get(), 2) == 1 && set_serial(cert.get()) &&
                  set_common_name(cert.get(), kBrokerCaName) &&
                  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) == 1 &&
                  set_validity(cert.get(), now, 31536000);
  if (!prepared) return unexpected(std::string("prepare broker CA"));
  KeyPtr key = generate_key();
  if (!key) return unexpected(std::string("generate broker CA key"));
  bool signed_ok =
      X509_set_pubkey(cert.get(), key.get()) == 1 &&
      add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE") &&
      add_extension(cert.get(), cert.get(), NID_key_usage,
                    "critical,digitalSignature,keyCertSign,cRLSign") &&
      add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash") &&
      X509_sign(cert.get(), key.get(), EVP_sha384()) > 0;
  if (!signed_ok) return unexpected(std::string("generate broker CA"));
  auto keys = std::make_unique<BrokerCa::Keys>();
  keys->der = to_der(cert.get());
  keys->key = std::move(key);
  keys->cert = std::move(cert);
  return BrokerCa(std::move(keys));
}

std::string encode_broker_ca_pem(const BrokerCa& ca) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), ca.keys().cert.get());
  return bio_text(bio.get());
}

Result<TlsServerConfig, std::string> issue_broker_leaf(const BrokerCa& ca, std::string_view host,
                                                       const SessionClock& clock) {
  crypto::prepare_openssl_for_tls();
  auto ip = IpAddress::parse(host);
  bool ascii = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    unsigned char b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x7F && c != ',';
  });
  CertPtr cert(X509_new());
  std::string san = ip ? "IP:" + ip->text() : "DNS:" + std::string(host);
  bool prepared =
      (ip || ascii) && cert && X509_set_version(cert.get(), 2) == 1 && set_serial(cert.get()) &&
      set_common_name(cert.get(), host) &&
      X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.keys().cert.get())) == 1;
  if (!prepared) return unexpected(std::string("prepare broker leaf"));
  if (!set_validity(cert.get(), clock.now().seconds, 86400)) {
    return unexpected(std::string("prepare broker leaf"));
  }
  KeyPtr key = generate_key();
  if (!key) return unexpected(std::string("generate broker leaf key"));
  X509* issuer = ca.keys().cert.get();
  bool signed_ok =
      X509_set_pubkey(cert.get(), key.get()) == 1 &&
      add_extension(cert.get(), issuer, NID_subject_alt_name, san.c_str()) &&
      add_extension(cert.get(), issuer, NID_key_usage,
                    "critical,digitalSignature,keyEncipherment") &&
      add_extension(cert.get(), issuer, NID_ext_key_usage, "serverAuth") &&
      add_extension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always") &&
      X509_sign(cert.get(), ca.keys().key.get(), EVP_sha384()) > 0;
  if (!signed_ok) return unexpected(std::string("sign broker leaf"));
  BioPtr chain(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(chain.get(), cert.get());
  PEM_write_bio_X509(chain.get(), issuer);
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* key_data = nullptr;
  long key_length = BIO_get_mem_data(key_bio.get(), &key_data);
  SecretString key_pem(std::string_view(key_data, static_cast<std::size_t>(key_length)));
  secure_wipe(key_data, static_cast<std::size_t>(key_length));
  auto config = make_tls_server_config(bio_text(chain.get()), key_pem);
  if (!config) return unexpected(std::string("configure broker TLS leaf"));
  offer_http11_only(*config);
  return std::move(*config);
}

}  // namespace quillbox::mcp
