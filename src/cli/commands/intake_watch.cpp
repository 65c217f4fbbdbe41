#include "cli/commands/intake_watch.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>

#include "base/environment.hpp"
#include "base/go_duration.hpp"
#include "base/go_quote.hpp"
#include "base/utf8.hpp"
#include "cli/commands/intake_output.hpp"
#include "json/writer.hpp"
#include "platform/signal_listener.hpp"
#include "platform/signals.hpp"
#include "sync/importer/import_helpers.hpp"
#include "sync/intake/intake_batch.hpp"
#include "sync/intake/intake_staging.hpp"

namespace quillbox::cli {
namespace {

constexpr std::int64_t kDefaultInterval = 10'000'000'000;
constexpr std::int64_t kDefaultDebounce = 5'000'000'000;

CommandError refused(std::string text) { return CommandError::general(std::move(text), 9); }

// Stop requests from the signal listener's thread, read by the loop while it waits.
struct StopChannel {
  std::mutex mutex;
  std::condition_variable posted;
  bool stop = false;

  void post() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    posted.notify_all();
  }
  // True when a stop was requested before the time was up.
  bool wait_for(std::chrono::nanoseconds interval) {
    std::unique_lock lock(mutex);
    return posted.wait_for(lock, interval, [&] { return stop; });
  }
};

Result<void, CommandError> spawn_intake_stop_handler(const std::shared_ptr<StopChannel>& channel,
                                                     const std::string& spool) {
  bool hangup_ignored = platform::signal_ignored_at_start(SIGHUP);
  platform::SignalListenerOptions signals;
  signals.removable_path = spool;  // SIGQUIT still ends the process at once
  signals.on_interrupt = [channel](int) { channel->post(); };
  signals.on_hangup = [channel, hangup_ignored](int) {
    if (!hangup_ignored) channel->post();
    return true;
  };
  if (auto listening = platform::start_process_signal_listener(std::move(signals)); !listening) {
    return unexpected(CommandError("register intake stop handler: " + listening.error()));
  }
  return {};
}

Result<std::int64_t, CommandError> parse_duration_flag(std::string_view flag,
                                                       const std::string& text) {
  auto parsed = parse_go_duration(text);
  if (!parsed) {
    return unexpected(CommandError("invalid argument " + quote_debug_string(utf8_lossy(text)) +
                                   " for \"--" + std::string(flag) + "\" flag: " + parsed.error()));
  }
  return *parsed;
}

Result<void, CommandError> check_directory(const std::string& dir) {
  if (dir.empty()) return unexpected(refused("watch: watch directory is required"));
  std::string shown = utf8_lossy(dir);
  struct stat st {};
  if (auto looked = real_file_ops().stat(dir, st); !looked) {
    return unexpected(refused("watch: stat watch directory: stat " + shown + ": " +
                              sync::go_style_io_error_text(IoError::from(looked.error()))));
  }
  if (!S_ISDIR(st.st_mode)) return unexpected(refused("watch: watch path is not a directory: " + shown));
  if (auto again = real_file_ops().stat(dir, st); !again || !S_ISDIR(st.st_mode)) {
    return unexpected(
        refused("watch: " + sync::IntakeSourceError::not_stable(shown).text()));
  }
  return {};
}

sync::IntakeTime now_time() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

void write_strings(json::JsonWriter& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const std::string& text : texts) w.string(text);
  w.end_array();
}

std::string write_watch_scan_json(const sync::WatchScan& scan) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("scanned");
  w.unsigned_integer(scan.candidates);
  w.key("staged");
  if (scan.staged.empty()) {
    w.null();
  } else {
    write_strings(w, scan.staged);
  }
  if (!scan.skips.empty()) {
    w.key("skipped");
    write_strings(w, scan.skips);
  }
  if (!scan.errors.empty()) {
    w.key("errors");
    write_strings(w, scan.errors);
  }
  w.end_object();
  return w.take();
}

void print_scan_summary(const sync::WatchScan& scan, bool json, bool quiet) {
  if (json) {
    (void)write_stdout(write_watch_scan_json(scan) + "\n");
    return;
  }
  if (quiet) return;
  std::string text = "Scanned " + std::to_string(scan.candidates) + " candidate(s), staged " +
                     std::to_string(scan.staged.size()) + ", skipped " +
                     std::to_string(scan.skips.size()) + ", errors " +
                     std::to_string(scan.errors.size()) + "\n";
  for (const std::string& skip : scan.skips) text += "  skip: " + skip + "\n";
  for (const std::string& error : scan.errors) text += "  error: " + error + "\n";
  (void)write_stdout(text);
}

// The scan's records as one batch, and its report.
CommandResult scan_intake_watch_dir(const CommandVault& vault,
                                    std::vector<sync::IntakeRecord> records, bool json,
                                    bool quiet) {
  auto batch = sync::stage_intake_batch(vault.store, vault.identities, records, std::nullopt);
  if (!batch) return unexpected(CommandError::general(batch.error().text, batch.error().status));
  if (json) {
    json::JsonWriter w(json::JsonEscaping::kStandard);
    w.begin_object();
    w.key("import_id");
    if (batch->written.empty()) {
      w.null();
      w.key("written");
      w.integer(0);
    } else {
      w.string(batch->id);
      w.key("written");
      write_strings(w, batch->written);
    }
    w.end_object();
    (void)write_stdout(w.take() + "\n");
    return {};
  }
  if (quiet) return {};
  if (batch->written.empty()) {
    (void)write_stdout("No new files to stage.\n");
  } else {
    (void)write_stdout("Staged batch " + batch->id + " (" + std::to_string(batch->written.size()) +
                       " entries)\nReview with: quillbox import review promote " + batch->id +
                       "\n");
  }
  return {};
}

Result<void, CommandError> stage_scan(sync::WatchScan& scan, const VaultSelection& selection,
                                      bool json, bool quiet) {
  if (scan.records.empty()) return {};
  // Opened per scan and let go again: a watcher must not hold the vault between scans.
  CommandVault vault = TRY(open_intake_vault(selection));
  return scan_intake_watch_dir(vault, std::move(scan.records), json, quiet);
}

CommandResult watch(const tree::IntakeWatch& args, bool json, bool quiet,
                    const VaultSelection& selection) {
  if (!args.directory) return unexpected(CommandError("accepts 1 arg(s), received 0"));
  std::int64_t interval = TRY(parse_duration_flag("interval", args.interval));
  std::int64_t debounce = TRY(parse_duration_flag("debounce", args.debounce));
  TRY(check_directory(*args.directory));

  sync::IntakeWatchState state;
  state.directory = *args.directory;
  state.debounce_nanos = debounce > 0 ? debounce : kDefaultDebounce;
  std::int64_t pause = interval > 0 ? interval : kDefaultInterval;
  auto spool = sync::create_intake_spool(sync::intake_spool_parent());
  if (!spool) return unexpected(refused(spool.error().text()));
  if (args.once) {
    // One scan has nothing to stop between: a signal ends it (at a passphrase prompt too), and
    // the listener takes the spool along.
    platform::SignalListenerOptions signals;
    signals.removable_path = spool->path();
    if (auto listening = platform::start_process_signal_listener(std::move(signals)); !listening) {
      return unexpected(CommandError(listening.error()));
    }
    auto scan = sync::scan_watch_directory(state, now_time(), spool->path());
    if (!scan) return unexpected(CommandError("scan: " + scan.error().text()));
    print_scan_summary(*scan, json, quiet);
    return stage_scan(*scan, selection, json, quiet);
  }
  auto channel = std::make_shared<StopChannel>();
  TRY(spawn_intake_stop_handler(channel, spool->path()));
  if (!quiet) {
    std::string line = "Watching " + utf8_lossy(state.directory) + " (interval " +
                       format_go_duration(interval) + ", debounce " +
                       format_go_duration(debounce) + "). Ctrl-C to stop.\n";
    if (!write_stdout(line)) return unexpected(CommandError(IoError::from_errno(EIO).text()));
  }
  for (;;) {
    auto scan = sync::scan_watch_directory(state, now_time(), spool->path());
    if (!scan) return unexpected(CommandError(scan.error().text()));
    TRY(stage_scan(*scan, selection, json, quiet));
    if (channel->wait_for(std::chrono::nanoseconds(pause))) return {};
  }
}

}  // namespace

std::uint8_t run_intake_watch(const tree::IntakeWatch& args, bool json, bool quiet,
                              const VaultSelection& selection) {
  return command_result_exit_code(watch(args, json, quiet, selection));
}

std::uint8_t disable_intake_launch_agent(bool quiet) {
  std::string home = process_environment().get("HOME").value_or("");
  std::string path = home + "/Library/LaunchAgents/com.orvanel.vault-intake.plist";
  struct stat st {};
  auto looked = real_file_ops().stat(path, st);
  if (!looked && looked.error().code == ENOENT) {
    if (!quiet) {
      (void)write_stdout("No intake LaunchAgent found at " + utf8_lossy(path) +
                         " \u2014 nothing to disable.\n");
    }
    return 0;
  }
  return command_result_exit_code(
      unexpected(refused("LaunchAgent disable is only supported on macOS")));
}

}  // namespace quillbox::cli
