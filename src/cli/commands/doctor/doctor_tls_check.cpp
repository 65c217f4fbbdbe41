// The approval-device check: when the MCP server's self-signed certificate expires (devices pin
// it) and how many approval devices are paired. The certificate is read without an X.509
// library: the first PEM block, then the validity SEQUENCE found by its byte pattern.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "base/base64.hpp"
#include "base/go_time.hpp"
#include "base/utf8.hpp"
#include "cli/commands/doctor/doctor_checks.hpp"
#include "cli/commands/doctor/doctor_io.hpp"
#include "sync/devices/device_sessions.hpp"
#include "sync/git/git_text.hpp"

namespace quillbox::cli::doctor {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

std::string trim(std::string_view text) {
  const char* ws = " \t\n\r\f\v";
  std::size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  std::size_t e = text.find_last_not_of(ws);
  return std::string(text.substr(b, e - b + 1));
}

std::string pem_body(std::string_view text) {
  std::string body;
  bool inside = false;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string trimmed = trim(line);
    if (!inside) {
      inside = trimmed == kBegin;
      continue;
    }
    if (trimmed == kEnd) break;
    body += trimmed;
  }
  return body;
}

// The notAfter text of the first validity SEQUENCE (two UTCTime or GeneralizedTime values).
Result<std::string, std::string> find_not_after(const Bytes& der) {
  std::size_t n = der.size();
  for (std::size_t i = 0; n > 30 && i < n - 30; ++i) {
    if (der[i] != 0x30) continue;
    std::size_t len = der[i + 1];
    if (len < 0x1e || len > 0x24 || i + len + 2 > n) continue;
    if (der[i + 2] != 0x17 && der[i + 2] != 0x18) continue;
    std::size_t a = der[i + 3];
    if (i + a + 4 >= n) continue;
    if (der[i + a + 4] != 0x17 && der[i + a + 4] != 0x18) continue;
    std::size_t b = der[i + a + 5];
    if (i + a + b + 6 > n) continue;
    std::string_view text(reinterpret_cast<const char*>(der.data()) + i + a + 6, b);
    if (!is_valid_utf8(text)) return unexpected(sync::describe_utf8_error(text));
    return std::string(text);
  }
  return unexpected(std::string("could not find certificate validity period"));
}

Result<std::int64_t, std::string> certificate_not_after(std::string_view pem) {
  auto der = base64_decode(pem_body(pem));
  if (!der) return unexpected(std::string("decode certificate: invalid base64 text"));
  std::string text = TRY(find_not_after(*der));
  return parse_asn1_time(text);
}

std::string summary_error(std::string message) {
  return "approval devices: cannot load (" + std::move(message) + ")";
}

// The approval-device summary; creates ".quillbox" (0700) and an empty store when missing,
// never through a symbolic link.
std::string summarize_approval_devices(const std::string& vault_dir, WallTime now) {
  auto counts = [](std::size_t a, std::size_t e, std::size_t r) {
    return std::to_string(a) + " approval device(s) active, " + std::to_string(e) + " expired, " +
           std::to_string(r) + " revoked";
  };
  if (vault_dir.empty()) return counts(0, 0, 0);
  FileOps& ops = real_file_ops();
  auto root = ops.open(vault_dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!root) {
    return summary_error("open approval store root " + vault_dir + ": " +
                         IoError::from(root.error()).text());
  }
  UniqueFd root_fd(*root, ops);
  std::string dir = join_path(vault_dir, ".quillbox");
  auto sub =
      ops.openat(root_fd.get(), ".quillbox", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (!sub && sub.error().code != ENOENT) {
    return summary_error("open approval store directory " + dir + ": " +
                         IoError::from(sub.error()).text());
  }
  if (!sub) {
    if (auto made = ops.mkdirat(root_fd.get(), ".quillbox", 0700);
        !made && made.error().code != EEXIST) {
      return summary_error("create approval store directory " + dir + ": " +
                           IoError::from(made.error()).text());
    }
    if (auto synced = ops.fsync(root_fd.get()); !synced) {
      return summary_error("sync approval store root " + vault_dir + ": " +
                           IoError::from(synced.error()).text());
    }
    sub =
        ops.openat(root_fd.get(), ".quillbox", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (!sub) {
      return summary_error("open approval store directory " + dir + ": " +
                           IoError::from(sub.error()).text());
    }
  }
  (void)ops.close(*sub);
  // The store's own loader creates "{}" when the file is missing and rewrites records of the
  // older form, publishing either atomically.
  auto store = sync::load_device_sessions(std::string_view(vault_dir));
  if (!store) return summary_error(store.error().display());
  auto sessions = (*store)->snapshot();
  if (!sessions) return summary_error(sessions.error().display());
  std::size_t active = 0, expired = 0, revoked = 0;
  for (const auto& [key, session] : *sessions) {
    if (session.revoked) {
      ++revoked;
      continue;
    }
    auto expires = parse_rfc3339_time(session.expires_at);
    if (expires && unix_seconds(*expires) < now.seconds) {
      ++expired;
    } else {
      ++active;
    }
  }
  return counts(active, expired, revoked);
}

}  // namespace

Result<std::int64_t, std::string> parse_asn1_time(std::string_view text) {
  while (text.ends_with('Z')) text.remove_suffix(1);
  if (text.size() != 14 && text.size() != 12) {
    return unexpected("unrecognized ASN.1 time format: " + std::string(text));
  }
  std::size_t year_digits = text.size() == 14 ? 4 : 2;
  auto field = [&](std::size_t at, std::size_t len) -> std::optional<std::int64_t> {
    std::int64_t v = 0;
    for (char c : text.substr(at, len)) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  std::int64_t values[6];
  std::size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    std::size_t len = i == 0 ? year_digits : 2;
    auto v = field(at, len);
    if (!v) return unexpected(std::string("invalid digit found in string"));
    values[i] = *v;
    at += len;
  }
  std::int64_t year = values[0];
  if (year_digits == 2) year += year < 50 ? 2000 : 1900;
  auto [y, month, day, hour, minute, second] =
      std::tuple{year, values[1], values[2], values[3], values[4], values[5]};
  if (month < 1 || month > 12) return unexpected(std::string("month was not in range"));
  if (day < 1 || day > go_days_in_month(static_cast<int>(month), y)) {
    return unexpected(std::string("day was not in range"));
  }
  if (hour > 23) return unexpected(std::string("hour was not in range"));
  if (minute > 59) return unexpected(std::string("minute was not in range"));
  if (second > 59) return unexpected(std::string("second was not in range"));
  char rfc[6 * 20 + 6];  // room for any six numbers: the compiler cannot see their ranges
  std::snprintf(rfc, sizeof rfc, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(y), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(hour),
                static_cast<long long>(minute), static_cast<long long>(second));
  auto parsed = parse_rfc3339_time(rfc);
  if (!parsed) return unexpected(std::string("year was not in range"));
  return unix_seconds(*parsed);
}

CheckResult doctor_check_mcp_approval_tls(CheckArgs vault_dir, const DoctorContext& ctx) {
  constexpr std::string_view id = "mcp.approval.tls", name = "Approval-device TLS certificate";
  WallTime now = ctx.now();
  std::string path = join_path(vault_dir, "mcp-server.crt");
  if (!is_regular_file(path)) {
    return new_check_result_with_note(id, name, CheckStatus::kOk,
                                      "no TLS certificate generated yet (server not started); " +
                                          summarize_approval_devices(vault_dir, now));
  }
  auto pem = read_whole_file(path);
  if (!pem) {
    return new_check_result_with_note(id, name, CheckStatus::kWarn,
                                      "cannot read MCP TLS certificate: " + pem.error().text());
  }
  auto not_after = certificate_not_after(utf8_lossy(*pem));
  std::string summary = summarize_approval_devices(vault_dir, now);
  if (!not_after) {
    return new_check_result_with_note(id, name, CheckStatus::kWarn,
                                      "cannot read MCP TLS certificate: " + not_after.error());
  }
  std::int64_t remaining = *not_after - now.seconds;
  std::int64_t days = remaining > 0 ? remaining / 86400 : 0;
  GoTime t = go_time_from_unix(*not_after, 0);
  std::string date = format_rfc3339_nano(t).substr(0, 10);
  constexpr std::string_view hint =
      "it regenerates automatically the next time the server starts; every paired approval "
      "device must be re-paired afterward";
  if (*not_after < now.seconds) {
    return with_hint(new_check_result_with_note(id, name, CheckStatus::kWarn,
                                                "cert expired " + date + "; " + summary),
                     std::string(hint));
  }
  if (remaining <= 2592000) {
    return with_hint(new_check_result_with_note(id, name, CheckStatus::kWarn,
                                                "cert expires " + date + " (" +
                                                    std::to_string(days) + " day(s)); " + summary),
                     std::string(hint));
  }
  return new_check_result_with_note(
      id, name, CheckStatus::kOk,
      "cert expires " + date + " (" + std::to_string(days) + " days); " + summary);
}

}  // namespace quillbox::cli::doctor
