#include "cli/commands/migrate_commands.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "cli/commands/confirm.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"
#include "store/identity/migrations.hpp"
#include "store/store_error.hpp"
#include "store/vault/vault_lock.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::cli {
namespace {

constexpr std::uint64_t kMaxItems = 100000;
constexpr std::uint64_t kMaxBytes = 1073741824;
constexpr std::string_view kNothingToDo = "No legacy path migration is needed.\n";

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// Path order by components: "a/b" sorts before "a.b" although '.' < '/'.
bool component_less(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    std::size_t x = a.find('/'), y = b.find('/');
    std::string_view ca = a.substr(0, x), cb = b.substr(0, y);
    if (ca != cb) return ca < cb;
    a = x == std::string_view::npos ? std::string_view() : a.substr(x + 1);
    b = y == std::string_view::npos ? std::string_view() : b.substr(y + 1);
  }
  return a.size() < b.size();
}

struct Collector {
  std::vector<LegacyMigrationItem> items;
  std::uint64_t total = 0;

  Result<void, std::string> add(const std::string& source, const std::string& destination,
                                std::uint64_t size) {
    if (items.size() >= kMaxItems) {
      return unexpected("migration exceeds item limit (" + std::to_string(kMaxItems) + ")");
    }
    if (size > kMaxBytes) return unexpected("migration file exceeds size limit: " + source);
    if (total + size > kMaxBytes) {
      return unexpected("migration exceeds size limit (" + std::to_string(kMaxBytes) + " bytes)");
    }
    items.push_back({source, destination, size});
    total += size;
    return {};
  }

  Result<void, std::string> collect(const std::string& source, const std::string& destination,
                                    std::string_view shown_name) {
    FileOps& ops = real_file_ops();
    struct stat st {};
    if (auto status = ops.lstat(source, st); !status) {
      if (status.error().code == ENOENT) return {};
      return unexpected(IoError::from(status.error()).text());
    }
    if (S_ISLNK(st.st_mode)) return unexpected("refusing symlink: " + std::string(shown_name));
    if (!S_ISDIR(st.st_mode))
      return add(source, destination, static_cast<std::uint64_t>(st.st_size));
    TRY(add(source, destination, 0));
    std::vector<std::string> names;
    {
      auto fd = ops.open(source, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (!fd) return unexpected(IoError::from(fd.error()).text());
      auto dir = ops.fdopendir(*fd);
      if (!dir) {
        (void)ops.close(*fd);
        return unexpected(IoError::from(dir.error()).text());
      }
      UniqueDir listing(*dir, ops);
      while (true) {
        auto entry = ops.readdir(listing.get());
        if (!entry) return unexpected(IoError::from(entry.error()).text());
        if (!*entry) break;
        if ((*entry)->name == "." || (*entry)->name == "..") continue;
        names.push_back((*entry)->name);
      }
    }
    std::sort(names.begin(), names.end(), component_less);
    for (const std::string& name : names) {
      std::string path = join(source, name);
      TRY(collect(path, join(destination, name), path));
    }
    return {};
  }
};

std::optional<std::string> env_text(const Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::string xdg_dir(const Environment& env, std::string_view variable, std::string_view home,
                    std::string_view fallback) {
  auto value = env_text(env, variable);
  std::string base = value ? *value : join(home, fallback);
  return join(clean_path_lexically(base), "orvanel-vault");
}

}  // namespace

Result<std::optional<std::vector<LegacyMigrationItem>>, std::string> list_legacy_migration(
    const Environment& env) {
  using Items = std::optional<std::vector<LegacyMigrationItem>>;
  auto home = env_text(env, "HOME");
  if (!home) return Items();
  std::string legacy = clean_path_lexically(join(*home, ".quillbox"));
  FileOps& ops = real_file_ops();
  struct stat st {};
  if (auto status = ops.lstat(legacy, st); !status) {
    if (status.error().code == ENOENT) return Items();
    return unexpected(IoError::from(status.error()).text());
  }
  if (!S_ISDIR(st.st_mode)) return unexpected("legacy path is not a directory: " + legacy);
  if (ops.lstat(join(legacy, ".migrated"), st)) return Items();

  std::string config = xdg_dir(env, "XDG_CONFIG_HOME", *home, ".config");
  std::string data = xdg_dir(env, "XDG_DATA_HOME", *home, ".local/share");
  std::string cache = xdg_dir(env, "XDG_CACHE_HOME", *home, ".cache");
  const std::pair<std::string_view, const std::string*> kItems[] = {
      {"config.yaml", &config}, {"vault", &data},   {"audit", &data},
      {"devices.json", &data},  {"pairing", &data}, {"update-cache.json", &cache},
  };
  Collector collector;
  for (const auto& [name, dir] : kItems) {
    TRY(collector.collect(join(legacy, name), join(*dir, name), name));
  }
  std::stable_sort(collector.items.begin(), collector.items.end(),
                   [](const LegacyMigrationItem& a, const LegacyMigrationItem& b) {
                     return component_less(a.destination, b.destination);
                   });
  return Items(std::move(collector.items));
}

CommandResult run_migrate_paths(bool quiet, const Environment& env) {
  auto items = list_legacy_migration(env);
  if (!items) return unexpected("preview path migration: " + items.error());
  std::string out;
  if (!*items) {
    out = kNothingToDo;
  } else {
    out = "Legacy path migration would copy " + std::to_string((*items)->size()) + " item(s):\n";
    for (const LegacyMigrationItem& item : **items) {
      out += "  " + utf8_lossy(item.source) + " -> " + utf8_lossy(item.destination) + " (" +
             std::to_string(item.size) + " bytes)\n";
    }
    out += "Preview only: no changes written.\n";
  }
  if (quiet) return {};
  if (!write_stdout(out)) {
    return unexpected("preview path migration: write migration preview: " +
                      IoError::from_errno(errno ? errno : EIO).text());
  }
  return {};
}

std::uint8_t run_migrate_pseudonymize(const VaultSelection& selection, bool yes, bool quiet) {
  auto run = [&]() -> CommandResult {
    CommandVault vault =
        TRY(open_command_vault(selection, true, UnfinishedMigrationNote::kQuiet));
    if (!yes) {
      write_stderr("Migrate all entries to pseudonymized paths. Make a backup first (y/N): ");
      if (!TRY(read_confirmation_answer())) {
        write_stderr("Canceled\n");
        return {};
      }
    }
    auto report = store::with_vault_lock(vault.store, [&] {
      return store::migrate_pseudonymize_paths(vault.store, vault.identities);
    });
    if (!report) {
      std::string text;
      store::fmt_store_error(report.error(), text);
      return unexpected("migrate pseudonymize: " + text);
    }
    if (quiet) return {};
    if (report->moved > 0) {
      write_stdout("Migrating " + std::to_string(report->moved) +
                   " entries to pseudonymized paths...\nMigration complete. All entries now use "
                   "pseudonymized paths.\n");
    } else {
      write_stdout("No entries to migrate. Enabling pseudonymize_paths in config.\n");
    }
    return {};
  };
  return exit_code_from_result(run());
}

}  // namespace quillbox::cli
