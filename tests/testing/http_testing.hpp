// Helpers for the HTTP transport tests: a throwaway TLS identity, raw loopback clients that read
// answers byte for byte, and connections over bytes in memory.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/secret.hpp"
#include "mcp/http/connection.hpp"

namespace quillbox::test {

struct TlsIdentity {
  std::string certificate_pem;
  SecretString key_pem;
};

// A P-256 key and a self-signed certificate for "localhost", 127.0.0.1 and ::1 (and extra_ip
// when given), valid for a day.
inline TlsIdentity make_self_signed_identity(std::string_view common_name = "localhost",
                                             std::string_view extra_ip = {}) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  std::string cn(common_name);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  std::string san = "DNS:" + cn + ",IP:127.0.0.1,IP:::1";
  if (!extra_ip.empty()) san += ",IP:" + std::string(extra_ip);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  X509_EXTENSION* basic =
      X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
  X509_add_ext(cert, basic, -1);
  X509_EXTENSION_free(basic);
  X509_sign(cert, key, EVP_sha256());

  TlsIdentity out;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  out.certificate_pem.assign(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  length = BIO_get_mem_data(bio, &data);
  out.key_pem = SecretString(std::string_view(data, static_cast<std::size_t>(length)));
  BIO_free(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

// A blocking TCP connection to 127.0.0.1:port.
inline UniqueFd connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return UniqueFd();
  }
  return UniqueFd(fd, real_file_ops());
}

inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One byte or the end; false after the wait (5 s) or an error.
inline bool read_byte(int fd, char& c, bool& eof) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) <= 0) return false;
  ssize_t n = ::recv(fd, &c, 1, 0);
  eof = n == 0;
  return n >= 0;
}

// Everything until the peer closes (or 5 s pass without a byte).
inline std::string read_until_close(int fd) {
  std::string out;
  char c = 0;
  bool eof = false;
  while (read_byte(fd, c, eof) && !eof) out += c;
  return out;
}

// Whether the peer has closed the connection (waiting up to 5 s for it).
inline bool peer_closed(int fd) {
  char c = 0;
  bool eof = false;
  return read_byte(fd, c, eof) && eof;
}

// One whole answer, raw: the head, then a Content-Length or chunked body (none for HEAD).
inline std::string read_http_answer(int fd, bool head_request = false) {
  std::string out;
  char c = 0;
  bool eof = false;
  while (out.find("\r\n\r\n") == std::string::npos) {
    if (!read_byte(fd, c, eof) || eof) return out;
    out += c;
  }
  std::string lower;
  for (char ch : out) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (head_request) return out;
  if (std::size_t at = lower.find("content-length: "); at != std::string::npos) {
    std::size_t length = std::stoul(out.substr(at + 16));
    for (std::size_t i = 0; i < length && read_byte(fd, c, eof) && !eof; ++i) out += c;
    return out;
  }
  if (lower.find("transfer-encoding: chunked") != std::string::npos) {
    while (out.find("\r\n0\r\n\r\n") == std::string::npos && read_byte(fd, c, eof) && !eof) {
      out += c;
    }
  }
  return out;
}

// A connection reading the chunks in turn, writing into output.
inline std::unique_ptr<mcp::HttpConnection> memory_connection(std::vector<std::string> chunks,
                                                              std::string* output = nullptr) {
  return std::make_unique<mcp::HttpConnection>(mcp::make_memory_stream(std::move(chunks), output));
}

}  // namespace quillbox::test
