#include "cli/server/server_tls.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <filesystem>

#include "testing/fixed_clock.hpp"
#include "testing/http_testing.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

constexpr std::int64_t kDay = 86400;

struct Ensured {
  Result<TlsFilePaths, std::string> paths;
  std::string warnings;
};

Ensured ensure(const TempDir& dir, const SessionClock& clock) {
  Ensured run{TlsFilePaths{}, {}};
  run.paths = ensure_mcp_tls_certificate(
      dir.path().string(), [&](std::string_view text) { run.warnings += text; }, clock);
  return run;
}

std::string san_text(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  std::string out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS) {
      out += "DNS:" +
             std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)));
    } else if (name->type == GEN_IPADD) {
      out += "IP:" + std::to_string(ASN1_STRING_length(name->d.iPAddress));
    }
    out += ",";
  }
  GENERAL_NAMES_free(names);
  X509_free(cert);
  return out;
}

TEST(ServerCertificate, GeneratedReusedAndRenewed) {
  TempDir dir;
  test::FixedClock clock(1735787045);
  Ensured first = ensure(dir, clock);
  ASSERT_TRUE(first.paths.has_value()) << first.paths.error();
  std::string pem = read_file(dir / "mcp-server.crt");
  EXPECT_EQ(san_text(pem), "DNS:localhost,IP:4,IP:16,");
  EXPECT_EQ(test::file_mode(dir / "mcp-server.key"), 0600u);
  EXPECT_EQ(first.warnings, "");

  // 334 days later 31 days remain: reused quietly.
  clock.advance(334 * kDay);
  Ensured reused = ensure(dir, clock);
  ASSERT_TRUE(reused.paths.has_value());
  EXPECT_EQ(read_file(dir / "mcp-server.crt"), pem);
  EXPECT_EQ(reused.warnings, "");

  // One more day: 30 days remain, so it is renewed with the warning.
  clock.advance(kDay);
  Ensured renewed = ensure(dir, clock);
  ASSERT_TRUE(renewed.paths.has_value());
  EXPECT_NE(read_file(dir / "mcp-server.crt"), pem);
  EXPECT_EQ(renewed.warnings,
            "cached MCP TLS certificate expires within 30 days; regenerating (paired approval "
            "devices must be re-paired)\n");

  // A missing key makes a new pair without the warning.
  pem = read_file(dir / "mcp-server.crt");
  std::filesystem::remove(dir / "mcp-server.key");
  Ensured rekeyed = ensure(dir, clock);
  ASSERT_TRUE(rekeyed.paths.has_value());
  EXPECT_NE(read_file(dir / "mcp-server.crt"), pem);
  EXPECT_EQ(rekeyed.warnings, "");
  EXPECT_TRUE(
      build_mcp_tls_server_config(rekeyed.paths->certificate, rekeyed.paths->key, std::nullopt)
          .has_value());
}

TEST(ServerCertificate, RefusesCacheFilesThatAreNotRegularOrNotCertificates) {
  test::FixedClock clock;
  {
    TempDir dir;
    std::filesystem::create_directory(dir / "mcp-server.crt");
    Ensured run = ensure(dir, clock);
    ASSERT_FALSE(run.paths.has_value());
    EXPECT_EQ(run.paths.error(), "MCP TLS certificate or key is not a regular file");
  }
  {
    TempDir dir;
    write_file(dir / "real.crt", "x");
    std::filesystem::create_symlink(dir / "real.crt", dir / "mcp-server.crt");
    Ensured run = ensure(dir, clock);
    ASSERT_FALSE(run.paths.has_value());
    EXPECT_EQ(run.paths.error(), "MCP TLS certificate or key is not a regular file");
  }
  {
    TempDir dir;
    write_file(dir / "mcp-server.crt", "garbage");
    write_file(dir / "mcp-server.key", "garbage");
    Ensured run = ensure(dir, clock);
    ASSERT_FALSE(run.paths.has_value());
    EXPECT_EQ(run.paths.error().rfind("parse cached MCP TLS certificate: ", 0), 0u);
    EXPECT_EQ(read_file(dir / "mcp-server.crt"), "garbage");
  }
}

TEST(ServerTlsConfig, ChecksEachFile) {
  TempDir dir;
  test::TlsIdentity identity = test::make_self_signed_identity();
  test::TlsIdentity other = test::make_self_signed_identity("other");
  write_file(dir / "chain.pem", std::string(identity.key_pem.view()) + identity.certificate_pem +
                                    other.certificate_pem);
  write_file(dir / "key.pem", identity.key_pem.view());
  write_file(dir / "other-key.pem", other.key_pem.view());
  write_file(dir / "certs-only.pem", identity.certificate_pem);
  write_file(dir / "empty.pem", "");
  auto path = [&](std::string_view name) { return (dir / name).string(); };

  EXPECT_TRUE(build_mcp_tls_server_config(path("chain.pem"), path("key.pem"), std::nullopt));
  struct Case {
    std::string cert, key;
    std::optional<std::string> ca;
    std::string error_prefix;
  };
  const Case cases[] = {
      {path("empty.pem"), path("key.pem"), std::nullopt,
       "TLS certificate file contains no certificates"},
      {path("chain.pem"), path("certs-only.pem"), std::nullopt, "read TLS private key: "},
      {path("chain.pem"), path("other-key.pem"), std::nullopt, "configure TLS server identity: "},
      {path("chain.pem"), path("key.pem"), path("empty.pem"),
       "TLS client CA file contains no certificates"},
      {path("missing.pem"), path("key.pem"), std::nullopt, "read TLS certificate: "},
  };
  for (const Case& c : cases) {
    auto built = build_mcp_tls_server_config(c.cert, c.key, c.ca);
    ASSERT_FALSE(built.has_value()) << c.error_prefix;
    EXPECT_EQ(built.error().rfind(c.error_prefix, 0), 0u) << built.error();
  }

  auto dir_ca =
      build_mtls_server_config(path("chain.pem"), path("key.pem"), "  " + path("") + "  ");
  ASSERT_FALSE(dir_ca.has_value());
  EXPECT_EQ(dir_ca.error(),
            "http server: read client CA certificate: read " + path("") + ": is a directory");
  auto no_block = build_mtls_server_config(path("chain.pem"), path("key.pem"), path("key.pem"));
  ASSERT_FALSE(no_block.has_value());
  EXPECT_EQ(
      no_block.error(),
      "http server: parse client CA certificate: no valid PEM block found in " + path("key.pem"));
}

TEST(ServerTlsConfig, ConfigurationViewSkipsOtherKeysAndRefusesRepeats) {
  auto view = parse_mcp_tls_view(
      "agents: {x: [1, 2]}\nmcp:\n  port: nonsense\n  approval_tls_cert_file: ' c.pem '\n"
      "  mtls_enabled: true\n");
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ(view->approval_tls_cert_file, " c.pem ");
  EXPECT_TRUE(view->mtls_enabled);
  auto repeated =
      parse_mcp_tls_view("mcp:\n  approval_tls_cert_file: a\n  approval_tls_cert_file: b\n");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_NE(repeated.error().find("duplicate field `approval_tls_cert_file`"), std::string::npos);

  TempDir dir;
  write_file(dir / "config.yaml", "mcp:\n  approval_tls_cert_file: ' c.pem '\n");
  auto paths = read_approval_client_tls_config(dir.path().string(), true);
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(paths->certificate, "c.pem");
  std::filesystem::remove(dir / "config.yaml");
  auto missing = read_approval_client_tls_config(dir.path().string(), true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "read approval client TLS config: config.yaml not found");
  EXPECT_TRUE(read_approval_client_tls_config(dir.path().string(), false).has_value());
}

TEST(ServerTlsConfig, FingerprintIsTheDigestOfTheFirstCertificate) {
  TempDir dir;
  test::FixedClock clock;
  Ensured run = ensure(dir, clock);
  ASSERT_TRUE(run.paths.has_value());
  auto fingerprint = certificate_fingerprint(run.paths->certificate);
  ASSERT_TRUE(fingerprint.has_value());
  EXPECT_EQ(fingerprint->size(), 64u);
  write_file(dir / "bad.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  auto bad = certificate_fingerprint((dir / "bad.pem").string());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "parse TLS certificate");
}

}  // namespace
}  // namespace quillbox::cli
