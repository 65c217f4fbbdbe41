#include "sync/archive/pre_migration_backup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

#include "base/config_write_gate.hpp"
#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "crypto/hash.hpp"
#include "store/vault/data_safety_gate.hpp"
#include "sync/archive/backup_verify.hpp"
#include "sync/archive/backup_writer.hpp"

namespace quillbox::sync {
namespace {

std::string os_text(int code) { return IoError::from_errno(code).text(); }

Result<std::string, std::string> canonical(const std::string& path, FileOps& ops) {
  auto real = ops.realpath(path);
  if (!real) return unexpected(os_text(real.error().code));
  return *real;
}

// mkdir then an explicit chmod to 0700 for each missing directory, from the top down.
Result<void, int> create_private_dirs(const std::string& dir, FileOps& ops) {
  std::vector<std::string> missing;
  std::string current = dir;
  while (!current.empty()) {
    struct stat st {};
    if (ops.lstat(current, st)) break;
    missing.push_back(current);
    std::string parent = parent_directory(current);
    if (parent == current) break;
    current = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = ops.mkdir(*it, 0700);
    if (!made) {
      if (made.error().code == EEXIST) continue;
      return unexpected(made.error().code);
    }
    if (::chmod(it->c_str(), 0700) != 0) return unexpected(errno);
  }
  return {};
}

bool inside(const std::string& dir, const std::string& vault) {
  if (dir == vault) return true;
  std::string prefix = vault == "/" ? "/" : vault + "/";
  return dir.starts_with(prefix);
}

// The process id of a stale artifact's name, or nothing when the name does not parse.
std::optional<long> artifact_pid(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value == 0 || value > 0x7fffffff) return std::nullopt;
  return static_cast<long>(value);
}

class PathGate final : public ConfigWriteGate {
 public:
  Result<void, std::string> before_config_write(std::string_view path) override {
    auto gate = store::gate_enclosing_vault(path);
    if (!gate) return unexpected(gate.error().display());
    return {};
  }
};

}  // namespace

Result<std::string, std::string> resolve_backup_dir(const Environment& env) {
  auto usable = [&](std::string_view name) -> std::optional<std::string> {
    auto value = env.get(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
  if (auto state = usable("XDG_STATE_HOME")) return *state + "/quillbox/backups";
  if (auto home = usable("HOME")) return *home + "/.local/state/quillbox/backups";
  if (auto profile = usable("USERPROFILE")) return *profile + "/.local/state/quillbox/backups";
  return unexpected(
      std::string("cannot determine the backup directory: set HOME or XDG_STATE_HOME"));
}

std::string backup_timestamp(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string backup_vault_label(std::string_view canonical_vault) {
  std::string_view last = canonical_vault;
  while (last.size() > 1 && last.ends_with('/')) last.remove_suffix(1);
  if (std::size_t slash = last.rfind('/'); slash != std::string_view::npos) {
    last.remove_prefix(slash + 1);
  }
  std::string text = utf8_lossy(last);
  std::string name;
  std::size_t pos = 0;
  for (int chars = 0; chars < 40 && pos < text.size(); ++chars) {
    std::size_t start = pos;
    (void)decode_utf8(text, pos);
    bool keep =
        pos - start == 1 && (std::isalnum(static_cast<unsigned char>(text[start])) ||
                             text[start] == '-' || text[start] == '.' || text[start] == '_');
    name.push_back(keep ? text[start] : '_');
  }
  if (name.empty()) name = "vault";
  auto digest = crypto::sha256(ByteView(
      reinterpret_cast<const std::uint8_t*>(canonical_vault.data()), canonical_vault.size()));
  return name + "-" + hex_encode(ByteView(digest.data(), 4));
}

void remove_stale_backup_artifacts(const std::string& backup_dir, FileOps& ops) {
  auto fd = ops.open(backup_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return;
  auto stream = ops.fdopendir(*fd);
  if (!stream) {
    (void)ops.close(*fd);
    return;
  }
  UniqueDir listing(*stream, ops);
  std::vector<std::string> stale;
  while (true) {
    auto entry = ops.readdir(listing.get());
    if (!entry || !*entry) break;
    const std::string& name = (*entry)->name;
    std::optional<std::string_view> pid_text;
    if (name.starts_with(".verify-")) {
      std::string_view rest = std::string_view(name).substr(8);
      pid_text = rest.substr(0, rest.find('-'));
    } else if (name.starts_with("pre-zell-") && name.ends_with(".partial")) {
      std::string_view stem = std::string_view(name).substr(0, name.size() - 8);
      std::size_t dot = stem.rfind('.');
      pid_text = dot == std::string_view::npos ? std::string_view() : stem.substr(dot + 1);
    } else {
      continue;
    }
    auto pid = artifact_pid(*pid_text);
    if (pid && !(::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH)) continue;
    stale.push_back(name);
  }
  listing.reset();
  for (const std::string& name : stale) {
    std::string path = backup_dir + "/" + name;
    struct stat st {};
    if (ops.lstat(path, st) && S_ISDIR(st.st_mode)) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    } else {
      (void)ops.unlink(path);
    }
  }
}

Result<void, std::string> flush_directory(const std::string& path, FileOps& ops) {
  auto fd = ops.open(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return unexpected("flush " + utf8_lossy(path) + " to disk: " + os_text(fd.error().code));
  UniqueFd dir(*fd, ops);
  auto synced = sync_retrying(dir.get(), ops);
  if (!synced && synced.error().os_code != EINVAL && synced.error().os_code != ENOTSUP &&
      synced.error().os_code != ENOSYS) {
    return unexpected("flush " + utf8_lossy(path) + " to disk: " + synced.error().text());
  }
  return {};
}

Result<store::BackupReceipt, std::string> write_pre_migration_backup(std::string_view vault_path,
                                                                     const std::string& backup_dir,
                                                                     FileOps& ops) {
  remove_stale_backup_artifacts(backup_dir, ops);
  const std::string vault_text(vault_path);
  auto vault = canonical(vault_text, ops);
  if (!vault) return unexpected("resolve vault " + utf8_lossy(vault_text) + ": " + vault.error());
  if (auto made = create_private_dirs(backup_dir, ops); !made) {
    return unexpected("create backup directory " + utf8_lossy(backup_dir) + ": " +
                      os_text(made.error()));
  }
  auto dir = canonical(backup_dir, ops);
  if (!dir) {
    return unexpected("resolve backup directory " + utf8_lossy(backup_dir) + ": " + dir.error());
  }
  if (inside(*dir, *vault)) {
    return unexpected("the backup directory " + utf8_lossy(*dir) +
                      " is inside the vault; set XDG_STATE_HOME elsewhere");
  }
  const std::string stamp = backup_timestamp(static_cast<std::int64_t>(std::time(nullptr)));
  const std::string label = backup_vault_label(*vault);
  const std::string pid = std::to_string(::getpid());
  std::string final_path;
  std::string partial;
  for (std::uint64_t counter = 0;; ++counter) {
    std::string name = "pre-zell-" + stamp + "-" + label +
                       (counter == 0 ? "" : "-" + std::to_string(counter)) + ".tar.gz";
    final_path = *dir + "/" + name;
    partial = final_path + "." + pid + ".partial";
    struct stat st {};
    if (!ops.lstat(final_path, st) && !ops.lstat(partial, st)) break;
  }

  std::uint64_t files = 0;
  auto publish = [&]() -> Result<void, std::string> {
    auto written =
        write_backup_archive(*vault, partial, false, BackupSelection{true, false, false}, {}, ops);
    if (!written) return unexpected("write backup: " + written.error());
    auto fd = ops.open(partial, O_RDONLY | O_CLOEXEC);
    if (!fd) return unexpected("flush " + partial + " to disk: " + os_text(fd.error().code));
    UniqueFd file(*fd, ops);
    if (auto synced = sync_retrying(file.get(), ops); !synced) {
      return unexpected("flush " + partial + " to disk: " + synced.error().text());
    }
    file.reset();
    auto verified = verify_backup_by_restore(*vault, partial, *dir, ops);
    if (!verified) return unexpected("verification of " + partial + ": " + verified.error());
    files = *verified;
    std::string_view last = std::string_view(partial).substr(partial.rfind('/') + 1);
    if (!is_valid_utf8(last)) return unexpected(std::string("backup name is not valid UTF-8"));
    std::string_view stem = last.substr(0, last.size() - std::string_view(".partial").size());
    std::size_t dot = stem.rfind('.');
    if (!last.ends_with(".partial") || dot == std::string_view::npos) {
      return unexpected("unexpected partial backup name " + std::string(last));
    }
    if (auto renamed = ops.rename(partial, final_path); !renamed) {
      return unexpected("publish backup " + final_path + ": " + os_text(renamed.error().code));
    }
    return {};
  };
  if (auto published = publish(); !published) {
    (void)ops.unlink(partial);
    return unexpected(std::move(published).error());
  }
  TRY(flush_directory(*dir, ops));
  (void)flush_directory(parent_directory(*dir), ops);

  auto fd = ops.open(final_path, O_RDONLY | O_CLOEXEC);
  if (!fd) return unexpected("read back " + final_path + ": " + os_text(fd.error().code));
  UniqueFd file(*fd, ops);
  crypto::Sha256 hash;
  std::vector<std::uint8_t> block(65536);
  std::uint64_t bytes = 0;
  while (true) {
    auto got = ops.read(file.get(), block);
    if (!got) {
      if (got.error().code == EINTR) continue;
      return unexpected("read back " + final_path + ": " + os_text(got.error().code));
    }
    if (*got == 0) break;
    hash.update(std::span<const std::uint8_t>(block.data(), *got));
    bytes += *got;
  }
  return store::BackupReceipt{final_path, hex_encode_32(hash.finish()), bytes, files};
}

Result<store::BackupReceipt, std::string> run_pre_migration_backup_hook(std::string_view vault_path,
                                                                        const Environment& env,
                                                                        FileOps& ops) {
  std::string dir = TRY(resolve_backup_dir(env));
  return write_pre_migration_backup(vault_path, dir, ops);
}

void install_pre_migration_backup_hook() {
  store::install_pre_migration_backup_hook(
      [](std::string_view vault) { return run_pre_migration_backup_hook(vault); });
  static PathGate gate;
  install_config_write_gate(gate);
}

}  // namespace quillbox::sync
