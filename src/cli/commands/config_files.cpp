#include "cli/commands/config_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/file_write_gate.hpp"
#include "base/gcc_false_positives.hpp"
#include "base/utf8.hpp"
#include "cli/frame/error_report.hpp"
#include "core/config_read.hpp"
#include "json/writer.hpp"

namespace quillbox::cli {
namespace {

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t slash = path.find('/', begin);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > begin) out.push_back(path.substr(begin, slash - begin));
    begin = slash + 1;
  }
  return out;
}

std::string replace_line_separators(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

bool write_all_to(std::FILE* out, std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
  return std::fflush(out) == 0;
}

}  // namespace

CommandError config_failure(ConfigFailureKind kind, std::string text) {
  switch (kind) {
    case kConfigLoadFailure:
    case kConfigInvalidAfterUpdate:
      return CommandError::config_invalid(std::move(text));
    case kConfigGeneralFailure:
      return CommandError::general(std::move(text), 1);
    case kConfigLockedFailure:
      return CommandError::vault_locked(std::move(text));
    case kConfigFailure:
      break;
  }
  return CommandError::general(std::move(text), 6);
}

Result<std::string, IoError> read_config_bytes(const std::string& path, FileOps& ops) {
  auto fd = ops.open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (!fd) return unexpected(IoError::from(fd.error()));
  UniqueFd file(*fd, ops);
  struct stat st {};
  if (auto s = ops.fstat(file.get(), st); !s) return unexpected(IoError::from(s.error()));
  if (S_ISDIR(st.st_mode)) return unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return unexpected(IoError::with_message("not a regular file"));
  std::string out;
  std::uint8_t buffer[16384];
  for (;;) {
    auto n = ops.read(file.get(), buffer);
    if (!n) {
      if (n.error().code == EINTR) continue;
      return unexpected(IoError::from(n.error()));
    }
    if (*n == 0) break;
    if (out.size() + *n > core::kMaxConfigFileBytes) {
      return unexpected(IoError::with_message(
          "file exceeds " + std::to_string(core::kMaxConfigFileBytes) + " bytes"));
    }
    out.append(reinterpret_cast<const char*>(buffer), *n);
  }
  return out;
}

std::string os_error_text(const IoError& error) { return error.text(); }

Result<std::string, std::string> resolve_config_file_path(
    const std::optional<std::string>& file_option, const std::optional<std::string>& vault_dir,
    const Environment& env) {
  if (file_option && !file_option->empty()) return *file_option;
  if (vault_dir) return clean_path_lexically(join_path(*vault_dir, "config.yaml"));
  std::optional<std::string> home = env.get("HOME");
  if (home && !home->empty())
    return clean_path_lexically(join_path(*home, ".quillbox/config.yaml"));
  return unexpected(std::string("cannot determine config file path"));
}

std::string config_vault_dir(std::string_view config_path) {
  std::size_t slash = config_path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(config_path.substr(0, slash));
}

bool path_has_parent_component(std::string_view path) {
  for (std::string_view part : components(path)) {
    if (part == "..") return true;
  }
  return false;
}

std::string canonicalize_existing_prefix(const std::string& path, FileOps& ops) {
  std::string current = path;
  std::vector<std::string> missing;
  for (;;) {
    struct stat st {};
    if (ops.stat(current, st)) {
      std::string out = current;
      if (auto real = ops.realpath(current)) out = *real;
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) out = join_path(out, *it);
      return out;
    }
    std::vector<std::string_view> parts = components(current);
    if (parts.empty() || parts.back() == "." || parts.back() == "..") return path;
    std::string_view trimmed = current;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    std::size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) return path;
    missing.emplace_back(parts.back());
    current = slash == 0 ? "/" : std::string(trimmed.substr(0, slash));
  }
}

std::optional<std::string> format_go_path_error(std::string_view path, const IoError& error,
                                                bool read) {
  std::optional<std::string_view> wording = go_errno_wording(error.os_code);
  if (!wording) return std::nullopt;
  std::string_view op = read && error.os_code == EISDIR ? "read" : "open";
  return std::string(op) + " " + std::string(path) + ": " + std::string(*wording);
}

std::string format_go_path_error_for_op(std::string_view op, std::string_view path,
                                        const IoError& error) {
  std::string_view wording = "input/output error";
  switch (error.os_code) {
    case ENOENT:
      wording = "no such file or directory";
      break;
    case EACCES:
    case EPERM:
      wording = "permission denied";
      break;
    case EISDIR:
      wording = "is a directory";
      break;
    default:
      break;
  }
  if (error.os_code == EISDIR) op = "read";
  return std::string(op) + " " + std::string(path) + ": " + std::string(wording);
}

std::string format_config_read_error(std::string_view path, const core::ConfigError& error) {
  if (error.kind == core::ConfigErrorKind::kRead) {
    if (auto text = format_go_path_error(clean_path_lexically(path), error.io, true)) return *text;
  }
  return error.message();
}

Result<std::string, CommandError> read_config_file(const std::string& path, bool read_prefix,
                                                   FileOps& ops) {
  std::string cleaned = clean_path_lexically(path);
  auto text = read_config_bytes(cleaned, ops);
  if (text) return std::move(*text);
  if (auto go = format_go_path_error(cleaned, text.error(), true)) {
    std::string inner = read_prefix ? "cannot read config file: " + *go : *go;
    return unexpected(config_failure(kConfigLoadFailure, "cannot load config: " + inner));
  }
  return unexpected(
      config_failure(kConfigFailure, "cannot load config: " + os_error_text(text.error())));
}

Result<void, std::string> write_config_atomic(const std::string& path, std::string_view bytes,
                                              FileOps& ops) {
  std::vector<std::string_view> parts = components(path);
  bool plain_name = !parts.empty() && parts.back() != "." && parts.back() != ".." &&
                    !path.ends_with('/') && is_valid_utf8(parts.back());
  if (!plain_name) return unexpected(std::string("cannot write config: invalid path"));
  if (auto gated = gate_file_write(path); !gated) {
    return unexpected("cannot write config: " + os_error_text(gated.error()));
  }
  std::string cleaned = clean_path_lexically(path);
  std::string temp = join_path(parent_directory(cleaned), "." + std::string(parts.back()) +
                                                              ".tmp-" + std::to_string(::getpid()));
  if (auto replaced = replace_file_through(temp, path, bytes, ops); !replaced) {
    return unexpected("cannot write config: " + os_error_text(replaced.error()));
  }
  return {};
}

std::string json_string_literal(std::string_view text) {
  std::string out;
  json::append_json_string(out, text, json::JsonEscaping::kStandard);
  return replace_line_separators(std::move(out));
}

Result<void, std::string> print_config_value(std::string_view value, std::string_view key,
                                             std::string_view format, std::FILE* out) {
  if (format == "json") {
    std::string line = "{" + json_string_literal(key) + ":" + json_string_literal(value) + "}\n";
    if (!write_all_to(out, line)) {
      return unexpected("cannot write config: " + os_error_text(IoError::from_errno(errno)));
    }
    return {};
  }
  std::string line = std::string(value) + "\n";
  if (!write_all_to(out, line)) {
    return unexpected("cannot write config: " + os_error_text(IoError::from_errno(errno)));
  }
  return {};
}

Result<void, std::string> print_json_value(const json::JsonValue& value, bool quiet,
                                           std::FILE* out) {
  if (quiet) return {};
  json::JsonWriter writer(json::JsonEscaping::kStandard);
  writer.value(value, json::MemberOrder::kAsStored);
  std::string text = replace_line_separators(writer.take()) + "\n";
  if (!write_all_to(out, text)) return unexpected(os_error_text(IoError::from_errno(errno)));
  return {};
}

// g++ 12 -O3: the colour code text (see the header).
QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_BEGIN
std::string colorize_text_for(std::string_view text, std::uint8_t color, const Environment& env,
                              bool stdout_tty, bool stderr_tty) {
  std::optional<std::string> no_color = env.get("NO_COLOR");
  if ((no_color && !no_color->empty()) || !stderr_tty || !stdout_tty) return std::string(text);
  auto read_var = [&](std::string_view name) {
    std::optional<std::string> v = env.get(name);
    return v && is_valid_utf8(*v) ? *v : std::string();
  };
  std::string term = read_var("TERM");
  std::string colorterm = read_var("COLORTERM");
  for (char& c : colorterm) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string code;
  if (((colorterm == "truecolor" || colorterm == "24bit") && !term.starts_with("screen")) ||
      term.find("256color") != std::string::npos || colorterm == "true" || colorterm == "yes") {
    code = "38;5;" + std::to_string(color);
  } else if (term.empty() || term == "dumb") {
    return std::string(text);
  } else {
    code = color == 82 ? "92" : color == 220 ? "93" : "91";
  }
  return "\x1b[" + code + "m" + std::string(text) + "\x1b[0m";
}
QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_END

std::string colorize_terminal_text(std::string_view text, std::uint8_t color,
                                   const Environment& env) {
  return colorize_text_for(text, color, env, ::isatty(STDOUT_FILENO) == 1,
                           ::isatty(STDERR_FILENO) == 1);
}

void print_config_warning(std::string_view text) {
  (void)write_stderr(colorize_terminal_text(text, 220) + "\n");
}

}  // namespace quillbox::cli
