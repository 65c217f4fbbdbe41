#include "sync/git/vault_git_files.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/go_time.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"

namespace quillbox::sync {

const std::string_view kVaultGitignoreTemplate =
    "# Orvanel Vault vault - ignore sensitive files\n"
    "identity.age\n"
    ".device-id\n"
    "*.key\n"
    "*.pem\n"
    "# Credential-path deny-list (design \xc2\xa7"
    "5.9.1): never staged, never pushed\n"
    "config.yaml\n"
    "config.yaml.pre-migration\n"
    "mcp-token\n"
    "mcp-token.*\n"
    "mcp-tokens.json\n"
    "mcp-tokens/\n"
    "mcp-server.enroll-secret\n"
    "audit-hmac-key\n"
    "audit-hmac-key.*\n"
    "*.token\n"
    ".runtime-access.*\n"
    ".runtime-port\n"
    ".hk-migration.json\n"
    ".config-secret-migration.json\n"
    ".rotation.*\n"
    ".oauth-pending/\n"
    "identity.age.prev\n"
    "identity.age.new\n"
    "*.new\n"
    "*.conflict-*\n"
    ".quarantine/\n"
    ".quillbox/\n"
    ".quillbox-migrated\n"
    "*.bak\n"
    ".lock\n"
    "# Ignore OS files\n"
    ".DS_Store\n"
    "Thumbs.db\n"
    "# Ignore IDE files\n"
    ".idea/\n"
    ".vscode/\n"
    "*.swp\n"
    "*.swo\n"
    "*~\n";

namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

std::string join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

IoError io_of(const SafeFileError& error) {
  if (error.is_not_regular_file()) return IoError::with_message(error.text());
  return error.io;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

Result<void, GitError> write_vault_gitignore(const GitRepo& repo) {
  std::string path = join(repo.path(), ".gitignore");
  struct stat st {};
  if (!real_file_ops().stat(path, st)) {
    auto written = write_file_atomic(path, kVaultGitignoreTemplate);
    if (!written) return unexpected(GitError::from_io(io_of(written.error())));
    return {};
  }
  auto read = read_file_bounded(path, kNoLimit);
  if (!read) return unexpected(GitError::from_io(io_of(read.error())));
  std::string current = read->value_or(std::string());
  if (!is_valid_utf8(current)) {
    return unexpected(
        GitError::from_io(IoError::with_message("stream did not contain valid UTF-8")));
  }
  std::vector<std::string_view> lines = split_lines(current);
  std::vector<std::string_view> existing = lines;
  for (std::string_view entry : split_lines(kVaultGitignoreTemplate)) {
    if (entry.empty() || entry.starts_with('#')) continue;
    bool present = false;
    for (std::string_view line : existing) {
      if (trim_unicode_space(line) == entry) present = true;
    }
    if (!present) lines.push_back(entry);
  }
  std::string updated;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) updated += '\n';
    updated += lines[i];
  }
  updated += '\n';
  if (updated == current) return {};
  auto written = write_file_atomic(path, updated);
  if (!written) return unexpected(GitError::from_io(io_of(written.error())));
  return {};
}

std::string normalize_device_name(std::string_view name) {
  std::string text(trim_unicode_space(name));
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty()) return "unknown";
  for (std::string_view suffix : {".local", ".home", ".lan", ".internal", ".home.arpa"}) {
    if (!text.ends_with(suffix)) continue;
    if (text == suffix) return "unknown";
    text.resize(text.size() - suffix.size());
    break;
  }
  if (text.empty() || text == "." || text == "..") return "unknown";
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return "unknown";
  }
  return text;
}

std::string read_device_id(std::string_view vault_dir, const Environment& env) {
  std::string path = join(vault_dir, ".device-id");
  auto read = read_file_bounded(path, kNoLimit);
  if (read && *read && is_valid_utf8(**read)) {
    std::string name = normalize_device_name(**read);
    if (name != "unknown") return name;
  }
  std::optional<std::string> host = env.get("HOSTNAME");
  if (!host) host = env.get("COMPUTERNAME");
  std::string name = normalize_device_name(utf8_lossy(host.value_or(std::string())));
  (void)write_file_atomic(path, name);
  return name;
}

std::string resolve_git_dir(std::string_view vault_dir) {
  std::string dot_git = join(vault_dir, ".git");
  struct stat st {};
  if (!real_file_ops().lstat(dot_git, st)) return dot_git;
  if (S_ISDIR(st.st_mode)) return dot_git;
  auto read = read_file_bounded(dot_git, kNoLimit);
  if (!read || !*read) return dot_git;
  std::string_view content = **read;
  if (!content.starts_with("gitdir:")) return dot_git;
  std::string target(trim_unicode_space(content.substr(7)));
  if (target.starts_with('/')) return target;
  if (target.empty()) return std::string(vault_dir);
  return join(vault_dir, target);
}

bool merge_in_progress(std::string_view vault_dir) {
  struct stat st {};
  return real_file_ops().stat(join(resolve_git_dir(vault_dir), "MERGE_HEAD"), st).has_value();
}

Result<void, GitError> write_last_sync_marker(const GitRepo& repo, const SessionClock& clock) {
  GoTime now = go_time_from_unix(clock.now().seconds, 0);
  if (now.year > 9999 || now.year < 0) {
    return unexpected(GitError::invalid_output(
        "The year component cannot be formatted into the requested format."));
  }
  std::array<char, 32> text{};
  int n = std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02u:%02u:%02uZ", now.year,
                        unsigned{now.month}, unsigned{now.day}, unsigned{now.hour},
                        unsigned{now.minute}, unsigned{now.second});
  std::string path = join(resolve_git_dir(repo.path()), kLastSyncMarkerName);
  auto written =
      write_file_atomic(path, std::string_view(text.data(), static_cast<std::size_t>(n)));
  if (!written) return unexpected(GitError::from_io(io_of(written.error())));
  return {};
}

}  // namespace quillbox::sync
