#include "cli/commands/intake_command.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/secret.hpp"
#include "base/unicode_space.hpp"
#include "cli/commands/entry_write_path.hpp"
#include "cli/commands/intake_output.hpp"
#include "cli/frame/error_report.hpp"
#include "platform/signal_listener.hpp"
#include "store/entries/entry_names.hpp"
#include "sync/intake/intake_batch.hpp"
#include "sync/intake/intake_staging.hpp"

namespace quillbox::cli {
namespace {

using sync::IntakeRecord;
using sync::IntakeStatus;

constexpr std::int64_t kDefaultMaxFiles = 100;
constexpr std::int64_t kDefaultBatchLimit = 33554432;

CommandError refused(std::string text) { return CommandError::general(std::move(text), 9); }

// The trimmed --stdin-as path, or the refusal of the arguments.
Result<std::optional<std::string>, CommandError> check_arguments(const tree::IntakeOptions& o,
                                                                 std::int64_t max_files) {
  std::optional<std::string> stdin_as;
  if (o.stdin_as) {
    std::string path(trim_unicode_space(*o.stdin_as));
    if (path.empty() || path == "quarantine" || path.starts_with("quarantine/")) {
      return unexpected(refused("--stdin-as needs an entry path outside quarantine/"));
    }
    // Promotion would write the entry there; the config secrets' area takes no intake.
    if (store::names_config_area(path)) {
      return unexpected(refused("--stdin-as cannot name " + path +
                                ": the \"_config/\" prefix is reserved for config secrets"));
    }
    if (!o.files.empty() || o.move_to_trash || o.ocr_text) {
      return unexpected(refused(
          "--stdin-as reads its only source from stdin: file arguments, --move-to-trash and "
          "--ocr-text are not accepted"));
    }
    stdin_as = std::move(path);
  } else {
    if (o.files.empty()) {
      return unexpected(CommandError("requires at least 1 arg(s), only received 0"));
    }
    if (o.move_to_trash) return unexpected(refused("--move-to-trash is only supported on macOS"));
  }
  if (static_cast<std::int64_t>(o.files.size()) > max_files) {
    return unexpected(refused("intake: batch exceeds the " + std::to_string(max_files) +
                              " file limit (" + std::to_string(o.files.size()) + " given)"));
  }
  return stdin_as;
}

// Standard input into the spool as "stdin-XXXXXX.txt"; the path of the copy.
Result<std::string, CommandError> stage_stdin(const std::string& spool_dir) {
  FileOps& ops = real_file_ops();
  SecretBytes input;
  input.resize_for_overwrite(sync::kIntakeSourceLimit + 1);
  std::size_t used = 0;
  while (used < input.size()) {
    auto got = ops.read(STDIN_FILENO,
                        std::span<std::uint8_t>(input.data() + used, input.size() - used));
    if (!got) {
      if (got.error().code == EINTR) continue;
      return unexpected(CommandError("read stdin: " + IoError::from(got.error()).text()));
    }
    if (*got == 0) break;
    used += *got;
  }
  input.resize(used);
  if (used == 0) return unexpected(refused("--stdin-as: stdin is empty"));
  if (used > sync::kIntakeSourceLimit) {
    return unexpected(refused("--stdin-as: stdin exceeds the " +
                              std::to_string(sync::kIntakeSourceLimit) + " byte limit"));
  }
  auto stage_error = [](const IoError& e) { return CommandError("stage stdin: " + e.text()); };
  auto suffix = sync::random_spool_suffix(ops);
  if (!suffix) return unexpected(stage_error(suffix.error()));
  std::string path = spool_dir + "/stdin-" + *suffix + ".txt";
  auto fd = ops.open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!fd) return unexpected(stage_error(IoError::from(fd.error())));
  UniqueFd out(*fd, ops);
  if (auto written = write_all(out.get(), input.span(), ops); !written) {
    return unexpected(stage_error(written.error()));
  }
  if (auto closed = out.close(); !closed) return unexpected(stage_error(IoError::from(closed.error())));
  return path;
}

// Replaces the suggestions of an image or PDF source by those of the OCR text.
void apply_ocr_text(IntakeRecord& record, const std::string& ocr_path) {
  const sync::IntakeProvenance& p = *record.provenance;
  if (p.source_type != sync::IntakeSourceType::kImage &&
      p.source_type != sync::IntakeSourceType::kPdf) {
    return;
  }
  // The user names this file for this run; it is read as given, links followed.
  FileOps& ops = real_file_ops();
  auto fd = ops.open(ocr_path, O_RDONLY | O_CLOEXEC);
  auto fail = [&](int code) {
    record.refuse(IntakeStatus::kError, "read OCR text: " + IoError::from_errno(code).text());
  };
  if (!fd) return fail(fd.error().code);
  UniqueFd in(*fd, ops);
  std::string text;
  std::uint8_t chunk[65536];
  for (;;) {
    auto got = ops.read(in.get(), chunk);
    if (!got) {
      if (got.error().code == EINTR) continue;
      secure_wipe(text.data(), text.size());
      return fail(got.error().code);
    }
    if (*got == 0) break;
    text.append(reinterpret_cast<const char*>(chunk), *got);
  }
  secure_wipe(chunk, sizeof chunk);
  record.suggestions = sync::map_intake_fields(text, sync::IntakeSourceType::kText, p.source_name);
  secure_wipe(text.data(), text.size());
}

std::vector<IntakeRecord> stage_sources(const tree::IntakeOptions& o,
                                        const std::optional<std::string>& stdin_as,
                                        const std::string& stdin_copy, const std::string& spool,
                                        std::uint64_t batch_limit) {
  std::vector<IntakeRecord> records;
  std::vector<std::string> sources = stdin_as ? std::vector<std::string>{stdin_copy} : o.files;
  std::uint64_t total = 0;
  for (const std::string& source : sources) {
    IntakeRecord record = sync::stage_intake_source(source, sync::kIntakeSourceLimit, spool);
    if (stdin_as) {
      record.file = "-";
      if (record.provenance) {
        record.provenance->source_path = "-";
        record.provenance->source_name = "stdin.txt";
      }
      for (sync::IntakeSuggestion& s : record.suggestions) s.path = *stdin_as;
    }
    if (record.status == IntakeStatus::kOk && o.ocr_text) apply_ocr_text(record, *o.ocr_text);
    if (record.provenance) {
      std::uint64_t size = record.provenance->size;
      total = size > std::numeric_limits<std::uint64_t>::max() - total
                  ? std::numeric_limits<std::uint64_t>::max()
                  : total + size;
      if (total > batch_limit) {
        record.refuse(IntakeStatus::kSkipped,
                      "batch exceeds the " + std::to_string(batch_limit) + " byte total limit");
        record.provenance.reset();
        record.staged_copy.reset();
        record.suggestions.clear();
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

CommandResult intake(const tree::IntakeOptions& o, bool json, bool quiet,
                     const VaultSelection& selection) {
  std::int64_t max_files = o.max_files < 1 ? kDefaultMaxFiles : o.max_files;
  std::int64_t batch_limit = o.batch_limit < 1 ? kDefaultBatchLimit : o.batch_limit;
  std::optional<std::string> stdin_as = TRY(check_arguments(o, max_files));
  auto spool = sync::create_intake_spool(sync::intake_spool_parent());
  if (!spool) return unexpected(CommandError("create intake spool: " + spool.error().text()));
  // Plaintext copies wait in the spool, also while the passphrase is asked for: a terminating
  // signal must take them along.
  platform::SignalListenerOptions signals;
  signals.removable_path = spool->path();
  if (auto listening = platform::start_process_signal_listener(std::move(signals)); !listening) {
    return unexpected(CommandError(listening.error()));
  }
  std::string stdin_copy;
  if (stdin_as) stdin_copy = TRY(stage_stdin(spool->path()));
  std::vector<IntakeRecord> records =
      stage_sources(o, stdin_as, stdin_copy, spool->path(), static_cast<std::uint64_t>(batch_limit));

  if (o.dry_run) {
    if (json) return print_intake_json(records, std::nullopt);
    if (!quiet) {
      print_intake_lines(records);
      (void)write_stdout("Dry run: " + std::to_string(records.size()) +
                         " file(s) processed, nothing written.\n");
    }
    return {};
  }
  CommandVault vault = TRY(open_intake_vault(selection));
  auto batch = sync::stage_intake_batch(vault.store, vault.identities, records, stdin_as);
  if (!batch) return unexpected(CommandError::general(batch.error().text, batch.error().status));
  if (json) return print_intake_json(records, batch->id);
  if (!quiet) print_intake_lines(records);
  bool accepted = std::any_of(records.begin(), records.end(), [](const IntakeRecord& r) {
    return r.status == IntakeStatus::kOk;
  });
  if (!accepted) return unexpected(CommandError("no files were accepted for intake"));
  if (!quiet) {
    (void)write_stdout("Quarantine import ID: " + batch->id + "\n" +
                       "Review and promote with: quillbox import review promote " + batch->id +
                       "\n");
  }
  return {};
}

}  // namespace

std::uint8_t run_intake_command(const tree::IntakeOptions& options, bool json, bool quiet,
                                const VaultSelection& selection) {
  return command_result_exit_code(intake(options, json, quiet, selection));
}

}  // namespace quillbox::cli
