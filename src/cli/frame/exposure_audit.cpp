#include "cli/frame/exposure_audit.hpp"

#include "base/files.hpp"
#include "base/go_time.hpp"
#include "base/hex.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/gate_services.hpp"
#include "crypto/hash.hpp"
#include "platform/fallback_keyring.hpp"
#include "store/audit/audit_logger.hpp"

namespace quillbox::cli {
namespace {

constexpr std::uint64_t kCmdlineLimit = 1 << 20;

void warn(std::string_view what, std::string_view text) {
  write_stderr("Warning: audit log " + std::string(what) + " failed: " + std::string(text) + "\n");
}

}  // namespace

std::string argv_hash(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
  crypto::Sha256Digest digest = crypto::sha256(as_bytes(joined));
  return hex_encode(ByteView(digest.data(), 8));
}

std::vector<std::string> process_arguments() {
  std::vector<std::string> words;
  auto content = read_file_bounded("/proc/self/cmdline", kCmdlineLimit);
  if (!content || !*content) return words;
  const std::string& text = **content;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

store::LogEntry exposure_record(std::string_view entry_path, std::string_view field, std::string ts,
                                std::string argv_digest) {
  store::LogEntry record;
  record.ts = std::move(ts);
  record.action = "expose_plaintext";
  record.path = std::string(entry_path);
  record.field = std::string(field);
  record.argv_hash = std::move(argv_digest);
  record.ok = true;
  return record;
}

void audit_plaintext_exposure(std::string_view vault_dir, std::string_view entry_path,
                              std::string_view field,
                              std::shared_ptr<core::KeyringBackend> keyring) {
  CommandAuditLog log(std::string(vault_dir), std::move(keyring));
  audit_plaintext_exposure(log, entry_path, field);
}

void audit_plaintext_exposure(CommandAuditLog& log, std::string_view entry_path,
                              std::string_view field) {
  auto logger = log.logger();
  if (!logger) return warn("open", logger.error().message);
  GoTime now = now_utc_timestamp();
  now.nanosecond = 0;
  store::LogEntry record =
      exposure_record(entry_path, field, format_rfc3339_nano(now), argv_hash(process_arguments()));
  if (auto appended = log.append(**logger, std::move(record)); !appended) {
    warn("write", appended.error().message);
  }
}

}  // namespace quillbox::cli
