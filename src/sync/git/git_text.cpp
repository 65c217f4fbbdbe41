#include "sync/git/git_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"

namespace quillbox::sync {

namespace {

std::vector<std::string_view> nul_pieces(std::string_view bytes) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    if (end > start) pieces.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::uint8_t byte_at(std::string_view text, std::size_t i) {
  return static_cast<std::uint8_t>(text[i]);
}

bool in_range(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) { return b >= lo && b <= hi; }

}  // namespace

std::string describe_utf8_error(std::string_view text) {
  std::size_t at = valid_utf8_prefix(text);
  if (at == text.size()) return {};
  std::string_view rest = text.substr(at);
  std::uint8_t first = byte_at(rest, 0);
  // The allowed range of the second byte by lead byte, as RFC 3629 restricts it (no overlong
  // forms, no surrogates, nothing above U+10FFFF); later bytes are plain continuation bytes.
  std::size_t width = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (in_range(first, 0xC2, 0xDF)) {
    width = 2;
  } else if (in_range(first, 0xE0, 0xEF)) {
    width = 3;
    if (first == 0xE0) lo = 0xA0;
    if (first == 0xED) hi = 0x9F;
  } else if (in_range(first, 0xF0, 0xF4)) {
    width = 4;
    if (first == 0xF0) lo = 0x90;
    if (first == 0xF4) hi = 0x8F;
  }
  auto invalid = [&](std::size_t length) {
    return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " +
           std::to_string(at);
  };
  if (width == 0) return invalid(1);
  for (std::size_t i = 1; i < width; ++i) {
    if (i >= rest.size()) return "incomplete utf-8 byte sequence from index " + std::to_string(at);
    std::uint8_t b = byte_at(rest, i);
    bool ok = i == 1 ? in_range(b, lo, hi) : in_range(b, 0x80, 0xBF);
    if (!ok) return invalid(i);
  }
  return invalid(1);  // not reached: a complete valid sequence would have been accepted
}

Result<std::string_view, GitError> require_utf8(std::string_view text) {
  std::string problem = describe_utf8_error(text);
  if (!problem.empty()) return unexpected(GitError::invalid_output(std::move(problem)));
  return text;
}

std::vector<std::string> split_nul_records(std::string_view bytes) {
  std::vector<std::string> records;
  for (std::string_view piece : nul_pieces(bytes)) records.push_back(utf8_lossy(piece));
  return records;
}

Result<std::vector<std::string>, GitError> split_nul_records_utf8(std::string_view bytes) {
  std::vector<std::string> records;
  for (std::string_view piece : nul_pieces(bytes)) {
    records.emplace_back(TRY(require_utf8(piece)));
  }
  return records;
}

Result<void, GitError> validate_remote_name(std::string_view name) {
  bool bad =
      name.empty() || name.front() == '-' || name.find_first_of("/\\") != std::string_view::npos;
  for (std::size_t pos = 0; !bad && pos < name.size();) {
    char32_t c = decode_utf8(name, pos);
    if (c != kInvalidUtf8 && is_unicode_space(c)) bad = true;
  }
  if (bad) return unexpected(GitError::invalid_output("invalid remote name: " + std::string(name)));
  return {};
}

bool is_git_object_id(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) && std::all_of(text.begin(), text.end(), is_hex);
}

bool is_auth_failure_text(std::string_view text) {
  return contains_any(ascii_lower(text),
                      {"authentication", "credentials", "error: 401", "error: 403",
                       "could not read username", "terminal prompts disabled"});
}

bool is_network_failure_text(std::string_view text) {
  std::string lower = ascii_lower(text);
  return contains_any(lower, {"no route to host",
                              "connection refused",
                              "connection timed out",
                              "operation timed out",
                              "i/o timeout",
                              "no such host",
                              "could not resolve hostname",
                              "name or service not known",
                              "network is unreachable",
                              "host is unreachable",
                              "connection reset by peer",
                              "timed out",
                              "timeout",
                              "connection",
                              "refused",
                              "network",
                              "tls",
                              "eof",
                              "couldn't connect",
                              "unable to access"});
}

std::string classify_pull_error(const GitError& error) {
  std::string text = error.display();
  std::string_view category = "pull failed";
  if (is_network_failure_text(text)) {
    category = kNetworkFailureCategory;
  } else if (is_auth_failure_text(text)) {
    category = "authentication failed - please check your credentials";
  }
  return "push failed: " + std::string(category) + ": " + text;
}

std::string classify_push_error(const GitError& error) {
  std::string text = error.display();
  std::string_view category = "push failed";
  if (contains_any(text, {"known_hosts", "known hosts", "SSH_KNOWN_HOSTS"})) {
    category = "SSH configuration error - please check known_hosts or SSH_KNOWN_HOSTS";
  } else if (is_auth_failure_text(text)) {
    category = "authentication failed - please check your credentials";
  } else if (is_network_failure_text(text)) {
    category = kNetworkFailureCategory;
  }
  return "push failed: " + std::string(category) + ": " + text;
}

bool is_up_to_date_error(const GitError& error) {
  return error.is(GitErrorKind::kCommandFailed) &&
         contains_any(error.text, {"Everything up-to-date", "Already up to date"});
}

}  // namespace quillbox::sync
