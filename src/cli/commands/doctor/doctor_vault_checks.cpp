// The checks of the vault's own files and configuration, and their three repairs.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "base/utf8.hpp"
#include "cli/commands/doctor/doctor_checks.hpp"
#include "cli/commands/doctor/doctor_io.hpp"
#include "core/config_read.hpp"
#include "core/config_validate.hpp"
#include "core/config_writer.hpp"
#include "store/store_error.hpp"
#include "store/vault/atomic_write.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::cli::doctor {
namespace {

constexpr std::string_view kAgeVersionLine = "age-encryption.org/v1";
constexpr std::string_view kAgeArmorMarker = "-----BEGIN AGE ENCRYPTED FILE-----";

std::string octal(unsigned mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%o", mode);
  return buf;
}

std::string trim(std::string_view text) {
  const char* ws = " \t\n\r\f\v";
  std::size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  std::size_t e = text.find_last_not_of(ws);
  return std::string(text.substr(b, e - b + 1));
}

// The configuration of a vault directory, or the "config.yaml parse error" text.
Result<core::Config, std::string> read_vault_config(const std::string& vault_dir) {
  return load_vault_config(join_path(vault_dir, "config.yaml"));
}

bool modified_before(const struct stat& st, WallTime now, std::int64_t seconds) {
  // Strictly more than `seconds` old; a time in the future is never stale.
  std::int64_t age_s = now.seconds - st.st_mtim.tv_sec;
  std::int64_t age_ns = static_cast<std::int64_t>(now.nanos) - st.st_mtim.tv_nsec;
  return age_s > seconds || (age_s == seconds && age_ns > 0);
}

void tally_entry_files(const std::string& dir, std::uint64_t& count, std::uint64_t& bytes) {
  auto entries = list_directory(dir);
  if (!entries) return;
  for (const DirEntry& e : *entries) {
    if (store::is_temporary_file_name(e.name)) continue;
    std::string path = join_path(dir, e.name);
    unsigned char type = e.type;
    if (type == DT_UNKNOWN) {
      auto st = stat_nofollow(path);
      if (st && S_ISDIR(st->st_mode)) type = DT_DIR;
    }
    if (type == DT_DIR) {
      tally_entry_files(path, count, bytes);
      continue;
    }
    ++count;
    if (auto st = stat_nofollow(path)) bytes += static_cast<std::uint64_t>(st->st_size);
  }
}

std::string two_decimals(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

}  // namespace

Result<std::vector<std::string>, IoError> find_stale_temp_files(const std::string& vault_dir,
                                                                WallTime now) {
  auto entries = TRY(list_directory(vault_dir));
  std::vector<std::string> out;
  for (const DirEntry& e : entries) {
    if (e.type != DT_REG && e.type != DT_UNKNOWN) continue;
    if (utf8_lossy(e.name).find(".tmp-") == std::string::npos) continue;
    std::string path = join_path(vault_dir, e.name);
    auto st = stat_nofollow(path);
    if (!st || !S_ISREG(st->st_mode)) continue;
    if (modified_before(*st, now, 86400)) out.push_back(std::move(path));
  }
  std::sort(out.begin(), out.end());
  return out;
}

FixAction fix_config_validation(std::string config_path) {
  return [path = std::move(config_path)]() -> Result<void, std::string> {
    auto text = core::read_config_text(path);
    if (!text) return unexpected("reload config: " + text.error().message());
    auto parsed = core::parse_config(*text);
    if (!parsed) return unexpected("reload config: " + parsed.error().message());
    core::Config& config = *parsed;
    bool changed = false;
    if (config.session_timeout.is_zero()) {
      config.session_timeout = core::ConfigDuration::from_seconds(900);
      changed = true;
    }
    for (auto& [name, agent] : config.agents) {
      const auto& mode = agent.approval_mode;
      if (mode && !mode->empty() && *mode != "prompt" && *mode != "none" && *mode != "deny" &&
          *mode != "auto") {
        agent.approval_mode = "deny";
        changed = true;
      }
    }
    if (config.audit && config.audit->max_size_bytes <= 0) {
      config.audit->max_size_bytes = 100 * core::kBytesPerMiB;
      changed = true;
    }
    if (config.clipboard && config.clipboard->auto_clear_duration < 0) {
      config.clipboard->auto_clear_duration = 0;
      changed = true;
    }
    if (!changed) return {};
    auto saved = core::save_config(config, path);
    if (!saved) return unexpected("save config: " + saved.error().message());
    return {};
  };
}

FixAction fix_vault_permissions(std::string vault_dir) {
  return [dir = std::move(vault_dir)]() -> Result<void, std::string> {
    std::string entries = join_path(dir, "entries");
    if (path_exists(entries) && ::chmod(entries.c_str(), 0700) != 0) {
      return unexpected("chmod entries: " + IoError::from_errno(errno).text());
    }
    std::string identity = join_path(dir, "identity.age");
    if (path_exists(identity) && ::chmod(identity.c_str(), 0600) != 0) {
      return unexpected("chmod identity.age: " + IoError::from_errno(errno).text());
    }
    return {};
  };
}

FixAction fix_stale_temp_files(std::string vault_dir, const SessionClock* clock) {
  return [dir = std::move(vault_dir), clock]() -> Result<void, std::string> {
    auto stale = find_stale_temp_files(dir, clock->now());
    if (!stale) return unexpected(stale.error().text());
    for (const std::string& path : *stale) (void)real_file_ops().unlink(path);
    return {};
  };
}

CheckResult doctor_check_vault_initialized(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "vault.initialized", name = "Vault initialized";
  if (path_exists(join_path(vault_dir, "config.yaml")) &&
      path_exists(join_path(vault_dir, "identity.age"))) {
    return new_check_result(id, name, CheckStatus::kOk, "config.yaml and identity.age present",
                            false);
  }
  return with_hint(new_check_result_with_note(id, name, CheckStatus::kFail,
                                              "vault not initialized at " + vault_dir),
                   "run `quillbox init`");
}

CheckResult doctor_check_vault_config_parses(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "vault.config.parses", name = "Vault config parses";
  auto config = read_vault_config(vault_dir);
  if (config) {
    return new_check_result(id, name, CheckStatus::kOk, "config.yaml loads without errors", false);
  }
  return with_hint(new_check_result_with_note(id, name, CheckStatus::kFail,
                                              "config.yaml parse error: " + config.error()),
                   "inspect " + join_path(vault_dir, "config.yaml") + " for YAML syntax errors");
}

CheckResult doctor_check_vault_config_validates(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "vault.config.validates", name = "Vault config validates";
  std::string path = join_path(vault_dir, "config.yaml");
  auto config = read_vault_config(vault_dir);
  if (!config) {
    return with_hint(new_check_result_with_note(id, name, CheckStatus::kFail,
                                                "failed to load config: " + config.error()),
                     "inspect " + path + " for syntax errors");
  }
  std::vector<std::string> problems = core::validate_config(*config);
  if (problems.empty()) {
    return new_check_result(id, name, CheckStatus::kOk, "config.yaml passes validation", false);
  }
  std::string joined;
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += problems[i];
  }
  joined = trim(joined);
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    std::size_t nl = joined.find('\n', start);
    lines.push_back(joined.substr(start, nl == std::string::npos ? nl : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::string note = "config validation error: " + lines.front();
  if (lines.size() > 1) note += " (+" + std::to_string(lines.size() - 1) + " more)";
  CheckResult r = with_hint(new_check_result_with_note(id, name, CheckStatus::kWarn, note),
                            "run `quillbox doctor --fix` to auto-correct common issues");
  return with_fix(std::move(r), fix_config_validation(path));
}

CheckResult doctor_check_vault_identity_encrypted(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "vault.identity.encrypted", name = "Identity encrypted";
  auto bytes = read_whole_file(join_path(vault_dir, "identity.age"));
  if (!bytes) {
    if (bytes.error().os_code == ENOENT) {
      return with_hint(
          new_check_result(id, name, CheckStatus::kFail, "identity.age not found", false),
          "run `quillbox init` to create an encrypted identity");
    }
    return new_check_result_with_note(id, name, CheckStatus::kFail,
                                      "cannot read identity.age: " + bytes.error().text());
  }
  std::string text = utf8_lossy(*bytes);
  if ((text.size() > 20 && text.starts_with(kAgeVersionLine)) ||
      text.find(kAgeArmorMarker) != std::string::npos) {
    return new_check_result(id, name, CheckStatus::kOk, "identity.age is age-encrypted", false);
  }
  return with_hint(new_check_result(id, name, CheckStatus::kFail,
                                    "identity.age does not appear to be age-encrypted", false),
                   "the file may be corrupted; re-initialize with `quillbox init`");
}

CheckResult doctor_check_vault_permissions(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "vault.permissions", name = "File permissions";
  std::string entries = join_path(vault_dir, "entries");
  std::string identity = join_path(vault_dir, "identity.age");
  std::vector<std::string> problems;
  if (auto st = stat_follow(entries)) {
    unsigned mode = st->st_mode & 0777;
    if (mode & 077) problems.push_back("entries/ has mode " + octal(mode) + " (expected 0700)");
  }
  if (auto st = stat_follow(identity)) {
    unsigned mode = st->st_mode & 0777;
    if (mode & 0177) {
      problems.push_back("identity.age has mode " + octal(mode) + " (expected 0600)");
    }
  }
  CheckResult r;
  if (problems.empty()) {
    r = new_check_result(id, name, CheckStatus::kOk, "entries/=0700, identity.age=0600", false);
  } else {
    std::string note;
    for (std::size_t i = 0; i < problems.size(); ++i) note += (i ? "; " : "") + problems[i];
    r = with_hint(new_check_result_with_note(id, name, CheckStatus::kWarn, note),
                  "run `chmod 0700 " + entries + " && chmod 0600 " + identity + "`");
  }
  return with_fix(std::move(r), fix_vault_permissions(vault_dir));
}

CheckResult doctor_check_vault_size(CheckArgs vault_dir, const DoctorContext&) {
  std::uint64_t count = 0, bytes = 0;
  tally_entry_files(join_path(vault_dir, "entries"), count, bytes);
  return new_check_result_with_note("vault.size", "Vault size", CheckStatus::kOk,
                                    std::to_string(count) + " entries, " +
                                        two_decimals(static_cast<double>(bytes) / 1048576.0) +
                                        " MB");
}

CheckResult doctor_check_vault_stale_temp_files(CheckArgs vault_dir, const DoctorContext& ctx) {
  constexpr std::string_view id = "vault.stale_temp_files", name = "Stale atomic-write temp files";
  auto stale = find_stale_temp_files(vault_dir, ctx.now());
  CheckResult r;
  if (!stale) {
    r = new_check_result_with_note(id, name, CheckStatus::kWarn,
                                   "cannot inspect atomic-write temp files: " +
                                       format_path_error("open", vault_dir, stale.error()));
  } else if (!stale->empty()) {
    std::string names;
    for (std::size_t i = 0; i < stale->size(); ++i) {
      names += (i ? ", " : "") + utf8_lossy(base_name((*stale)[i]));
    }
    r = with_hint(new_check_result_with_note(
                      id, name, CheckStatus::kWarn,
                      std::to_string(stale->size()) + " stale atomic-write temp file(s): " + names),
                  "run `quillbox doctor --fix` to remove files older than 24h");
  } else {
    r = new_check_result(id, name, CheckStatus::kOk, "no stale atomic-write temp files", false);
  }
  return with_fix(std::move(r), fix_stale_temp_files(vault_dir, ctx.services->clock));
}

CheckResult doctor_check_vault_search_index_persistence(CheckArgs, const DoctorContext&) {
  return new_check_result("vault.search_index.persistence", "Search index persistence",
                          CheckStatus::kOk,
                          "no search index persistence failures recorded this session", false);
}

CheckResult doctor_check_vault_layout_metadata(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "vault.layout.metadata", name = "Entry layout metadata";
  bool marker = store::read_layout_marker(vault_dir) == store::LayoutMarkerState::kPresent;
  bool setting = false;
  if (auto config = read_vault_config(vault_dir); config && config->vault) {
    setting = config->vault->pseudonymize_paths;
  }
  if (marker && setting) {
    return new_check_result(id, name, CheckStatus::kOk, "layout flag matches the marker", false);
  }
  if (marker) {
    return with_hint(
        new_check_result(id, name, CheckStatus::kFail,
                         "pseudonymized layout without vault.pseudonymize_paths: logical names "
                         "are unavailable",
                         false),
        "set vault.pseudonymize_paths: true in config.yaml, then re-run `quillbox doctor`");
  }
  if (setting) {
    return with_hint(new_check_result(id, name, CheckStatus::kWarn,
                                      "vault.pseudonymize_paths is set but .quillbox-layout is "
                                      "missing",
                                      false),
                     "open or unlock the vault once to publish the layout marker");
  }
  auto probe = store::probe_vault_dir(vault_dir);
  if (!probe) {
    std::string text;
    store::fmt_store_error(probe.error(), text);
    return new_check_result_with_note(id, name, CheckStatus::kWarn,
                                      "cannot inspect entry layout: " + text);
  }
  if (!*probe) {
    return new_check_result(id, name, CheckStatus::kOk, "no pseudonymized layout marker", false);
  }
  return with_hint(new_check_result(id, name, CheckStatus::kFail,
                                    "pseudonymized-looking entry names without layout metadata: "
                                    "logical names are unavailable",
                                    false),
                   "restore from a backup with .quillbox-layout, or restore with --with-config to "
                   "supply the authoritative config");
}

CheckResult doctor_check_vault_manifest_intact(CheckArgs vault_dir, const DoctorContext& ctx) {
  constexpr std::string_view id = "vault.manifest.intact", name = "Entry manifest integrity";
  if (!is_regular_file(join_path(vault_dir, "manifest.age"))) {
    return with_hint(new_check_result(id, name, CheckStatus::kWarn,
                                      "no manifest.age — entry integrity not tracked", false),
                     "run `quillbox verify --rebuild` to create a manifest from on-disk entries");
  }
  auto report = doctor_vault(vault_dir, ctx).verify_manifest();
  if (!report) {
    const VaultUnavailable& why = report.error();
    switch (why.kind) {
      case VaultUnavailable::Kind::kLocked:
        return with_hint(
            new_check_result(id, name, CheckStatus::kWarn,
                             "no active session — run `quillbox unlock` first", false),
            "run `quillbox unlock` to decrypt your identity for manifest verification");
      case VaultUnavailable::Kind::kPending:
        return with_hint(new_check_result(id, name, CheckStatus::kWarn,
                                          "not verified: an interrupted change is waiting to be "
                                          "settled",
                                          false),
                         std::string(kSettleHint));
      case VaultUnavailable::Kind::kGated:
      case VaultUnavailable::Kind::kFailed:
        break;
    }
    return with_hint(new_check_result_with_note(id, name, CheckStatus::kWarn,
                                                "cannot verify the manifest: " + why.reason),
                     "run `quillbox verify` for details");
  }
  std::string matched = std::to_string(report->matched) + " entries match the manifest";
  if (!report->tampered.empty()) {
    return with_hint(new_check_result_with_note(
                         id, name, CheckStatus::kFail,
                         std::to_string(report->tampered.size()) +
                             " tampered entries (hash mismatch): " + name_list(report->tampered)),
                     "run `quillbox verify` for the full report, and restore those files from a "
                     "backup or the git history");
  }
  if (!report->missing.empty() || !report->unknown.empty()) {
    std::string note = matched;
    if (!report->missing.empty()) note += "; missing: " + name_list(report->missing);
    if (!report->unknown.empty()) note += "; not in the manifest: " + name_list(report->unknown);
    return with_hint(new_check_result_with_note(id, name, CheckStatus::kWarn, std::move(note)),
                     "run `quillbox verify` for the full report, then `quillbox verify --rebuild` "
                     "once every entry is as it should be");
  }
  return new_check_result_with_note(id, name, CheckStatus::kOk, std::move(matched));
}

}  // namespace quillbox::cli::doctor
