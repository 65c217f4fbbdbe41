#include "cli/commands/doctor/doctor.hpp"

#include <cerrno>
#include <cstdio>

#include "base/utf8.hpp"
#include "cli/commands/doctor/doctor_checks.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"
#include "core/config_read.hpp"
#include "core/paths.hpp"
#include "core/policy_eval.hpp"
#include "json/go_json.hpp"

namespace quillbox::cli::doctor {
namespace {

constexpr std::string_view kNetwork[] = {"network"};
constexpr std::string_view kSlow[] = {"slow"};
constexpr std::string_view kNetworkSlow[] = {"network", "slow"};
constexpr std::span<const std::string_view> kNone{};

constexpr DoctorCheck kChecks[] = {
    {"vault.initialized", kNone, doctor_check_vault_initialized},
    {"vault.config.parses", kNone, doctor_check_vault_config_parses},
    {"vault.config.validates", kNone, doctor_check_vault_config_validates},
    {"vault.identity.encrypted", kNone, doctor_check_vault_identity_encrypted},
    {"vault.permissions", kNone, doctor_check_vault_permissions},
    {"auth.method", kNone, doctor_check_auth_method},
    {"session.cache", kNone, doctor_check_session_cache},
    {"git.repo", kNone, doctor_check_git_repo},
    {"git.remote", kNone, doctor_check_git_remote},
    {"git.gitignore.protects", kNone, doctor_check_git_gitignore_protects},
    {"git.conflict_copies", kNone, doctor_check_git_conflict_copies},
    {"config.secrets", kNone, doctor_check_config_secrets},
    {"git.remote.userinfo", kNone, doctor_check_git_remote_userinfo},
    {"git.tracked_config", kNone, doctor_check_git_tracked_config},
    {"git.history.denylist", kNone, doctor_check_git_history_denylist},
    {"git.lastsync.fresh", kNetwork, doctor_check_git_lastsync_fresh},
    {"recipients.count", kNone, doctor_check_recipients_count},
    {"recipients.recovery", kNone, doctor_check_recipients_recovery},
    {"mcp.tokens", kNone, doctor_check_mcp_tokens},
    {"audit.log", kNone, doctor_check_audit_log},
    {"audit.keyring.orphans", kNone, doctor_check_audit_keyring_orphans},
    {"update.available", kNetworkSlow, doctor_check_update_available},
    {"vault.size", kNone, doctor_check_vault_size},
    {"vault.stale_temp_files", kNone, doctor_check_vault_stale_temp_files},
    {"vault.conflict_files", kNone, doctor_check_vault_conflict_files},
    {"vault.search_index.persistence", kNone, doctor_check_vault_search_index_persistence},
    {"crypto.scrypt.benchmark", kSlow, doctor_check_crypto_scrypt_benchmark},
    {"crypto.kdf.modern", kNone, doctor_check_crypto_kdf_modern},
    {"vault.layout.metadata", kNone, doctor_check_vault_layout_metadata},
    {"crypto.pq.readiness", kNone, doctor_check_crypto_pq_readiness},
    {"vault.manifest.intact", kNone, doctor_check_vault_manifest_intact},
    {"auth.passphrase.rotation", kNone, doctor_check_auth_passphrase_rotation},
    {"tooling.autotype.backend", kNone, doctor_check_tooling_autotype_backend},
    {"tooling.clipboard.backend", kNone, doctor_check_tooling_clipboard_backend},
    {"daemon.status", kNone, doctor_check_daemon_status},
    {"mcp.server.reachable", kNetwork, doctor_check_mcp_server_reachable},
    {"mcp.approval.tls", kNone, doctor_check_mcp_approval_tls},
    {"mcp.dynamic.engines", kNone, doctor_check_mcp_dynamic_engines},
    {"mcp.agents", kNone, doctor_check_mcp_agents},
    {"tooling.secureui", kNone, doctor_check_tooling_secureui},
    {"tooling.precommit", kNone, doctor_check_tooling_precommit},
    {"session.keyring", kNone, doctor_check_session_keyring},
    {"session.idle_lock", kNone, doctor_check_session_idle_lock},
    {"password.strength", kSlow, doctor_check_password_strength},
    {"password.reuse", kSlow, doctor_check_password_reuse},
    {"security.env_passphrase", kNone, doctor_check_security_env_passphrase},
    {"security.value_approval", kNone, doctor_check_security_value_approval},
    {"security.value_gate", kNone, doctor_check_security_value_gate},
    {"security.approval", kNone, doctor_check_security_approval},
    {"security.agent_legacy_presence", kNone, doctor_check_security_agent_legacy_presence},
    {"hardening.state", kNone, doctor_check_hardening_state},
};
static_assert(std::size(kChecks) == 51);

bool has_tag(const DoctorCheck& check, std::string_view tag) {
  for (std::string_view t : check.tags) {
    if (t == tag) return true;
  }
  return false;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view id) {
  for (const std::string& p : patterns) {
    if (core::go_filepath_match(p, id)) return true;
  }
  return false;
}

struct Score {
  std::size_t ok = 0, warn = 0, fail = 0;
};

Score score_of(std::span<const CheckResult> results) {
  Score s;
  for (const CheckResult& r : results) {
    if (r.status == CheckStatus::kOk) ++s.ok;
    if (r.status == CheckStatus::kWarn) ++s.warn;
    if (r.status == CheckStatus::kFail) ++s.fail;
  }
  return s;
}

bool fix_applies(const CheckResult& r) {
  return r.fixable && r.status != CheckStatus::kOk && static_cast<bool>(r.fix);
}

void apply_fixes(std::vector<CheckResult>& results) {
  for (CheckResult& r : results) {
    if (!fix_applies(r)) continue;
    auto outcome = r.fix();
    if (outcome) {
      r.status = CheckStatus::kOk;
      r.fixed = true;
      r.note = "fixed — " + r.note;
    } else {
      r.note = "fix failed: " + outcome.error();
    }
  }
}

std::string preview_fixes(std::span<const CheckResult> results) {
  std::string out;
  for (const CheckResult& r : results) {
    if (fix_applies(r)) out += "Would fix " + r.id + ": " + r.note + "\n";
  }
  return out;
}

std::uint8_t exit_status(std::span<const CheckResult> results, bool strict) {
  Score s = score_of(results);
  if (s.fail > 0) {
    write_stderr("Error: " + std::to_string(s.fail) + " check(s) failed\n");
    return strict ? 8 : 1;
  }
  if (strict && s.warn > 0) {
    write_stderr("Error: " + std::to_string(s.warn) + " warning(s)\n");
    return 7;
  }
  return 0;
}

// Failed writes to standard output end the run with status 1.
bool emit(std::string_view text) {
  if (text.empty() || write_stdout(text)) return true;
  write_stderr("Error: " + IoError::from_errno(errno ? errno : EIO).text() + "\n");
  return false;
}

}  // namespace

std::string_view check_status_name(CheckStatus status) {
  switch (status) {
    case CheckStatus::kOk:
      return "ok";
    case CheckStatus::kWarn:
      return "warn";
    case CheckStatus::kFail:
      return "fail";
  }
  return "fail";
}

std::string_view check_status_symbol(CheckStatus status) {
  switch (status) {
    case CheckStatus::kOk:
      return " \u2713 ";
    case CheckStatus::kWarn:
      return " \u26a0 ";
    case CheckStatus::kFail:
      return " \u2717 ";
  }
  return " \u2717 ";
}

CheckResult new_check_result(std::string_view id, std::string_view name, CheckStatus status,
                             std::string_view note, bool fixable) {
  CheckResult r;
  r.id = std::string(id);
  r.name = std::string(name);
  r.note = std::string(note);
  r.fixable = fixable;
  r.status = status;
  return r;
}

CheckResult new_check_result_with_note(std::string_view id, std::string_view name,
                                       CheckStatus status, std::string note) {
  CheckResult r = new_check_result(id, name, status, {}, false);
  r.note = std::move(note);
  return r;
}

CheckResult with_hint(CheckResult result, std::string hint) {
  result.hint = std::move(hint);
  return result;
}

CheckResult with_fix(CheckResult result, FixAction fix) {
  result.fix = std::move(fix);
  result.fixable = true;
  return result;
}

std::span<const DoctorCheck> doctor_check_table() { return kChecks; }

DoctorVault& doctor_vault(const std::string& vault_dir, const DoctorContext& ctx) {
  if (!ctx.services->vault) ctx.services->vault = open_doctor_vault(vault_dir);
  return *ctx.services->vault;
}

std::string name_list(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 5;
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  if (names.size() > kShown) out += " and " + std::to_string(names.size() - kShown) + " more";
  return out;
}

std::vector<const DoctorCheck*> select_doctor_checks(const DoctorContext& ctx) {
  std::vector<const DoctorCheck*> out;
  for (const DoctorCheck& check : kChecks) {
    if (ctx.no_network && has_tag(check, "network")) continue;
    if (ctx.quick && has_tag(check, "slow")) continue;
    if (!ctx.only.empty() && !any_matches(ctx.only, check.id)) continue;
    if (any_matches(ctx.exclude, check.id)) continue;
    out.push_back(&check);
  }
  return out;
}

std::string format_path_error(std::string_view operation, std::string_view path,
                              const IoError& error) {
  std::string_view reason = "input/output error";
  switch (error.os_code) {
    case ENOENT:
      reason = "no such file or directory";
      break;
    case EACCES:
      reason = "permission denied";
      break;
    case ENOTDIR:
      reason = "not a directory";
      break;
    default:
      break;
  }
  return std::string(operation) + " " + std::string(path) + ": " + std::string(reason);
}

Result<core::Config, std::string> load_vault_config(const std::string& path) {
  auto text = core::read_config_text(path);
  if (!text) {
    const core::ConfigError& e = text.error();
    if (e.kind == core::ConfigErrorKind::kRead) {
      return unexpected(format_path_error("open", path, e.io));
    }
    return unexpected(e.message());
  }
  auto config = core::parse_config(*text);
  if (!config) return unexpected(config.error().message());
  return std::move(*config);
}

std::string render_doctor_text(const std::string& vault_dir, std::span<const CheckResult> results) {
  std::string out = "Orvanel Vault Doctor — Vault: " + vault_dir + "\n\n";
  for (const CheckResult& r : results) {
    out += check_status_symbol(r.status);
    out += ' ';
    out += r.name;
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < r.name.size(); ++width) (void)decode_utf8(r.name, pos);
    if (width < 40) out.append(40 - width, ' ');
    out += ' ';
    out += r.note;
    if (r.fixed) out += " (fixed)";
    if (r.fixable && r.status != CheckStatus::kOk) out += " (fixable — run with --fix)";
    out += '\n';
    if (r.hint && !r.hint->empty()) out += "    \u2192 " + *r.hint + "\n";
  }
  Score s = score_of(results);
  out += "\nScore: " + std::to_string(s.ok) + "/" + std::to_string(results.size()) + " OK";
  if (s.warn > 0) out += " · " + std::to_string(s.warn) + " warning(s)";
  if (s.fail > 0) out += " · " + std::to_string(s.fail) + " failed";
  out += '\n';
  return out;
}

std::string render_doctor_json(const std::string& vault_dir, std::span<const CheckResult> results) {
  using json::JsonValue;
  using json::OrderedJson;
  OrderedJson::Items items;
  for (const CheckResult& r : results) {
    OrderedJson::Members m;
    m.emplace_back("id", OrderedJson::leaf(JsonValue(r.id)));
    m.emplace_back("name", OrderedJson::leaf(JsonValue(r.name)));
    m.emplace_back("status",
                   OrderedJson::leaf(JsonValue(std::string(check_status_name(r.status)))));
    m.emplace_back("message", OrderedJson::leaf(JsonValue(r.note)));
    if (r.hint) m.emplace_back("hint", OrderedJson::leaf(JsonValue(*r.hint)));
    m.emplace_back("fixable", OrderedJson::leaf(JsonValue(r.fixable)));
    if (r.fixed) m.emplace_back("fixed", OrderedJson::leaf(JsonValue(true)));
    items.push_back(OrderedJson::object(std::move(m)));
  }
  Score s = score_of(results);
  auto count = [](std::size_t n) {
    return OrderedJson::leaf(JsonValue(json::JsonNumber::from_uint(n)));
  };
  OrderedJson::Members score;
  score.emplace_back("ok", count(s.ok));
  score.emplace_back("warn", count(s.warn));
  score.emplace_back("fail", count(s.fail));
  score.emplace_back("total", count(results.size()));
  OrderedJson::Members doc;
  doc.emplace_back("schema_version", OrderedJson::leaf(JsonValue(std::string("1.0"))));
  doc.emplace_back("vault_dir", OrderedJson::leaf(JsonValue(utf8_lossy(vault_dir))));
  doc.emplace_back("results", OrderedJson::list(std::move(items)));
  doc.emplace_back("score", OrderedJson::object(std::move(score)));
  std::string out;
  json::write_go_json_indented(OrderedJson::object(std::move(doc)), 0, out);
  out += '\n';
  return out;
}

std::uint8_t run_doctor_in(const std::string& vault_dir, const DoctorOptions& options,
                           DoctorServices& services) {
  DoctorContext ctx;
  ctx.only = options.only;
  ctx.exclude = options.exclude;
  ctx.no_network = options.no_network;
  ctx.quick = options.quick;
  ctx.quiet = options.quiet;
  ctx.services = &services;

  std::vector<CheckResult> results;
  for (const DoctorCheck* check : select_doctor_checks(ctx)) {
    CheckResult r = check->check(vault_dir, ctx);
    if (r.silent_when_ok && r.status == CheckStatus::kOk) continue;
    results.push_back(std::move(r));
  }

  if (options.output && *options.output != "text") {
    write_stderr("Error: output format " + *options.output +
                 " is not supported by 'quillbox doctor' (supported commands: admin config get, "
                 "delete, device list, find, generate, get, list, mcp agent install, mcp agent "
                 "list, recipients, remote, share, template generate)\n");
    return 9;
  }
  if (options.fix) {
    if (options.fix_dry_run) {
      if (!emit(preview_fixes(results))) return 1;
    } else {
      apply_fixes(results);
    }
  }
  std::string report = options.json ? render_doctor_json(vault_dir, results)
                                    : render_doctor_text(vault_dir, results);
  if (!emit(report)) return 1;
  return exit_status(results, options.strict);
}

std::uint8_t run_doctor(const DoctorOptions& options) {
  std::string vault_dir;
  if (auto resolved = resolve_vault_path({options.vault, options.profile})) {
    vault_dir = *resolved;
  } else {
    vault_dir = core::paths_from_environment().vault_dir;
  }
  DoctorServices services;
  return run_doctor_in(vault_dir, options, services);
}

}  // namespace quillbox::cli::doctor
