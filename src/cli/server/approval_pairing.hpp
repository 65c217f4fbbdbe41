// `device approval-pair`: turns a phone into an approval device of the running server. The
// command finds the server (it must listen where the phone can reach it), lets the value gate
// approve the pairing, asks the server for a one-time pairing code and shows it with the host,
// port and certificate fingerprint as a screen with a QR code, or prints them as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/global_options.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli {

// What the phone needs; the texts are as the server sent them.
struct PairingData {
  std::string host;
  std::uint16_t port = 0;
  std::string code;
  std::string fingerprint;
  std::string expires_at;
};

// The trimmed host when one is given; otherwise the single IPv4 address of an up, non-loopback
// interface outside 127/8, 169.254/16 and 100.64/10. Several: "multiple network addresses
// found; pass --host to pick one:" and one "  {}" line per address; none: "could not
// auto-detect a LAN address; pass --host <ip> explicitly".
Result<std::string, std::string> detect_lan_address(const std::optional<std::string>& host);

// One compact JSON line: host, port, code, fingerprint, expires_at.
std::string encode_pairing_payload(const PairingData& data);

// The pairing screen for a terminal of `width` columns (0: unknown, the code is drawn): the QR
// code of {"host","port","code","fingerprint"}, or why it is not shown, then the values.
std::string show_approval_pairing_screen(const PairingData& data, int width);

CommandResult run_device_approval_pair(const std::string& vault_dir,
                                       const tree::Device::ApprovalPair& record,
                                       const GlobalOptions& globals);

}  // namespace quillbox::cli
