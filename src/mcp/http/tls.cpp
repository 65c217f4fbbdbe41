#include "mcp/http/tls.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "crypto/openssl_setup.hpp"
#include "mcp/http/socket.hpp"

namespace quillbox::mcp {

class TlsContext {
 public:
  explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx) {}
  ~TlsContext() { SSL_CTX_free(ctx_); }
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  SSL_CTX* get() const { return ctx_; }

 private:
  SSL_CTX* ctx_;
};

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

NetError invalid_input(std::string text) {
  ERR_clear_error();
  return NetError::with_message(NetErrorKind::kInvalidInput, std::move(text));
}

// The library's reason for the last failure, without its internal codes.
std::string tls_reason() {
  unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason != nullptr ? reason : "unknown error";
}

BioPtr memory_bio(std::string_view text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Every certificate of a PEM text, in order.
std::vector<X509Ptr> read_pem_certificates(std::string_view pem) {
  std::vector<X509Ptr> out;
  BioPtr bio = memory_bio(pem);
  if (!bio) return out;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    out.emplace_back(cert);
  }
  ERR_clear_error();  // the end of the text reads as "no start line"
  return out;
}

// The first private key of a PEM text. An encrypted key is refused, never asked about: without
// a callback the library would prompt for its passphrase on the terminal.
std::unique_ptr<EVP_PKEY, KeyFree> read_private_key(const SecretString& pem) {
  BioPtr bio = memory_bio(pem.view());
  if (!bio) return nullptr;
  auto no_passphrase = [](char*, int, int, void*) { return -1; };
  return std::unique_ptr<EVP_PKEY, KeyFree>(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr));
}

// The certificate chain (first certificate as the end entity) and its key on a context.
Result<void, NetError> use_identity(SSL_CTX* ctx, std::string_view certificate_chain_pem,
                                    const SecretString& private_key_pem) {
  std::vector<X509Ptr> chain = read_pem_certificates(certificate_chain_pem);
  if (chain.empty() || SSL_CTX_use_certificate(ctx, chain.front().get()) != 1) {
    return unexpected(invalid_input("invalid TLS certificate"));
  }
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(ctx, chain[i].get()) != 1) {
      return unexpected(invalid_input("invalid TLS certificate chain"));
    }
  }
  auto key = read_private_key(private_key_pem);
  if (!key || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
    return unexpected(invalid_input("invalid TLS private key"));
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    return unexpected(invalid_input("TLS private key does not match the certificate"));
  }
  return {};
}

Result<std::shared_ptr<TlsContext>, NetError> new_context(const SSL_METHOD* method) {
  crypto::prepare_openssl_for_tls();
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (ctx == nullptr) return unexpected(invalid_input("cannot create TLS context"));
  auto owned = std::make_shared<TlsContext>(ctx);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  return owned;
}

class TlsStream final : public ConnectionStream {
 public:
  TlsStream(UniqueFd fd, SSL* ssl) : fd_(std::move(fd)), ssl_(ssl) {}
  ~TlsStream() override {
    // A close notification when the session got that far; never waits.
    if (SSL_is_init_finished(ssl_)) {
      SSL_shutdown(ssl_);
    }
    SSL_free(ssl_);
    ERR_clear_error();
  }

  Result<std::size_t, NetError> read(std::span<std::uint8_t> out, const IoLimits& limits) override {
    if (out.empty()) return std::size_t{0};
    int chunk = static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX));
    for (;;) {
      ERR_clear_error();
      int n = SSL_read(ssl_, out.data(), chunk);
      if (n > 0) return static_cast<std::size_t>(n);
      int error = SSL_get_error(ssl_, n);
      if (error == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
      TRY(after_failure(error, limits));
    }
  }

  Result<std::size_t, NetError> write(std::span<const std::uint8_t> in,
                                      const IoLimits& limits) override {
    if (in.empty()) return std::size_t{0};
    int chunk = static_cast<int>(std::min<std::size_t>(in.size(), 65536));
    for (;;) {
      ERR_clear_error();
      int n = SSL_write(ssl_, in.data(), chunk);
      if (n > 0) return static_cast<std::size_t>(n);
      TRY(after_failure(SSL_get_error(ssl_, n), limits));
    }
  }

  Result<void, NetError> handshake(const IoLimits& read, const IoLimits& write) override {
    for (;;) {
      ERR_clear_error();
      int n = SSL_do_handshake(ssl_);
      if (n == 1) return {};
      int error = SSL_get_error(ssl_, n);
      TRY(after_failure(error, error == SSL_ERROR_WANT_WRITE ? write : read));
    }
  }

  Result<void, NetError> apply_timeout(bool read, std::optional<Duration> timeout) override {
    return set_socket_timeout(fd_.get(), read, timeout);
  }

  void shutdown_write() override {
    if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
    ERR_clear_error();
    ::shutdown(fd_.get(), SHUT_WR);
  }
  int socket() const override { return fd_.get(); }
  bool is_tls() const override { return true; }

 private:
  // Waits when the session wants the socket; otherwise turns the failure into an error.
  Result<void, NetError> after_failure(int error, const IoLimits& limits) {
    switch (error) {
      case SSL_ERROR_WANT_READ:
        return wait_for_socket(fd_.get(), false, limits);
      case SSL_ERROR_WANT_WRITE:
        return wait_for_socket(fd_.get(), true, limits);
      case SSL_ERROR_SYSCALL:
        if (errno == EINTR) return {};
        if (errno != 0 && ERR_peek_error() == 0) {
          int code = errno;
          ERR_clear_error();
          return unexpected(NetError::from_errno(code));
        }
        ERR_clear_error();
        return unexpected(unexpected_eof());
      default: {
        unsigned long code = ERR_peek_error();
        if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
          ERR_clear_error();
          return unexpected(unexpected_eof());
        }
        if (ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
          ERR_clear_error();
          long verdict = SSL_get_verify_result(ssl_);
          return unexpected(NetError::with_message(
              NetErrorKind::kCertificate,
              std::string("certificate verify failed: ") + X509_verify_cert_error_string(verdict)));
        }
        return unexpected(NetError::with_message(NetErrorKind::kOther, "TLS: " + tls_reason()));
      }
    }
  }

  static NetError unexpected_eof() {
    return NetError::with_message(NetErrorKind::kUnexpectedEof,
                                  "peer closed connection without sending TLS close_notify");
  }

  UniqueFd fd_;
  SSL* ssl_;
};

// The session's transport: the socket, read with recv and written with send without SIGPIPE,
// so a peer that went away is an error, never a signal, whatever the process does with SIGPIPE.
int bio_write(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::send(BIO_get_fd(bio, nullptr), data, static_cast<std::size_t>(size),
                     MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int bio_read(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::recv(BIO_get_fd(bio, nullptr), data, static_cast<std::size_t>(size), MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

int bio_puts(BIO* bio, const char* text) {
  return bio_write(bio, text, static_cast<int>(std::strlen(text)));
}

const BIO_METHOD* socket_bio_method() {
  static const BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "quillbox socket");
    const BIO_METHOD* plain = BIO_s_socket();
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_puts(m, bio_puts);
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(plain));
    BIO_meth_set_create(m, BIO_meth_get_create(plain));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(plain));
    return m;
  }();
  return method;
}

// A session over the socket: server side, or client side for host (empty for a server).
Result<std::unique_ptr<ConnectionStream>, NetError> new_stream(UniqueFd socket,
                                                               const TlsContext& context,
                                                               bool server, std::string_view host) {
  TRY(set_nonblocking(socket.get(), true));
  SSL* ssl = SSL_new(context.get());
  if (ssl == nullptr) return unexpected(invalid_input("cannot create TLS session"));
  auto stream = std::make_unique<TlsStream>(std::move(socket), ssl);
  BIO* bio = BIO_new(socket_bio_method());
  if (bio == nullptr) return unexpected(invalid_input("cannot create TLS session"));
  BIO_set_fd(bio, stream->socket(), BIO_NOCLOSE);
  SSL_set_bio(ssl, bio, bio);
  if (server) {
    SSL_set_accept_state(ssl);
    return std::unique_ptr<ConnectionStream>(std::move(stream));
  }
  SSL_set_connect_state(ssl);
  std::string name(host);
  if (IpAddress::parse(name)) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
      return unexpected(invalid_input("invalid TLS server name"));
    }
  } else if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 ||
             SSL_set1_host(ssl, name.c_str()) != 1) {
    return unexpected(invalid_input("invalid TLS server name"));
  }
  return std::unique_ptr<ConnectionStream>(std::move(stream));
}

}  // namespace

Result<TlsServerConfig, NetError> make_tls_server_config(std::string_view certificate_chain_pem,
                                                         const SecretString& private_key_pem,
                                                         std::string_view client_ca_pem) {
  auto context = TRY(new_context(TLS_server_method()));
  SSL_CTX* ctx = context->get();
  TRY(use_identity(ctx, certificate_chain_pem, private_key_pem));
  if (!client_ca_pem.empty()) {
    std::vector<X509Ptr> authorities = read_pem_certificates(client_ca_pem);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (authorities.empty()) return unexpected(invalid_input("invalid TLS client CA"));
    for (const X509Ptr& ca : authorities) {
      if (X509_STORE_add_cert(store, ca.get()) != 1) {
        return unexpected(invalid_input("invalid TLS client CA"));
      }
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return TlsServerConfig{std::move(context)};
}

void offer_http11_only(const TlsServerConfig& config) {
  SSL_CTX_set_alpn_select_cb(
      config.context->get(),
      [](SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
         unsigned int in_length, void*) -> int {
        static constexpr unsigned char kOffered[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
        unsigned char* chosen = nullptr;
        if (SSL_select_next_proto(&chosen, out_length, kOffered, sizeof kOffered, in, in_length) !=
            OPENSSL_NPN_NEGOTIATED) {
          return SSL_TLSEXT_ERR_ALERT_FATAL;
        }
        *out = chosen;
        return SSL_TLSEXT_ERR_OK;
      },
      nullptr);
}

Result<TlsClientConfig, NetError> make_tls_client_config(
    std::span<const CaCertificate> authorities, const TlsClientIdentity* identity) {
  auto context = TRY(new_context(TLS_client_method()));
  SSL_CTX* ctx = context->get();
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (identity != nullptr) {
    TRY(use_identity(ctx, identity->certificate_chain_pem, identity->private_key_pem));
  }
  static constexpr unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn);
  if (authorities.empty()) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
      return unexpected(invalid_input("cannot load the system's root certificates"));
    }
    return TlsClientConfig{std::move(context)};
  }
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return unexpected(invalid_input("cannot create certificate store"));
  SSL_CTX_set_cert_store(ctx, store);  // the context owns it now
  for (const CaCertificate& ca : authorities) {
    std::vector<X509Ptr> certs;
    if (ca.encoding == CaCertificate::Encoding::kDer) {
      const auto* p = reinterpret_cast<const unsigned char*>(ca.bytes.data());
      X509* cert = d2i_X509(nullptr, &p, static_cast<long>(ca.bytes.size()));
      if (cert != nullptr) certs.emplace_back(cert);
    } else {
      certs = read_pem_certificates(ca.bytes);
    }
    if (certs.empty()) return unexpected(invalid_input("invalid CA certificate"));
    for (const X509Ptr& cert : certs) {
      if (X509_STORE_add_cert(store, cert.get()) != 1) {
        return unexpected(invalid_input("invalid CA certificate"));
      }
    }
  }
  return TlsClientConfig{std::move(context)};
}

Result<std::unique_ptr<ConnectionStream>, NetError> make_tls_server_stream(
    UniqueFd socket, const TlsServerConfig& config) {
  return new_stream(std::move(socket), *config.context, true, {});
}

Result<std::unique_ptr<ConnectionStream>, NetError> make_tls_client_stream(
    UniqueFd socket, const TlsClientConfig& config, std::string_view host) {
  if (host.empty() || host.find('\0') != std::string_view::npos) {
    return unexpected(invalid_input("invalid TLS server name"));
  }
  return new_stream(std::move(socket), *config.context, false, host);
}

}  // namespace quillbox::mcp
