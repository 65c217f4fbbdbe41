#include "cli/commands/import_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <optional>
#include <vector>

#include "base/command_runner.hpp"
#include "base/go_quote.hpp"
#include "base/go_time.hpp"
#include "base/hex.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/commands/add.hpp"
#include "cli/commands/entry_write_path.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"
#include "crypto/random.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/entry_write.hpp"
#include "store/entries/secret_type.hpp"
#include "store/vault/unlocked_vault.hpp"
#include "store/vault/vault_lock.hpp"
#include "sync/git/auto_commit.hpp"
#include "sync/importer/bitwarden.hpp"
#include "sync/importer/csv_import.hpp"
#include "sync/importer/cxf_import.hpp"
#include "sync/importer/entry_path.hpp"
#include "sync/importer/onepux.hpp"
#include "sync/importer/pass.hpp"

namespace quillbox::cli {
namespace {

using sync::ImportFormat;

struct ImportOutput {
  bool quiet = false;
  void line(std::string_view text) const {
    if (!quiet) (void)write_stdout(std::string(text) + "\n");
  }
};

Result<std::string, std::string> new_import_id() {
  std::array<std::uint8_t, 4> random{};
  if (auto filled = crypto::system_random().fill(random); !filled) {
    return unexpected("generate import ID: " +
                      std::string(crypto::primitive_error_text(filled.error())));
  }
  std::string date = format_rfc3339_nano(now_utc_timestamp()).substr(0, 10);
  std::erase(date, '-');
  return "import-" + date + "-" + hex_encode(random);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The format named by --format, or the one the file name's extension suggests.
Result<ImportFormat, std::string> choose_format(const std::optional<std::string>& option,
                                                std::string_view source) {
  std::string name;
  if (option && !option->empty()) {
    name = lower_ascii(trim_unicode_space(*option));
  } else {
    std::string_view base = source.substr(source.rfind('/') + 1);
    std::size_t dot = base.rfind('.');
    std::string extension = dot == std::string_view::npos ? "" : lower_ascii(base.substr(dot));
    if (extension == ".csv") {
      name = "csv";
    } else if (extension == ".zip") {
      name = "cxf";
    } else if (extension == ".json") {
      name = "json";
    } else if (extension == ".yaml" || extension == ".yml") {
      name = "yaml";
    } else {
      return unexpected("cannot detect format from file extension " + quote_go_string(extension) +
                        "; use --format to specify");
    }
  }
  auto format = sync::parse_import_format_name(name);
  if (!format) return unexpected(format.error().text());
  return *format;
}

std::string_view profile_title(ImportFormat format) {
  switch (format) {
    case ImportFormat::kApple:
      return "Apple Passwords (iCloud Keychain)";
    case ImportFormat::kChrome:
      return "Chrome / Chromium";
    default:
      return "Firefox";
  }
}

// A detected CSV export whose header names a browser's or Apple's columns is read as that one.
ImportFormat sniff_csv_profile(const std::string& source, const ImportOutput& out) {
  auto fd = real_file_ops().open(source, O_RDONLY | O_CLOEXEC);
  if (!fd) return ImportFormat::kCsv;
  UniqueFd file(*fd, real_file_ops());
  SecretString head;
  SecretBytes chunk(64 * 1024);
  while (head.size() <= sync::kImportSourceLimit) {
    auto n = real_file_ops().read(file.get(), chunk.span());
    if (!n) return ImportFormat::kCsv;
    if (*n == 0) break;
    std::size_t take = std::min<std::size_t>(*n, sync::kImportSourceLimit + 1 - head.size());
    head.append(reinterpret_cast<const char*>(chunk.data()), take);
  }
  auto header = sync::read_csv_header_record(head.view());
  if (!header) return ImportFormat::kCsv;
  ImportFormat profile = sync::detect_csv_header_profile(*header);
  if (profile != ImportFormat::kCsv) {
    out.line("Detected " + std::string(profile_title(profile)) + " CSV export from header row");
  }
  return profile;
}

Result<void, std::string> preview(ImportFormat format, const std::string& mapping,
                                  const ImportOutput& out) {
  out.line("Import format: " + std::string(sync::import_format_name(format)));
  if (!sync::is_csv_format(format)) return {};
  std::optional<sync::CsvMapping> given;
  if (!mapping.empty()) {
    auto parsed = sync::parse_csv_mapping(mapping);
    if (!parsed) return unexpected("invalid CSV mapping: parse csv mapping: " + parsed.error());
    given = std::move(*parsed);
  }
  std::vector<std::string> pairs;
  for (const auto& [field, column] : sync::default_csv_mapping(format, given)) {
    pairs.push_back(field + "=" + column);
  }
  std::stable_sort(pairs.begin(), pairs.end());
  std::string joined;
  for (const std::string& pair : pairs) joined += (joined.empty() ? "" : ", ") + pair;
  out.line("CSV mapping: " + joined);
  return {};
}

std::string trim_slashes(std::string_view text) {
  while (text.starts_with('/')) text.remove_prefix(1);
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

// Go's path.Join of the prefix and the path.
std::string join_clean(std::string_view prefix, std::string_view path) {
  std::string joined = std::string(prefix) + "/" + std::string(path);
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  std::string out;
  for (std::string_view part : parts) out += (out.empty() ? "" : "/") + std::string(part);
  return out.empty() ? "." : out;
}

// The whole source, read after the size check of its status.
Result<std::vector<sync::ImportedEntry>, std::string> parse_source(
    const std::string& source, ImportFormat format,
    const std::optional<sync::CsvMapping>& mapping) {
  auto fd = real_file_ops().open(source, O_RDONLY | O_CLOEXEC);
  if (!fd) return unexpected(sync::import_open_error(source, IoError::from(fd.error())));
  UniqueFd file(*fd, real_file_ops());
  struct stat st {};
  if (auto status = real_file_ops().fstat(file.get(), st); !status) {
    return unexpected(sync::import_stat_error(source, IoError::from(status.error())));
  }
  if (static_cast<std::uint64_t>(st.st_size) > sync::kImportSourceLimit) {
    return unexpected("import source exceeds maximum size of " +
                      std::to_string(sync::kImportSourceLimit) + " bytes");
  }
  Result<std::vector<sync::ImportedEntry>, sync::ImportError> parsed;
  if (format == ImportFormat::kPass) {
    auto runner = new_system_command_runner(process_environment());
    parsed = sync::walk_pass_store(source, "gpg", *runner);
  } else {
    SecretString data;
    SecretBytes chunk(64 * 1024);
    while (true) {
      auto n = real_file_ops().read(file.get(), chunk.span());
      if (!n) return unexpected(sync::import_read_error(format, source, IoError::from(n.error())));
      if (*n == 0) break;
      data.append(reinterpret_cast<const char*>(chunk.data()), *n);
    }
    if ((format == ImportFormat::kCxf || format == ImportFormat::kOnePassword) &&
        data.size() >= sync::kImportSourceLimit) {
      return unexpected("parse import source: import source exceeds maximum size of " +
                        std::to_string(sync::kImportSourceLimit) + " bytes");
    }
    switch (format) {
      case ImportFormat::kBitwarden:
        parsed = sync::parse_bitwarden_export(data.view());
        break;
      case ImportFormat::kCxf:
        parsed = sync::read_cxf_source(data.view());
        break;
      case ImportFormat::kOnePassword:
        parsed = sync::parse_1pux_export(data.view());
        break;
      default:
        parsed = sync::parse_csv_import(format, data.view(), mapping);
        break;
    }
  }
  if (!parsed) return unexpected(sync::wrap_import_parse_error(parsed.error()));
  return std::move(*parsed);
}

// The reason of a failed existence check, as the earlier tool worded it.
std::string check_reason(const std::string& vault, std::string_view path,
                         const store::StoreError& error) {
  if (error.io.os_code == ENAMETOOLONG && !error.path.empty()) {
    std::string shown = error.path;
    if (shown.starts_with(vault + "/")) shown = shown.substr(vault.size() + 1);
    std::replace(shown.begin(), shown.end(), '\\', '/');
    return "statat " + shown + ": file name too long";
  }
  if (error.kind == store::StoreErrorKind::kInvalidEntryPath) {
    if (auto valid = sync::validate_entry_path(path); !valid) return valid.error();
  }
  return error.display();
}

std::string entry_check_error(std::string_view path, std::string_view reason) {
  return "cannot check entry: cannot read entry " + utf8_lossy(path) + ": " + std::string(reason) +
         ": " + std::string(reason);
}

using ImportVault = CommandVault;

// The writes of one import: one vault lock, taken at the first write, and one batch, flushed
// once; the lines that report writes wait for the flush.
class ImportWrites {
 public:
  explicit ImportWrites(ImportVault& vault)
      : vault_(vault), batch_(vault.store, vault.identities) {}
  ImportWrites(const ImportWrites&) = delete;
  ImportWrites& operator=(const ImportWrites&) = delete;

  bool holds(std::string_view path) const { return batch_.holds(path); }

  Result<store::EntryBatch*, std::string> batch() {
    if (!lock_) {
      auto lock = store::acquire_vault_lock(vault_.store.root_fd(), vault_.store.root(), true,
                                            vault_.store.ops());
      if (!lock) return unexpected(lock.error().display());
      lock_.emplace(std::move(*lock));
    }
    return &batch_;
  }

  // path: the entry whose storing the line reports, or empty.
  void line(std::string text, std::string path = {}) {
    lines_.push_back({std::move(text), std::move(path)});
  }

  // The flush, the lines of what it stored, the lock's release, then one auto-commit.
  Result<void, std::string> finish(const ImportOutput& out) {
    Result<void, std::string> result;
    if (lock_) {
      if (auto flushed = batch_.flush(); !flushed) {
        result = unexpected("cannot write entry: " + flushed.error().display());
      }
    }
    for (const auto& [text, path] : lines_) {
      if (path.empty() || batch_.stored(path)) out.line(text);
    }
    lines_.clear();
    if (!lock_) return result;
    auto released = store::release_vault_lock(std::move(*lock_));
    lock_.reset();
    if (!released) return unexpected(released.error().display());
    std::vector<std::string> files = batch_.stored_files();
    if (files.empty()) return result;
    std::string message = files.size() == 1 ? "Update " + first_path_
                                            : "Import " + std::to_string(files.size()) + " entries";
    auto committed =
        sync::auto_commit_vault_files(vault_, files, std::move(message), sync::system_git_runner());
    if (!committed) (void)write_stderr("Warning: auto-commit failed: " + committed.error() + "\n");
    return result;
  }

  void wrote(const std::string& path) {
    if (first_path_.empty()) first_path_ = path;
  }

 private:
  struct Line {
    std::string text;
    std::string path;
  };
  ImportVault& vault_;
  store::EntryBatch batch_;
  std::optional<store::VaultLock> lock_;
  std::vector<Line> lines_;
  std::string first_path_;
};

Result<bool, std::string> entry_exists(ImportVault& vault, const ImportWrites& writes,
                                       const std::string& path) {
  if (is_valid_utf8(path)) {
    if (writes.holds(path)) return true;
    store::UnlockedVault view(vault.store, vault.identities);
    auto loaded = view.load_entry_counted(path);
    if (loaded) return true;
    if (loaded.error().kind == store::StoreErrorKind::kEntryNotFound) return false;
    return unexpected(entry_check_error(path, check_reason(vault.dir, path, loaded.error())));
  }
  if (auto valid = sync::validate_entry_path(path); !valid) {
    return unexpected(entry_check_error(path, valid.error()));
  }
  if (vault.store.config().pseudonymize_paths) return false;
  return sync::native_entry_file_exists(path, vault.dir + "/entries") ||
         sync::native_entry_file_exists(path, vault.dir);
}

std::string_view usage_hint_for(std::string_view type) {
  std::optional<store::SecretType> parsed = store::parse_secret_type(type);
  return parsed ? store::default_usage_hint(*parsed) : std::string_view();
}

// The record's secret type replaces the written entry's secret metadata, in a write of its own.
Result<void, std::string> set_secret_metadata(store::EntryBatch& batch, const std::string& path,
                                              const std::string& type) {
  store::SharedReadBudget budget;
  auto entry = batch.load(path, budget);
  if (!entry) return unexpected("cannot read entry " + path + ": " + entry.error().display());
  entry->secret_meta = store::SecretMetadata{};
  entry->secret_meta.type = type;
  entry->secret_meta.usage_hint = std::string(usage_hint_for(type));
  std::string now = format_rfc3339_nano(now_utc_timestamp());
  if (auto written = batch.write(path, *entry, now); !written) {
    return unexpected(written.error().display());
  }
  return {};
}

struct Counters {
  std::uint64_t imported = 0;
  std::uint64_t skipped = 0;
  // "{path}: {what was not kept and why}", for the entries imported without part of their item.
  std::vector<std::string> not_kept;
};

void count_imported(const sync::ImportedEntry& record, const std::string& path,
                    Counters& counters) {
  ++counters.imported;
  if (!record.notices) return;
  for (const std::string& notice : *record.notices) {
    counters.not_kept.push_back(utf8_lossy(path) + ": " + notice);
  }
}

// A warning for each value that was not kept, written even with --quiet: it tells of data the
// vault does not have.
void print_not_kept(const Counters& counters) {
  for (const std::string& warning : counters.not_kept) {
    (void)write_stderr("Warning: not kept from " + warning + "\n");
  }
}

void print_summary(const Counters& counters, const ImportOutput& out) {
  out.line("Import summary: " + std::to_string(counters.imported) + " imported, " +
           std::to_string(counters.skipped) + " skipped");
  print_not_kept(counters);
}

Result<void, std::string> import_one(ImportVault& vault, ImportWrites& writes,
                                     sync::ImportedEntry& record, const std::string& prefix,
                                     const tree::Import& options, Counters& counters) {
  if (record.skipped) {
    writes.line("Skipped " + utf8_lossy(record.path) + ": " + *record.skipped);
    ++counters.skipped;
    return {};
  }
  std::string path = trim_slashes(record.raw_path ? *record.raw_path : record.path);
  if (!prefix.empty()) {
    path = path.empty() ? prefix : join_clean(prefix, path);
  } else if (path.empty()) {
    writes.line("Skipped entry with empty path");
    ++counters.skipped;
    return {};
  }
  bool exists = TRY(entry_exists(vault, writes, path));
  if (options.skip_existing && exists) {
    writes.line("Skipped existing: " + path);
    ++counters.skipped;
    return {};
  }
  if (options.dry_run) {
    writes.line("Would import: " + path);
    count_imported(record, path, counters);
    return {};
  }
  if (!is_valid_utf8(path)) {
    if (auto lengths = check_field_lengths(record.fields, &record.raw_field_lengths); !lengths) {
      return unexpected("cannot write entry: " + lengths.error());
    }
    return unexpected(
        "cannot write entry: " +
        sync::reject_non_utf8_entry_path(vault.dir, path, vault.store.config().pseudonymize_paths));
  }
  bool replace = options.overwrite && exists;
  EntryWriteRequest request{.entry_path = path,
                            .fields = std::move(record.fields),
                            .overrides = &record.raw_field_lengths,
                            .replace = replace,
                            .operation = "import"};
  auto written = [&]() -> Result<void, std::string> {
    TRY(check_entry_write(request));
    store::EntryBatch* batch = TRY(writes.batch());
    return change_entry_in_batch(*batch, request, std::move(request.fields));
  }();
  if (!written) {
    return unexpected((replace ? "cannot overwrite entry: " : "cannot write entry: ") +
                      written.error());
  }
  writes.wrote(path);
  if (record.secret_type) {
    store::EntryBatch* batch = TRY(writes.batch());
    if (auto set = set_secret_metadata(*batch, path, *record.secret_type); !set) {
      return unexpected("cannot set secret metadata: " + set.error());
    }
  }
  writes.line("Imported: " + path, path);
  count_imported(record, path, counters);
  return {};
}

CommandResult import_entries(const VaultSelection& selection, const tree::Import& options,
                             const ImportOutput& out) {
  const std::string& source = options.args.front();
  std::optional<std::string> import_id;
  if (options.quarantine) import_id = TRY(new_import_id());
  bool detected = !options.format || options.format->empty();
  ImportFormat format = TRY(choose_format(options.format, source));
  if (detected && format == ImportFormat::kCsv) format = sniff_csv_profile(source, out);
  if (options.dry_run) TRY(preview(format, options.mapping, out));
  if (options.skip_existing && options.overwrite) {
    return unexpected(std::string("--skip-existing and --overwrite cannot be used together"));
  }
  if (options.quarantine && !options.prefix.empty()) {
    return unexpected(std::string("--quarantine and --prefix cannot be used together"));
  }
  std::string prefix;
  if (import_id) {
    out.line("Quarantine import ID: " + *import_id);
    prefix = "quarantine/" + *import_id;
  } else {
    prefix = trim_slashes(options.prefix);
  }
  std::optional<sync::CsvMapping> mapping;
  if (!options.mapping.empty()) {
    auto parsed = sync::parse_csv_mapping(options.mapping);
    if (!parsed) return unexpected("invalid CSV mapping: " + parsed.error());
    mapping = std::move(*parsed);
  }
  std::vector<sync::ImportedEntry> records = TRY(parse_source(source, format, mapping));
  ImportVault vault = TRY(open_command_vault(selection));
  Counters counters;
  ImportWrites writes(vault);
  for (sync::ImportedEntry& record : records) {
    auto imported = import_one(vault, writes, record, prefix, options, counters);
    if (!imported) {
      auto finished = writes.finish(out);
      print_not_kept(counters);
      TRY(std::move(finished));
      TRY(std::move(imported));
    }
  }
  TRY(writes.finish(out));
  print_summary(counters, out);
  return {};
}

}  // namespace

std::uint8_t run_import_command(const VaultSelection& selection, const tree::Import& record,
                                bool quiet) {
  auto result = import_entries(selection, record, ImportOutput{quiet});
  if (result) return 0;
  CommandError error = std::move(result.error());
  error.message = utf8_lossy(error.message);
  if (auto status = report_classified_error(error)) return *status;
  if (error.reported || error.kind == CommandErrorKind::kNotInitialized) {
    return exit_code_from_result(unexpected(std::move(error)));
  }
  print_error_line(error.message);
  return 1;
}

}  // namespace quillbox::cli
