// The checks of the vault's cryptography: the scrypt work factor, the identity's key derivation,
// post-quantum readiness, the recipient count and a live encryption test to every recipient.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "cli/commands/doctor/doctor_checks.hpp"
#include "cli/commands/doctor/doctor_io.hpp"
#include "crypto/age/age_file.hpp"
#include "crypto/age/header_profile.hpp"
#include "crypto/age/identities.hpp"
#include "crypto/kdf.hpp"
#include "crypto/random.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::cli::doctor {
namespace {

enum class Family : std::uint8_t { kNone, kX25519, kHybrid };

constexpr std::string_view kArgon2Stanza = "-> argon2id";
constexpr std::string_view kScryptStanza = "-> scrypt";
constexpr std::string_view kPqHint =
    "run `quillbox migrate pq` after every device has a hybrid recipient";

std::string trim(std::string_view text) {
  const char* ws = " \t\n\r\f\v";
  std::size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  std::size_t e = text.find_last_not_of(ws);
  return std::string(text.substr(b, e - b + 1));
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t start = 0;;) {
    std::size_t nl = text.find('\n', start);
    out.emplace_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// The recipient lines of "recipients.txt": trimmed, not empty, not comments.
std::vector<std::string> recipient_lines(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& line : split_lines(text)) {
    std::string t = trim(line);
    if (!t.empty() && !t.starts_with('#')) out.push_back(std::move(t));
  }
  return out;
}

bool is_x25519_line(std::string_view line) {
  return line.size() >= 4 && line.starts_with("age1") && !line.starts_with("age1pq1");
}

// The header's family when every stanza belongs to one.
Family header_family(const std::string& path) {
  auto data = read_file_prefix(path, 65536);
  if (!data) return Family::kNone;
  std::vector<bool> kinds = crypto::list_age_stanza_kinds(as_bytes(*data));
  if (kinds.empty()) return Family::kNone;
  bool hybrid = kinds.front();
  for (bool k : kinds) {
    if (k != hybrid) return Family::kNone;
  }
  return hybrid ? Family::kHybrid : Family::kX25519;
}

void walk_vault_files_checked(const std::string& dir, int depth, std::vector<std::string>& out) {
  if (depth > 4 || out.size() >= 512) return;
  auto listing = list_directory(dir);
  if (!listing) return;
  std::vector<std::string> paths;
  for (const DirEntry& e : *listing) paths.push_back(join_path(dir, e.name));
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    if (out.size() > 511) return;
    auto st = stat_follow(path);
    if (!st) continue;
    if (S_ISDIR(st->st_mode)) {
      walk_vault_files_checked(path, depth + 1, out);
      continue;
    }
    if (!S_ISREG(st->st_mode)) continue;
    std::string name = base_name(path);
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "age") out.push_back(path);
  }
}

struct EntryKindCounts {
  std::size_t x25519_entries = 0;
  std::size_t hybrid_entries = 0;
  Family manifest_kind = Family::kNone;
};

EntryKindCounts count_entry_recipient_kinds(const std::string& vault_dir) {
  EntryKindCounts counts;
  counts.manifest_kind = header_family(join_path(vault_dir, "manifest.age"));
  std::vector<std::string> files;
  walk_vault_files_checked(join_path(vault_dir, "entries"), 0, files);
  for (const std::string& file : files) {
    Family f = header_family(file);
    if (f == Family::kX25519) ++counts.x25519_entries;
    if (f == Family::kHybrid) ++counts.hybrid_entries;
  }
  return counts;
}

std::string_view family_word(Family f) {
  return f == Family::kHybrid ? "mlkem768x25519" : "x25519";
}

// An integer at "vault" -> key of the configuration as a plain value tree.
std::optional<std::int64_t> plain_vault_int(const std::string& vault_dir, std::string_view key) {
  auto text = read_whole_file(join_path(vault_dir, "config.yaml"));
  if (!text) return std::nullopt;
  auto value = yaml::read_yaml_value(*text);
  if (!value) return std::nullopt;
  const yaml::Value* vault = value->untagged().find("vault");
  const yaml::Value* item = vault ? vault->untagged().find(key) : nullptr;
  if (!item || item->untagged().kind() != yaml::Value::Kind::Int) return std::nullopt;
  return item->untagged().as_int();
}

CheckResult recovery_fail(std::string note) {
  return with_hint(new_check_result_with_note("recipients.recovery", "Recipient decrypt test",
                                              CheckStatus::kFail, std::move(note)),
                   "run `quillbox recipients list`");
}

Result<crypto::Identity, std::string> generate_identity(Family family) {
  if (family == Family::kHybrid) {
    Bytes seed(32);
    if (!crypto::system_random().fill(seed)) {
      return unexpected(
          std::string(crypto::primitive_error_text(crypto::PrimitiveError::kRandomUnavailable)));
    }
    auto id = crypto::Identity::from_hybrid_seed(seed);
    if (!id) return unexpected(std::string(crypto::primitive_error_text(id.error())));
    return std::move(*id);
  }
  auto id = crypto::generate_x25519_identity();
  if (!id) return unexpected(std::string(crypto::primitive_error_text(id.error())));
  return std::move(*id);
}

}  // namespace

CheckResult doctor_check_recipients_count(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "recipients.count", name = "Recipients";
  constexpr std::string_view hint = "add a backup recipient: `quillbox recipients add <age1...>`";
  auto text = read_whole_file(join_path(vault_dir, "recipients.txt"));
  if (!text && text.error().os_code == ENOENT) {
    return with_hint(new_check_result(id, name, CheckStatus::kWarn,
                                      "0 recipient (self only) — if identity is lost, vault is "
                                      "unrecoverable",
                                      false),
                     std::string(hint));
  }
  if (!text) {
    return new_check_result_with_note(id, name, CheckStatus::kWarn,
                                      "cannot read recipients: " + text.error().text());
  }
  std::size_t n = recipient_lines(utf8_lossy(*text)).size();
  if (n > 1) {
    return new_check_result_with_note(id, name, CheckStatus::kOk,
                                      std::to_string(n) + " recipients configured");
  }
  return with_hint(new_check_result_with_note(
                       id, name, CheckStatus::kWarn,
                       std::to_string(n) +
                           " recipient (self only) — if identity is lost, vault is unrecoverable"),
                   std::string(hint));
}

CheckResult doctor_check_recipients_recovery(CheckArgs vault_dir, const DoctorContext& ctx) {
  constexpr std::string_view id = "recipients.recovery", name = "Recipient decrypt test";
  std::string path = join_path(vault_dir, "recipients.txt");
  CheckResult none =
      new_check_result(id, name, CheckStatus::kOk, "no external recipients to test", false);
  if (!is_regular_file(path)) return none;
  auto text = read_whole_file(path);
  if (!text) return recovery_fail("cannot read recipients: " + text.error().text());
  std::vector<std::string> lines;
  for (std::string line : split_lines(utf8_lossy(*text))) {
    if (line.ends_with('\r')) line.pop_back();
    std::string t = trim(line);
    if (!t.empty() && !t.starts_with('#')) lines.push_back(std::move(t));
  }
  if (lines.empty()) return none;

  std::vector<crypto::Recipient> recipients;
  for (const std::string& line : lines) {
    if (line.size() < 4 || !line.starts_with("age1")) {
      return recovery_fail("invalid recipient: " + line +
                           " (invalid key format: recipient must start with 'age1')");
    }
    auto parsed = crypto::parse_recipient(line);
    if (!parsed) {
      return recovery_fail("invalid recipient: " + line +
                           " (invalid key format: " + std::string(parsed.error().message()) + ")");
    }
    recipients.push_back(std::move(*parsed));
  }
  Family file_family =
      recipients.front().kind() == crypto::KeyKind::kHybrid ? Family::kHybrid : Family::kX25519;
  for (const crypto::Recipient& r : recipients) {
    if (r.kind() != recipients.front().kind()) {
      return with_hint(new_check_result(id, name, CheckStatus::kFail,
                                        "recipients mix X25519 and mlkem768x25519 keys; one file "
                                        "cannot be encrypted to both families",
                                        false),
                       std::string(kPqHint));
    }
  }
  EntryKindCounts counts = count_entry_recipient_kinds(vault_dir);
  Family vault_family = counts.manifest_kind;
  if (vault_family == Family::kNone) {
    if (counts.x25519_entries > 0 && counts.hybrid_entries == 0) vault_family = Family::kX25519;
    if (counts.hybrid_entries > 0 && counts.x25519_entries == 0) vault_family = Family::kHybrid;
  }
  if (vault_family != Family::kNone && vault_family != file_family) {
    return with_hint(
        new_check_result_with_note(
            id, name, CheckStatus::kFail,
            "the vault is encrypted to " + std::string(family_word(vault_family)) +
                " recipients but recipients.txt lists " + std::string(family_word(file_family)) +
                " keys; one vault cannot be encrypted to both families"),
        std::string(kPqHint));
  }
  Family test_family = vault_family != Family::kNone ? vault_family : file_family;

  auto identity = generate_identity(test_family);
  if (!identity) return recovery_fail("generate test identity: " + identity.error());
  crypto::IdentityList test_identity(std::move(*identity));
  auto test_recipient = crypto::parse_recipient(crypto::identity_to_recipient(test_identity));
  if (!test_recipient) {
    return recovery_fail("generate test identity: " +
                         std::string(test_recipient.error().message()));
  }

  // A message that changes with the clock, so two runs never encrypt the same bytes.
  WallTime now = ctx.now();
  std::uint64_t seed = now.seconds < 0
                           ? 123456789
                           : static_cast<std::uint64_t>(now.seconds) * 1000000000 + now.nanos;
  Bytes message(32);
  for (std::size_t i = 0; i < message.size(); ++i) {
    message[i] = static_cast<std::uint8_t>(seed >> ((i % 8) * 8)) ^ static_cast<std::uint8_t>(i);
  }
  std::vector<crypto::Recipient> all;
  all.push_back(std::move(*test_recipient));
  for (crypto::Recipient& r : recipients) all.push_back(std::move(r));
  auto sealed = crypto::encrypt_to_recipients(message, all);
  if (!sealed) return recovery_fail("encryption failed: " + std::string(sealed.error().message()));
  auto opened = crypto::decrypt_age(*sealed, test_identity);
  if (!opened) return recovery_fail("decryption failed: " + std::string(opened.error().message()));
  if (opened->size() != message.size() ||
      !std::equal(opened->begin(), opened->end(), message.begin())) {
    return recovery_fail("decrypted data does not match original");
  }
  std::string prefix = test_family == Family::kHybrid ? "-> mlkem768x25519 " : "-> X25519 ";
  std::size_t stanzas = 0;
  std::string_view header(reinterpret_cast<const char*>(sealed->data()), sealed->size());
  for (const std::string& line : split_lines(header)) {
    if (line.starts_with("---")) break;
    if (line.starts_with(prefix)) ++stanzas;
  }
  std::size_t expected = lines.size() + 1;
  if (stanzas != expected) {
    return recovery_fail("expected " + std::to_string(expected) + " stanzas, got " +
                         std::to_string(stanzas));
  }
  return new_check_result_with_note(
      id, name, CheckStatus::kOk,
      "all " + std::to_string(lines.size()) + " recipients can participate in encryption");
}

CheckResult doctor_check_crypto_scrypt_benchmark(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "crypto.scrypt.benchmark", name = "Scrypt KDF performance";
  if (auto identity = read_whole_file(join_path(vault_dir, "identity.age"));
      identity && identity->size() > 10 && identity->find(kArgon2Stanza) != std::string::npos) {
    return new_check_result(id, name, CheckStatus::kOk,
                            "using argon2id KDF — scrypt work factor does not apply", false);
  }
  Bytes salt(16);
  if (auto filled = crypto::system_random().fill(salt); !filled) {
    return new_check_result_with_note(
        id, name, CheckStatus::kWarn,
        "scrypt benchmark failed: generate salt: " +
            std::string(crypto::primitive_error_text(filled.error())));
  }
  constexpr std::string_view kPassword = "doctor-benchmark-1";
  const MonotonicClock& clock = monotonic_clock();
  auto derive = [&](unsigned w) -> Result<std::chrono::nanoseconds, std::string> {
    auto start = clock.now();
    // r = 8 as age's scrypt stanza uses it: the factor recommended is the one an identity file
    // is sealed with (and r = 1 would also cap N below 2^16).
    auto key = crypto::scrypt(as_bytes(kPassword), salt, w, 8, 1, 32);
    if (!key) return unexpected(std::string(crypto::primitive_error_text(key.error())));
    return clock.now() - start;
  };
  unsigned recommended = 0;
  std::chrono::nanoseconds took{};
  for (unsigned w = 1; w <= 22; ++w) {
    auto t = derive(w);
    if (!t) {
      return new_check_result_with_note(id, name, CheckStatus::kWarn,
                                        "scrypt benchmark failed: scrypt key at work factor " +
                                            std::to_string(w) + ": " + t.error());
    }
    if (*t >= std::chrono::milliseconds(250)) {
      recommended = w;
      took = *t;
      break;
    }
  }
  if (recommended == 0) {
    auto t = derive(22);
    if (!t) {
      return new_check_result_with_note(
          id, name, CheckStatus::kWarn,
          "scrypt benchmark failed: scrypt key at max work factor: " + t.error());
    }
    recommended = 22;
    took = *t;
  }
  std::int64_t configured = 18;
  if (auto config = load_vault_config(join_path(vault_dir, "config.yaml"));
      config && config->vault && config->vault->scrypt_work_factor > 0) {
    configured = config->vault->scrypt_work_factor;
  }
  bool explicit_factor = plain_vault_int(vault_dir, "scrypt_work_factor").has_value();
  std::string ms =
      std::to_string(std::llround(std::chrono::duration<double, std::milli>(took).count()));
  std::string c = std::to_string(configured), r = std::to_string(recommended);
  if (configured == static_cast<std::int64_t>(recommended)) {
    return new_check_result_with_note(
        id, name, CheckStatus::kOk,
        "config work factor " + c + " matches recommendation (" + r + ", " + ms + "ms)");
  }
  if (configured > static_cast<std::int64_t>(recommended)) {
    return new_check_result_with_note(
        id, name, CheckStatus::kOk,
        "config work factor " + c + " exceeds recommendation (benchmark: " + r + ", " + ms + "ms)");
  }
  return with_hint(
      new_check_result_with_note(
          id, name, CheckStatus::kWarn,
          std::string(explicit_factor ? "explicitly configured" : "default") + " work factor " + c +
              " is below this machine's recommended " + r + " (" + ms +
              "ms to reach the 250ms target)"),
      "set vault.scrypt_work_factor: " + r +
          " in config.yaml, then run `quillbox migrate kdf` — changing the config value alone "
          "does not re-encrypt the existing identity.age");
}

CheckResult doctor_check_crypto_kdf_modern(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "crypto.kdf.modern", name = "KDF modernity";
  auto identity = read_whole_file(join_path(vault_dir, "identity.age"));
  if (!identity) {
    return new_check_result(id, name, CheckStatus::kWarn, "cannot read identity.age", false);
  }
  bool argon2 = identity->find(kArgon2Stanza) != std::string::npos;
  if (!argon2 && identity->find(kScryptStanza) == std::string::npos) {
    return new_check_result(id, name, CheckStatus::kWarn,
                            "identity.age has no recognized KDF stanza", false);
  }
  auto version = plain_vault_int(vault_dir, "format_version");
  bool v2 = version && *version >= 2;
  constexpr std::string_view out_of_sync_hint =
      "restore the correct identity.age, or run `quillbox migrate kdf` to reconcile the file with "
      "the config";
  if (argon2 && v2) {
    return new_check_result(id, name, CheckStatus::kOk, "using argon2id KDF (format v2)", false);
  }
  if (argon2) {
    return with_hint(new_check_result(id, name, CheckStatus::kWarn,
                                      "identity.age is argon2id but config.FormatVersion < 2 — "
                                      "config is out of sync with the on-disk file",
                                      false),
                     std::string(out_of_sync_hint));
  }
  if (v2) {
    return with_hint(new_check_result(id, name, CheckStatus::kWarn,
                                      "identity.age is scrypt but config.FormatVersion >= 2 — "
                                      "config is out of sync with the on-disk file",
                                      false),
                     std::string(out_of_sync_hint));
  }
  return with_hint(new_check_result(id, name, CheckStatus::kWarn,
                                    "using scrypt KDF (format v1) — argon2id is recommended for "
                                    "2025+",
                                    false),
                   "run `quillbox migrate kdf` after backing up your vault");
}

CheckResult doctor_check_crypto_pq_readiness(CheckArgs vault_dir, const DoctorContext&) {
  constexpr std::string_view id = "crypto.pq.readiness", name = "Post-quantum readiness";
  std::size_t b = 0;
  if (auto text = read_whole_file(join_path(vault_dir, "recipients.txt"))) {
    for (const std::string& line : recipient_lines(utf8_lossy(*text))) {
      if (is_x25519_line(line)) ++b;
    }
  }
  EntryKindCounts counts = count_entry_recipient_kinds(vault_dir);
  std::size_t d = counts.x25519_entries, h = counts.hybrid_entries;
  Family m = counts.manifest_kind;
  if (b == 0 && d == 0 && m != Family::kX25519) {
    std::string note = m == Family::kHybrid || h > 0
                           ? "entries are encrypted with hybrid ML-KEM-768 + X25519 recipients"
                           : "no encrypted material to classify yet";
    CheckResult r = new_check_result_with_note(id, name, CheckStatus::kOk, note);
    r.silent_when_ok = true;
    return r;
  }
  std::string bs = std::to_string(b);
  std::string what;
  if (m == Family::kX25519) {
    what = b > 0 ? "the vault manifest is encrypted to X25519 and " + bs +
                       " stored recipient(s) are X25519-only"
                 : "the vault manifest is encrypted to X25519 recipients";
  } else if (d == 1) {
    what = b > 0 ? "1 entry is still encrypted to X25519 and " + bs +
                       " stored recipient(s) are X25519-only"
                 : "1 entry is still encrypted to X25519 recipients";
  } else {
    std::string ds = std::to_string(d);
    what = b > 0 ? ds + " entries are still encrypted to X25519 and " + bs +
                       " stored recipient(s) are X25519-only"
                 : ds + " entries are still encrypted to X25519 recipients";
  }
  CheckResult r = with_hint(
      new_check_result_with_note(id, name, CheckStatus::kWarn,
                                 what + "; entries stay readable but are not post-quantum safe"),
      "run `quillbox migrate pq` to re-encrypt the vault to hybrid recipients");
  r.silent_when_ok = true;
  return r;
}

}  // namespace quillbox::cli::doctor
