#include "cli/server/approval_pairing.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <vector>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/unicode_space.hpp"
#include "cli/frame/value_gate.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/server/approval_client.hpp"
#include "cli/server/runtime_files.hpp"
#include "crypto/hash.hpp"
#include "json/writer.hpp"
#include "platform/qr_code.hpp"
#include "platform/terminal.hpp"

namespace quillbox::cli {
namespace {

constexpr std::uint64_t kCertificateLimit = 1048576;
// Narrower terminals wrap the code's lines and break it, whatever its size.
constexpr int kMinimumQrColumns = 41;

// Addresses a phone on the same network could use.
bool is_lan_candidate(const in_addr& address) {
  std::uint32_t ip = ntohl(address.s_addr);
  std::uint32_t first = ip >> 24;
  bool link_local = (ip >> 16) == 0xA9FE;                   // 169.254.0.0/16
  bool shared = first == 100 && ((ip >> 16) & 0xC0) == 64;  // 100.64.0.0/10
  return first != 127 && !link_local && !shared;
}

void write_pairing_members(json::JsonWriter& w, const PairingData& data) {
  w.key("host");
  w.string(data.host);
  w.key("port");
  w.unsigned_integer(data.port);
  w.key("code");
  w.string(data.code);
  w.key("fingerprint");
  w.string(data.fingerprint);
}

// The approval of the pairing binds the host, port and the certificate the phone will pin.
Result<void, CommandError> approve_pairing(const std::string& vault_dir, const std::string& host,
                                           std::uint16_t port, const std::string& certificate_path,
                                           const std::string& certificate) {
  auto bytes_of = [](std::string_view text) {
    std::span<const std::uint8_t> bytes = as_bytes(text);
    return Bytes(bytes.begin(), bytes.end());
  };
  std::string port_text = std::to_string(port);
  ValueAccessRequest request;
  request.operation = AccessOperation::kAccessGrant;
  request.detail = "pair an approval device with this vault";
  request.entry_path = "approval-device:" + host + ":" + port_text;
  request.lines = {"Host: " + host, "Port: " + port_text};
  request.documents.push_back({"host", bytes_of(host)});
  request.documents.push_back({"port", bytes_of(port_text)});
  request.documents.push_back(
      {"tls_certificate_sha256", bytes_of(hex_encode(crypto::sha256(as_bytes(certificate))))});
  request.attached.push_back({"server-tls.pem", certificate_path, bytes_of(certificate)});
  CommandValueGate gate = open_value_gate_for_directory(vault_dir);
  auto approval = approve_vault_operation(gate, request);
  if (!approval) return unexpected(report_gate_refusal(vault_dir, approval.error()));
  if (auto recorded = record_entry_release(gate, *approval); !recorded) {
    return unexpected(report_gate_refusal(vault_dir, recorded.error()));
  }
  return {};
}

}  // namespace

Result<std::string, std::string> detect_lan_address(const std::optional<std::string>& host) {
  if (host) {
    std::string_view trimmed = trim_unicode_space(*host);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  const std::string none = "could not auto-detect a LAN address; pass --host <ip> explicitly";
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return unexpected(none);
  std::vector<std::string> found;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    in_addr address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    if (!is_lan_candidate(address)) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof text) != nullptr) found.emplace_back(text);
  }
  ::freeifaddrs(list);
  if (found.size() == 1) return found.front();
  if (found.empty()) return unexpected(none);
  std::string message = "multiple network addresses found; pass --host to pick one:\n";
  for (const std::string& address : found) message += "  " + address + "\n";
  return unexpected(message);
}

std::string encode_pairing_payload(const PairingData& data) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  write_pairing_members(w, data);
  w.key("expires_at");
  w.string(data.expires_at);
  w.end_object();
  return w.take() + "\n";
}

std::string show_approval_pairing_screen(const PairingData& data, int width) {
  std::string screen = "\n=== Approval Device Pairing ===\n\n";
  std::string reason;
  if (width >= 1 && width < kMinimumQrColumns) {
    reason = "terminal too narrow for QR code; need at least " + std::to_string(kMinimumQrColumns) +
             " columns";
  } else {
    json::JsonWriter w(json::JsonEscaping::kStandard);
    w.begin_object();
    write_pairing_members(w, data);
    w.end_object();
    auto code = platform::encode_qr_code(w.buffer());
    if (code) {
      for (const std::string& line : platform::draw_qr_half_blocks(*code)) screen += line + "\n";
      screen += "\n";
    } else {
      reason = "qr encode: " + code.error();
    }
  }
  if (!reason.empty()) screen += "(QR code not shown: " + reason + ")\n\n";
  screen += "Scan this with the Orvanel Vault iOS app, or enter it manually:\n\n";
  screen += "  Host:        " + data.host + "\n";
  screen += "  Port:        " + std::to_string(data.port) + "\n";
  screen += "  Code:        " + data.code + "\n";
  screen += "  Fingerprint: " + data.fingerprint + "\n\n";
  screen += "Expires: " + data.expires_at + "\n";
  return screen;
}

CommandResult run_device_approval_pair(const std::string& vault_dir,
                                       const tree::Device::ApprovalPair& record,
                                       const GlobalOptions& globals) {
  TRY(require_initialized_vault(vault_dir));
  std::optional<RuntimePort> server = TRY(read_runtime_port(vault_dir));
  if (!server) {
    return unexpected(
        std::string("could not find the running server's port — is 'quillbox serve' running?"));
  }
  if (server->bind && is_loopback_host(*server->bind)) {
    return unexpected("'quillbox serve' is bound to " + *server->bind +
                      " (loopback-only) — a phone on the LAN cannot reach it. Restart the server "
                      "with --bind <lan-ip> (wildcard binds such as 0.0.0.0 are refused), then "
                      "run 'approval-pair' again");
  }
  std::string host = TRY(detect_lan_address(record.host));
  std::string certificate_path = TRY(read_server_tls_metadata(vault_dir));
  auto certificate = read_file_bounded(certificate_path, kCertificateLimit);
  if (!certificate) return unexpected("read server TLS certificate: " + certificate.error().text());
  if (!*certificate) return unexpected(std::string("read server TLS certificate: not found"));
  TRY(approve_pairing(vault_dir, host, server->port, certificate_path, **certificate));

  auto minted = mint_enroll_code(vault_dir, server->port);
  if (!minted) return unexpected("mint pairing code: " + minted.error());
  if (minted->code.empty() || minted->fingerprint.empty()) {
    return unexpected(std::string("decode approval response: missing code or fingerprint"));
  }
  PairingData data{host, server->port, std::move(minted->code), std::move(minted->fingerprint),
                   std::move(minted->expires_at)};
  auto format = choose_output_format(globals.json, globals.output_text());
  std::string text = format && *format == OutputFormat::kJson
                         ? encode_pairing_payload(data)
                         : show_approval_pairing_screen(
                               data, platform::terminal_columns(STDERR_FILENO).value_or(80));
  if (!globals.quiet) (void)write_stdout(text);
  return {};
}

}  // namespace quillbox::cli
