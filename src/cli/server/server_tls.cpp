#include "cli/server/server_tls.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/secret.hpp"
#include "base/unicode_space.hpp"
#include "cli/server/runtime_files.hpp"
#include "crypto/hash.hpp"
#include "crypto/openssl_setup.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::cli {
namespace {

constexpr std::uint64_t kPemLimit = 1048576;
constexpr std::int64_t kValiditySeconds = 31536000;
constexpr std::int64_t kRenewalSeconds = 2592000;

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
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

BioPtr memory_bio(std::string_view bytes) {
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// One PEM block after another; false when a block is malformed.
template <class Fn>
bool for_each_pem_block(std::string_view pem, Fn fn) {
  BioPtr bio = memory_bio(pem);
  if (!bio) return false;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
      unsigned long error = ERR_peek_last_error();
      ERR_clear_error();
      return ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
    }
    fn(std::string_view(name),
       std::string_view(reinterpret_cast<char*>(data), static_cast<std::size_t>(length)));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_cleanse(data, static_cast<std::size_t>(length));
    OPENSSL_free(data);
  }
}

X509Ptr parse_der_certificate(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

std::int64_t not_after_seconds(const X509* cert) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) return 0;
  return static_cast<std::int64_t>(timegm(&tm));
}

// "absent", "present", or an error text, without following a link.
Result<bool, std::string> probe_cache_file(const std::string& path, FileOps& ops) {
  struct stat st {};
  auto status = ops.fstatat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
  if (!status) {
    if (status.error().code == ENOENT) return false;
    return unexpected("inspect MCP TLS certificate: " + IoError::from(status.error()).text());
  }
  if (!S_ISREG(st.st_mode)) {
    return unexpected(std::string("MCP TLS certificate or key is not a regular file"));
  }
  return true;
}

struct GeneratedPair {
  std::string certificate_pem;
  SecretString key_pem;
};

Result<GeneratedPair, std::string> generate_pair(WallTime now) {
  KeyPtr key(EVP_EC_gen("P-384"));
  if (!key) return unexpected("generate MCP TLS key: " + openssl_error_text());
  X509Ptr cert(X509_new());
  auto fail = [](std::string_view what) {
    return unexpected("generate MCP TLS certificate: " + std::string(what) + ": " +
                      openssl_error_text());
  };
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return fail("serial");
  serial_bytes[0] &= 0x7f;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  X509_set_version(cert.get(), 2);
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(now.seconds));
  ASN1_TIME_set(X509_getm_notAfter(cert.get()),
                static_cast<time_t>(now.seconds + kValiditySeconds));
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Orvanel Vault MCP Server"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("orvanel-vault-mcp"), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  const std::pair<int, const char*> extensions[] = {
      {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1"},
      {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_basic_constraints, "critical,CA:FALSE"},
  };
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) {
      return unexpected("prepare MCP TLS certificate: " + openssl_error_text());
    }
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha384()) == 0) return fail("sign");

  GeneratedPair out;
  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(cert_bio.get(), cert.get());
  out.certificate_pem = bio_text(cert_bio.get());
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_PKCS8PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                    nullptr) != 1) {
    return unexpected("generate MCP TLS key: " + openssl_error_text());
  }
  char* data = nullptr;
  long length = BIO_get_mem_data(key_bio.get(), &data);
  out.key_pem = SecretString(std::string_view(data, static_cast<std::size_t>(length)));
  OPENSSL_cleanse(data, static_cast<std::size_t>(length));
  return out;
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_space(text)); }

std::string reason_of(int code) {
  switch (code) {
    case ENOENT:
      return "no such file or directory";
    case EACCES:
      return "permission denied";
    case EISDIR:
      return "is a directory";
    default:
      return std::strerror(code);
  }
}

}  // namespace

std::optional<std::vector<std::string>> read_pem_certificates(std::string_view pem) {
  crypto::prepare_openssl_for_tls();
  std::vector<std::string> out;
  bool well_formed = for_each_pem_block(pem, [&](std::string_view name, std::string_view der) {
    if (name == "CERTIFICATE") out.emplace_back(der);
  });
  if (!well_formed || out.empty()) return std::nullopt;
  return out;
}

Result<TlsFilePaths, std::string> ensure_mcp_tls_certificate(
    std::string_view vault_dir, const std::function<void(std::string_view)>& warn,
    const SessionClock& clock, FileOps& ops) {
  crypto::prepare_openssl_for_tls();
  WallTime now = clock.now();
  TlsFilePaths paths{join_vault_path(vault_dir, kServerCertificateFile),
                     join_vault_path(vault_dir, kServerKeyFile)};
  bool cert_present = TRY(probe_cache_file(paths.certificate, ops));
  bool key_present = cert_present && TRY(probe_cache_file(paths.key, ops));
  if (cert_present && key_present) {
    auto content = read_file_bounded(paths.certificate, kPemLimit, ops);
    if (!content) return unexpected("read cached MCP TLS certificate: " + content.error().text());
    if (!*content) return unexpected(std::string("cached MCP TLS certificate disappeared"));
    auto ders = read_pem_certificates(**content);
    if (!ders) return unexpected(std::string("parse cached MCP TLS certificate: invalid PEM"));
    X509Ptr cert = parse_der_certificate(ders->front());
    if (!cert) {
      return unexpected("parse cached MCP TLS certificate: " + openssl_error_text());
    }
    if (now.seconds + kRenewalSeconds < not_after_seconds(cert.get())) return paths;
    if (warn) {
      warn(
          "cached MCP TLS certificate expires within 30 days; regenerating (paired approval "
          "devices must be re-paired)\n");
    }
  }
  GeneratedPair pair = TRY(generate_pair(now));
  if (auto written = write_file_atomic(paths.key, pair.key_pem.view(), ops); !written) {
    return unexpected("write MCP TLS key: " + written.error().text());
  }
  if (auto written = write_file_atomic(paths.certificate, pair.certificate_pem, ops); !written) {
    (void)ops.unlinkat(AT_FDCWD, paths.key, 0);
    return unexpected("write MCP TLS certificate: " + written.error().text());
  }
  return paths;
}

Result<mcp::TlsServerConfig, std::string> build_mcp_tls_server_config(
    const std::string& certificate_path, const std::string& key_path,
    const std::optional<std::string>& client_ca_path, FileOps& ops) {
  crypto::prepare_openssl_for_tls();
  auto chain = read_file_bounded(certificate_path, kPemLimit, ops);
  if (!chain) return unexpected("read TLS certificate: " + chain.error().text());
  if (!*chain) return unexpected(std::string("read TLS certificate: file not found"));
  std::size_t certificates = 0;
  if (!for_each_pem_block(**chain, [&](std::string_view name, std::string_view) {
        if (name == "CERTIFICATE") ++certificates;
      })) {
    return unexpected(std::string("parse TLS certificate: malformed PEM block"));
  }
  if (certificates == 0) {
    return unexpected(std::string("TLS certificate file contains no certificates"));
  }
  auto key_text = read_file_bounded(key_path, kPemLimit, ops);
  if (!key_text) return unexpected("read TLS private key: " + key_text.error().text());
  if (!*key_text) return unexpected(std::string("read TLS private key: file not found"));
  SecretString key_pem{std::string_view(**key_text)};
  secure_wipe((*key_text)->data(), (*key_text)->size());
  {
    BioPtr bio = memory_bio(key_pem.view());
    // An encrypted key is refused here rather than prompted for on the terminal.
    auto no_passphrase = [](char*, int, int, void*) { return -1; };
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr));
    ERR_clear_error();
    if (!key) return unexpected(std::string("read TLS private key: no private key found"));
  }
  std::string ca_pem;
  if (client_ca_path) {
    auto ca = read_file_bounded(*client_ca_path, kPemLimit, ops);
    if (!ca) return unexpected("read TLS client CA: " + ca.error().text());
    if (!*ca) return unexpected(std::string("read TLS client CA: file not found"));
    ca_pem = std::move(**ca);
    if (!read_pem_certificates(ca_pem)) {
      return unexpected(std::string("TLS client CA file contains no certificates"));
    }
  }
  auto config = mcp::make_tls_server_config(**chain, key_pem, ca_pem);
  if (!config) return unexpected("configure TLS server identity: " + config.error().text());
  return std::move(*config);
}

Result<mcp::TlsServerConfig, std::string> build_mtls_server_config(
    const std::string& certificate_path, const std::string& key_path,
    std::string_view client_ca_path, FileOps& ops) {
  crypto::prepare_openssl_for_tls();
  std::string ca_path = trimmed(client_ca_path);
  struct stat st {};
  bool is_dir = ops.fstatat(AT_FDCWD, ca_path, st, 0).has_value() && S_ISDIR(st.st_mode);
  if (is_dir) {
    return unexpected("http server: read client CA certificate: read " + ca_path + ": " +
                      reason_of(EISDIR));
  }
  auto ca = read_file_bounded(ca_path, kPemLimit, ops);
  if (!ca || !*ca) {
    int code = !ca ? ca.error().io.os_code : ENOENT;
    std::string reason = code != 0 ? reason_of(code) : ca.error().text();
    return unexpected("http server: read client CA certificate: open " + ca_path + ": " + reason);
  }
  if (!read_pem_certificates(**ca)) {
    return unexpected("http server: parse client CA certificate: no valid PEM block found in " +
                      ca_path);
  }
  if (!build_mcp_tls_server_config(certificate_path, key_path, std::nullopt, ops)) {
    return unexpected(std::string("http server: load server TLS key pair failed"));
  }
  auto config = build_mcp_tls_server_config(certificate_path, key_path, ca_path, ops);
  if (!config) {
    return unexpected("http server: configure TLS client authentication: " + config.error());
  }
  return config;
}

Result<std::string, std::string> certificate_fingerprint(const std::string& path, FileOps& ops) {
  auto content = read_file_bounded(path, kPemLimit, ops);
  if (!content) return unexpected("read TLS certificate: " + content.error().text());
  if (!*content) return unexpected(std::string("read TLS certificate: file not found"));
  auto ders = read_pem_certificates(**content);
  if (!ders) return unexpected(std::string("decode TLS certificate PEM"));
  if (!parse_der_certificate(ders->front())) {
    ERR_clear_error();
    return unexpected(std::string("parse TLS certificate"));
  }
  return hex_encode_32(crypto::sha256(as_bytes(ders->front())));
}

Result<McpTlsView, std::string> parse_mcp_tls_view(std::string_view yaml_text) {
  auto document = yaml::read_yaml_value(yaml_text);
  if (!document) return unexpected(document.error().to_string());
  McpTlsView view;
  const yaml::Value& root = document->untagged();
  if (!root.is_mapping()) return view;
  const yaml::Value* mcp = root.find("mcp");
  if (mcp == nullptr || mcp->untagged().is_null()) return view;
  const yaml::Value& section = mcp->untagged();
  if (!section.is_mapping()) return unexpected(std::string("mcp: invalid type, expected a map"));
  view.has_mcp = true;
  struct Text {
    std::string_view key;
    std::string* out;
  };
  const Text texts[] = {{"tls_cert_file", &view.tls_cert_file},
                        {"tls_key_file", &view.tls_key_file},
                        {"tls_client_ca_file", &view.tls_client_ca_file},
                        {"approval_tls_cert_file", &view.approval_tls_cert_file},
                        {"approval_tls_key_file", &view.approval_tls_key_file}};
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < section.entry_count(); ++i) {
    const yaml::Value& key = section.key_at(i).untagged();
    if (!key.is_string() && key.kind() == yaml::Value::Kind::Mapping) continue;
    const std::string& name = key.text();
    const yaml::Value& value = section.value_at(i).untagged();
    bool known = name == "mtls_enabled";
    for (const Text& t : texts) known = known || t.key == name;
    if (!known) continue;
    for (const std::string& earlier : seen) {
      if (earlier == name) return unexpected("mcp: duplicate field `" + name + "`");
    }
    seen.push_back(name);
    if (name == "mtls_enabled") {
      if (value.kind() == yaml::Value::Kind::Bool) {
        view.mtls_enabled = value.as_bool();
      } else if (!value.is_null()) {
        return unexpected("mcp.mtls_enabled: invalid type, expected a boolean");
      }
      continue;
    }
    for (const Text& t : texts) {
      if (t.key != name) continue;
      if (value.is_null()) break;
      if (value.is_sequence() || value.is_mapping()) {
        return unexpected("mcp." + name + ": invalid type, expected a string");
      }
      *t.out = value.text();
    }
  }
  return view;
}

Result<TlsFilePaths, std::string> read_approval_client_tls_config(std::string_view vault_dir,
                                                                  bool mtls, FileOps& ops) {
  if (!mtls) return TlsFilePaths{};
  auto content = read_file_bounded(join_vault_path(vault_dir, "config.yaml"), kPemLimit, ops);
  if (!content) return unexpected("read approval client TLS config: " + content.error().text());
  if (!*content) {
    return unexpected(std::string("read approval client TLS config: config.yaml not found"));
  }
  auto view = parse_mcp_tls_view(**content);
  if (!view) return unexpected("parse approval client TLS config: " + view.error());
  return TlsFilePaths{trimmed(view->approval_tls_cert_file), trimmed(view->approval_tls_key_file)};
}

}  // namespace quillbox::cli
