// `quillbox doctor`: a fixed table of health checks over one vault directory, the scored text
// report or the JSON document, the repairs that --fix runs, and the exit status.
//
// A check is a plain function from the vault directory and the context to one CheckResult; it
// never fails the command and never prompts. Repairs are separate actions a check attaches to
// its result; only run_doctor runs them, and only under --fix.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/environment.hpp"
#include "base/files.hpp"
#include "base/result.hpp"
#include "core/config.hpp"
#include "core/keyring.hpp"

namespace quillbox::cli::doctor {

enum class CheckStatus : std::uint8_t { kOk = 0, kWarn = 1, kFail = 2 };

// "ok", "warn", "fail".
std::string_view check_status_name(CheckStatus status);
// " ✓ ", " ⚠ ", " ✗ ": five bytes each.
std::string_view check_status_symbol(CheckStatus status);

// A one-shot repair: success, or the error text.
using FixAction = std::function<Result<void, std::string>()>;

struct CheckResult {
  std::string id;
  std::string name;
  std::string note;  // "message" in JSON
  std::optional<std::string> hint;
  FixAction fix;  // empty when the result offers no repair
  bool fixable = false;
  bool fixed = false;  // set by the frame only
  bool silent_when_ok = false;
  CheckStatus status = CheckStatus::kOk;
};

CheckResult new_check_result(std::string_view id, std::string_view name, CheckStatus status,
                             std::string_view note, bool fixable);
CheckResult new_check_result_with_note(std::string_view id, std::string_view name,
                                       CheckStatus status, std::string note);
CheckResult with_hint(CheckResult result, std::string hint);
// Attaches a repair and marks the result fixable.
CheckResult with_fix(CheckResult result, FixAction fix);

class DoctorVault;

// What the checks may read besides the vault: replaced in tests.
struct DoctorServices {
  const Environment* env = &process_environment();
  const SessionClock* clock = &system_clock();
  // The native OS keyring for the probe item; made on first use when null.
  std::shared_ptr<core::KeyringBackend> native_keyring;
  // The process's working directory for tooling.precommit; the real one when empty.
  std::string working_dir;
  // The vault's entries as the unlock session reaches them (doctor_vault.hpp); opened on first
  // use when null.
  std::shared_ptr<DoctorVault> vault;
};

struct DoctorContext {
  std::vector<std::string> only{};
  std::vector<std::string> exclude{};
  bool no_network = false;
  bool quick = false;
  bool quiet = false;
  DoctorServices* services = nullptr;  // never null while checks run

  const Environment& env() const { return *services->env; }
  WallTime now() const { return services->clock->now(); }
};

using CheckFunction = CheckResult (*)(const std::string& vault_dir, const DoctorContext& ctx);

struct DoctorCheck {
  std::string_view id;
  std::span<const std::string_view> tags;  // "network", "slow"
  CheckFunction check;
};

// The 51 rows in run and report order.
std::span<const DoctorCheck> doctor_check_table();

// The rows the context selects, in table order (tags, then --only, then --exclude).
std::vector<const DoctorCheck*> select_doctor_checks(const DoctorContext& ctx);

// "{op} {path}: {reason}" with Go's reason words for ENOENT, EACCES, ENOTDIR and
// "input/output error" for the rest.
std::string format_path_error(std::string_view operation, std::string_view path,
                              const IoError& error);

// Reads and parses a "config.yaml": format_path_error("open", ...) or the parse error's text.
Result<core::Config, std::string> load_vault_config(const std::string& path);

// The options of one run, as the dispatcher hands them over (only/exclude already split).
struct DoctorOptions {
  std::optional<std::string> vault;
  std::optional<std::string> profile;
  bool no_network = false;
  bool strict = false;
  std::vector<std::string> only{};
  std::vector<std::string> exclude{};
  bool fix = false;
  bool fix_dry_run = false;
  bool quick = false;
  std::optional<std::string> output;
  bool json = false;
  bool quiet = false;
};

// The whole command: prints everything itself and returns 0, 1, 7, 8 or 9.
std::uint8_t run_doctor(const DoctorOptions& options);
// The same with the vault directory already chosen and the services given (tests).
std::uint8_t run_doctor_in(const std::string& vault_dir, const DoctorOptions& options,
                           DoctorServices& services);

// The report texts over results already run (and possibly repaired).
std::string render_doctor_text(const std::string& vault_dir, std::span<const CheckResult> results);
std::string render_doctor_json(const std::string& vault_dir, std::span<const CheckResult> results);

}  // namespace quillbox::cli::doctor
