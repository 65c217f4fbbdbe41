#include "cli/server/approval_devices.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/files.hpp"
#include "base/go_time.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/commands/confirm.hpp"
#include "cli/frame/error_report.hpp"
#include "store/store_clock.hpp"

namespace quillbox::cli {
namespace {

constexpr std::uint64_t kUnbounded = UINT64_MAX;
constexpr std::uint64_t kHealthLimit = 16777216;

bool is_digest_key(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The first n characters (not bytes) of a text.
std::string first_characters(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < n; ++count) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  return std::string(text.substr(0, std::min(at, text.size())));
}

std::string store_path(const std::string& vault_dir) {
  return vault_dir + "/" + std::string(sync::kDeviceSessionsPath);
}

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t characters = 0;
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  if (characters < width) out.append(width - characters, ' ');
  return out;
}

std::string device_state(const sync::DeviceSession& session, WallTime now) {
  if (session.revoked) return "revoked";
  auto expires = parse_rfc3339_time(session.expires_at);
  if (expires && unix_seconds(*expires) < now.seconds) return "expired";
  return "active";
}

void default_io(ApprovalDeviceIo& io) {
  if (!io.out) io.out = [](std::string_view text) { (void)write_stdout(text); };
  if (!io.err) io.err = [](std::string_view text) { (void)write_stderr(text); };
  if (!io.read_line) {
    io.read_line = []() -> std::optional<std::string> {
      auto answer = read_confirmation_answer();
      if (!answer) return std::nullopt;
      return std::string(*answer ? "y" : "n");
    };
  }
}

}  // namespace

Result<ParsedDeviceSessions, std::string> parse_approval_device_sessions(std::string_view bytes) {
  auto decoded = sync::parse_device_sessions_json(bytes);
  if (!decoded) return unexpected("parse device sessions: " + decoded.error().text());
  if (auto times = sync::parse_device_session_times(*decoded); !times) {
    return unexpected("parse device sessions: " + times.error());
  }
  ParsedDeviceSessions parsed;
  for (auto& [key, session] : *decoded) {
    if (is_digest_key(key)) {
      parsed.sessions.insert_or_assign(key, std::move(session));
      continue;
    }
    if (session.prefix.empty()) session.prefix = first_characters(key, 4);
    parsed.sessions.insert_or_assign(store::hash_sha256_hex(as_bytes(key)), std::move(session));
    parsed.changed = true;
  }
  return parsed;
}

Result<void, std::string> save_approval_device_store(const DeviceApprovalStore& store,
                                                     FileOps& ops) {
  if (!store.path) return {};
  std::string text = sync::write_device_sessions_json(store.sessions);
  if (auto made = ensure_private_dir(parent_directory(*store.path), ops); !made) {
    return unexpected(made.error().text());
  }
  if (auto written = write_file_atomic(*store.path, text, ops); !written) {
    return unexpected(written.error().is_not_regular_file()
                          ? std::string("refusing a symlinked or non-regular target")
                          : written.error().io.text());
  }
  return {};
}

Result<DeviceApprovalStore, std::string> load_approval_device_store(
    const std::optional<std::string>& vault_dir, FileOps& ops) {
  DeviceApprovalStore store;
  if (!vault_dir) return store;
  store.path = store_path(*vault_dir);
  auto content = read_file_bounded(*store.path, kUnbounded, ops);
  if (!content) {
    return unexpected("load device session store: " +
                      (content.error().is_not_regular_file()
                           ? std::string("refusing a symlinked or non-regular target")
                           : content.error().io.text()));
  }
  if (!*content) {
    if (auto saved = save_approval_device_store(store, ops); !saved) {
      return unexpected("load device session store: " + saved.error());
    }
    return store;
  }
  auto parsed = parse_approval_device_sessions(**content);
  if (!parsed) return unexpected("load device session store: " + parsed.error());
  store.sessions = std::move(parsed->sessions);
  if (parsed->changed) {
    if (auto saved = save_approval_device_store(store, ops); !saved) {
      return unexpected("load device session store: " + saved.error());
    }
  }
  return store;
}

std::string short_device_time(std::string_view text) {
  if (text.size() < 16 || text[10] != 'T') return std::string(text);
  return std::string(text.substr(0, 10)) + " " + std::string(text.substr(11, 5));
}

Result<void, std::string> run_device_approval_list(const std::string& vault_dir, bool quiet,
                                                   ApprovalDeviceIo io) {
  default_io(io);
  if (auto content = read_file_bounded(store_path(vault_dir), kUnbounded, *io.ops);
      content && *content) {
    if (auto decoded = sync::parse_device_sessions_json(**content)) {
      if (auto times = sync::parse_device_session_times(*decoded); !times) {
        return unexpected(
            "load approval device store: load device session store: parse device sessions: " +
            times.error());
      }
    }
  }
  auto store = load_approval_device_store(vault_dir, *io.ops);
  if (!store) return unexpected("load approval device store: " + store.error());
  if (quiet) return {};
  if (store->sessions.empty()) {
    io.out("No approval devices enrolled.\n");
    return {};
  }
  auto row = [](std::string_view id, std::string_view token, std::string_view name,
                std::string_view enrolled, std::string_view expires, std::string_view state) {
    return padded(id, 24) + " " + padded(token, 6) + " " + padded(name, 24) + " " +
           padded(enrolled, 20) + " " + padded(expires, 20) + " " + std::string(state) + "\n";
  };
  std::string text = row("DEVICE ID", "TOKEN", "NAME", "ENROLLED", "EXPIRES", "STATUS");
  WallTime now = io.clock->now();
  for (const auto& [key, session] : store->sessions) {
    text += row(session.device_id, session.prefix + "\u2026",
                session.name.empty() ? "(unnamed)" : session.name,
                short_device_time(session.created_at), short_device_time(session.expires_at),
                device_state(session, now));
  }
  io.out(text);
  return {};
}

Result<void, std::string> run_device_approval_revoke(const std::string& vault_dir,
                                                     std::string_view device_id, bool yes,
                                                     bool quiet, ApprovalDeviceIo io) {
  default_io(io);
  auto store = load_approval_device_store(vault_dir, *io.ops);
  if (!store) return unexpected("load approval device store: " + store.error());
  bool found = false;
  for (const auto& [key, session] : store->sessions)
    found = found || session.device_id == device_id;
  if (!found) return unexpected("approval device " + std::string(device_id) + " not found");
  if (!yes) {
    io.err("This will revoke approval device " + std::string(device_id) + ". Continue? [y/N]: ");
    std::optional<std::string> line = io.read_line();
    std::string answer = line ? std::string(trim_unicode_space(*line)) : "";
    if (answer != "y" && answer != "Y") {
      io.err("Canceled\n");
      return {};
    }
  }
  // Revocations the server wrote meanwhile are kept.
  if (auto content = read_file_bounded(store_path(vault_dir), kUnbounded, *io.ops);
      content && *content) {
    if (auto current = parse_approval_device_sessions(**content)) {
      for (const auto& [key, session] : current->sessions) {
        auto it = store->sessions.find(key);
        if (session.revoked && it != store->sessions.end()) it->second.revoked = true;
      }
    }
  }
  for (auto& [key, session] : store->sessions) {
    if (session.device_id == device_id) session.revoked = true;
  }
  if (auto saved = save_approval_device_store(*store, *io.ops); !saved) {
    return unexpected("save approval device store: " + saved.error());
  }
  if (!quiet) io.out("Approval device " + std::string(device_id) + " revoked.\n");
  return {};
}

Result<std::optional<std::string>, std::string> read_approval_device_store(int dir_fd,
                                                                           std::string_view path,
                                                                           FileOps& ops) {
  const std::string name = "device-sessions.json";
  auto fd = ops.openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
  if (!fd) {
    if (fd.error().code == ENOENT) return std::optional<std::string>{};
    return unexpected("read approval device store " + std::string(path) + ": " +
                      IoError::from(fd.error()).text());
  }
  UniqueFd held(*fd, ops);
  struct stat st {};
  if (auto status = ops.fstat(held.get(), st); !status) {
    return unexpected("stat approval device store " + std::string(path) + ": " +
                      IoError::from(status.error()).text());
  }
  if (!S_ISREG(st.st_mode)) {
    return unexpected("approval device store is not a regular file: " + std::string(path));
  }
  std::string out;
  std::uint8_t buffer[65536];
  for (;;) {
    auto got = ops.read(held.get(), std::span<std::uint8_t>(buffer, sizeof buffer));
    if (!got) {
      if (got.error().code == EINTR) continue;
      return unexpected("read approval device store " + std::string(path) + ": " +
                        IoError::from(got.error()).text());
    }
    if (*got == 0) break;
    out.append(reinterpret_cast<const char*>(buffer), *got);
    if (out.size() > kHealthLimit) {
      return unexpected("approval device store exceeds " + std::to_string(kHealthLimit) +
                        " bytes: " + std::string(path));
    }
  }
  return std::optional<std::string>(std::move(out));
}

}  // namespace quillbox::cli
