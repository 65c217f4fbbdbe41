#include "cli/commands/update/update_command.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "base/go_quote.hpp"
#include "base/go_strconv.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "cli/commands/update/release_check.hpp"
#include "cli/commands/update/release_install.hpp"
#include "cli/commands/update/release_source.hpp"
#include "cli/frame/shared_routines.hpp"
#include "cli/help/help_commands.hpp"
#include "json/go_json.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kUnsupportedFormat =
    "Error: output format {} is not supported by 'quillbox update' (supported commands: admin "
    "config get, delete, device list, find, generate, get, list, mcp agent install, mcp agent "
    "list, recipients, remote, share, template generate)\n";
constexpr std::string_view kTryFind = "Try: quillbox find <search-term>\n";

std::uint8_t emit(std::string_view out, std::string_view err, std::uint8_t status) {
  if (!out.empty()) {
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  if (!err.empty()) {
    std::fwrite(err.data(), 1, err.size(), stderr);
    std::fflush(stderr);
  }
  return status;
}

std::string fill(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  std::size_t at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

std::uint8_t report_unrecognised_word(std::string_view word, std::string_view command) {
  return emit(
      {},
      error_text("unknown command " + quote_go_string(word) + " for " + quote_go_string(command),
                 std::nullopt),
      1);
}

// The two-space indented JSON of an object and a newline, with Go's HTML-safe escapes.
std::string indented(json::OrderedJson::Members members) {
  std::string out;
  json::write_go_json_indented(json::OrderedJson::object(std::move(members)), 0, out);
  return go_escape_json_output(out) + "\n";
}

json::OrderedJson text_leaf(std::string_view text) {
  return json::OrderedJson::leaf(json::JsonValue(std::string(text)));
}
json::OrderedJson bool_leaf(bool value) { return json::OrderedJson::leaf(json::JsonValue(value)); }

// The options a subcommand takes, as they end up after the scan.
struct Options {
  bool json = false;
  bool quiet = false;
  bool force = false;
  bool dry_run = false;
  std::string output;
};

enum class FlagMatch { kNotThis, kTrue, kFalse, kFailed };

FlagMatch parse_bool_flag(std::string_view word, std::string_view name) {
  if (!word.starts_with("--") || word.substr(2, name.size()) != name) return FlagMatch::kNotThis;
  std::string_view rest = word.substr(2 + name.size());
  if (rest.empty()) return FlagMatch::kTrue;
  if (!rest.starts_with('=')) return FlagMatch::kNotThis;
  std::string_view value = rest.substr(1);
  auto parsed = parse_go_bool(value);
  if (!parsed) {
    emit({}, "Error: invalid argument " + quote_go_string(value) + " for \"--" + std::string(name) +
                 "\" flag: " + parsed.error() + "\n",
         1);
    return FlagMatch::kFailed;
  }
  return *parsed ? FlagMatch::kTrue : FlagMatch::kFalse;
}

// Scans the words after the subcommand; nothing when it has already reported a failure.
std::optional<Options> scan_options(std::span<const std::string> words, std::string_view sub,
                                    std::string_view global_output) {
  struct Flag {
    std::string_view name;
    bool Options::*field;
    bool allowed;
  };
  const Flag flags[] = {
      {"json", &Options::json, true},
      {"quiet", &Options::quiet, true},
      {"force", &Options::force, sub != "info"},
      {"dry-run", &Options::dry_run, sub == "apply"},
  };
  std::string command = "quillbox update " + std::string(sub);
  Options options;
  options.output = std::string(global_output);
  std::optional<std::string> stray;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string word = utf8_lossy(words[i]);
    bool matched = false;
    for (const Flag& flag : flags) {
      if (!flag.allowed) continue;
      FlagMatch m = parse_bool_flag(word, flag.name);
      if (m == FlagMatch::kFailed) return std::nullopt;
      if (m == FlagMatch::kNotThis) continue;
      options.*flag.field = m == FlagMatch::kTrue;
      matched = true;
      break;
    }
    if (matched) continue;
    if (word == "--output") {
      if (i + 1 == words.size()) {
        report_unrecognised_word("--output", command);
        return std::nullopt;
      }
      options.output = utf8_lossy(words[++i]);
    } else if (word.starts_with("--output=")) {
      options.output = word.substr(9);
    } else if (!stray) {
      stray = word;
    }
  }
  if (stray) {
    report_unrecognised_word(*stray, command);
    return std::nullopt;
  }
  return options;
}

std::string apply_result_json(std::string_view method, std::string_view old_version,
                              std::string_view new_version, std::string_view binary_path,
                              bool dry_run) {
  return indented({{"method", text_leaf(method)},
                   {"old_version", text_leaf(old_version)},
                   {"new_version", text_leaf(new_version)},
                   {"binary_path", text_leaf(binary_path)},
                   {"dry_run", bool_leaf(dry_run)}});
}

std::string not_checkable_line(std::string_view version) {
  return "Update checks are only available for stable release builds. Current version: " +
         std::string(version) + "\n";
}

std::uint8_t run_check(const Options& options, bool json) {
  auto checked = run_update_check(options.force);
  if (!checked) return emit({}, "Error: check for updates: " + checked.error() + "\n", 1);
  const UpdateCheckResult& r = *checked;
  if (json) {
    json::OrderedJson::Members members{{"current_version", text_leaf(r.current_version)}};
    if (!r.latest_version.empty()) members.emplace_back("latest_version", text_leaf(r.latest_version));
    if (!r.release_url.empty()) members.emplace_back("release_url", text_leaf(r.release_url));
    members.emplace_back("checkable", bool_leaf(r.checkable));
    members.emplace_back("update_available", bool_leaf(r.update_available));
    return emit(indented(std::move(members)), r.update_available ? "Error: update available\n" : "",
                r.update_available ? 10 : 0);
  }
  if (options.quiet) {
    return r.update_available ? emit({}, "Error: update available\n", 10) : 0;
  }
  if (!r.checkable) return emit({}, not_checkable_line(r.current_version), 0);
  if (r.update_available) {
    std::string err = "Update available: " + r.current_version + " -> " + r.latest_version;
    if (!r.release_url.empty()) err += "\nDownload: " + r.release_url;
    return emit({}, err + "\nError: update available\n", 10);
  }
  if (r.latest_version != r.current_version) {
    return emit({},
                "No newer stable release found. Current version: " + r.current_version +
                    ". Latest published stable release: " + r.latest_version + ".\n",
                0);
  }
  return emit({}, "Orvanel Vault is up to date (" + r.current_version + ").\n", 0);
}

std::uint8_t run_info(bool json) {
  auto method = detect_install_method();
  if (!method) return emit({}, "Error: update info: " + method.error() + "\n", 1);
  if (json) {
    return emit(indented({{"method", text_leaf(method->method)},
                          {"binary_path", text_leaf(method->binary_path)},
                          {"self_update_supported", bool_leaf(method->self_update_supported)},
                          {"guidance", text_leaf(method->guidance)}}),
                {}, 0);
  }
  return emit({},
              "Installation method: " + method->method + "\nBinary path: " + method->binary_path +
                  "\nSelf-update: " +
                  (method->self_update_supported ? "supported" : "not supported") +
                  "\nGuidance: " + method->guidance + "\n",
              0);
}

std::uint8_t run_dry_run(const Options& options, bool json) {
  auto checked = run_update_check(options.force);
  if (!checked) return emit({}, "Error: check for updates: " + checked.error() + "\n", 1);
  const UpdateCheckResult& r = *checked;
  if (json) {
    return emit(apply_result_json("", r.current_version,
                                  r.update_available ? r.latest_version : r.current_version, "",
                                  true),
                {}, 0);
  }
  if (!r.checkable) return emit({}, not_checkable_line(r.current_version), 0);
  if (r.update_available) {
    return emit({},
                "Update available: " + r.current_version + " -> " + r.latest_version +
                    " (use --dry-run to preview)\n",
                0);
  }
  return emit({}, "Orvanel Vault is up to date (" + r.current_version + ").\n", 0);
}

Result<std::string, int> read_exe_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return unexpected(error.value());
  return path.string();
}

std::string exe_path_error(int code) {
  if (code == ENOENT) return "no /proc/self/exe available. Is /proc mounted?";
  return "readlink /proc/self/exe: " + go_error_text(code);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

const CachedAsset* find_asset(const CachedRelease& release, bool checksums) {
  for (const CachedAsset& asset : release.assets) {
    std::string name = asset.name;
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    bool is_checksums = name.find("checksums") != std::string::npos;
    if (checksums && is_checksums) return &asset;
    if (!checksums && !is_checksums && name.find(kReleaseOs) != std::string::npos &&
        name.find(kReleaseArch) != std::string::npos) {
      return &asset;
    }
  }
  return nullptr;
}

// Steps 5 to 16 of an apply: the release verified, downloaded, extracted and installed.
Result<void, std::string> apply_release(const CachedRelease& release) {
  std::string_view tag = release.tag_name;
  while (!tag.empty() && std::isspace(static_cast<unsigned char>(tag.front()))) tag.remove_prefix(1);
  while (!tag.empty() && std::isspace(static_cast<unsigned char>(tag.back()))) tag.remove_suffix(1);
  if (tag.empty()) return unexpected(std::string("updateapply: release tag is empty"));
  const CachedAsset* platform = find_asset(release, false);
  if (platform == nullptr) {
    return unexpected("updateapply: no release asset matches " + std::string(kReleaseOs) + "/" +
                      std::string(kReleaseArch));
  }
  const CachedAsset* checksums_asset = find_asset(release, true);
  if (checksums_asset == nullptr) {
    return unexpected(std::string("updateapply: fetch checksums: release has no checksums.txt asset"));
  }
  auto source = release_source();
  if (!source) return unexpected("updateapply: create secure HTTP client: " + source.error());
  ReleaseFetch fetch;
  fetch.timeout = std::chrono::seconds(900);
  fetch.redirect = check_update_redirect(*source);
  fetch.headers = {{"User-Agent", "orvanel-updateapply/" + std::string(kToolVersion)}};

  std::string checksums_url = TRY(check_asset_url(*source, checksums_asset->browser_download_url));
  auto checksums = download_capped(fetch, checksums_asset->name, "request asset", checksums_url,
                                   kMaxChecksumsBytes);
  if (!checksums) return unexpected("updateapply: fetch checksums: " + checksums.error());
  auto entries = parse_checksums(*checksums);
  if (entries.empty()) {
    return unexpected(
        std::string("updateapply: fetch checksums: checksums.txt contained no parseable entries"));
  }

  // The published tag, as written, names the signature files.
  std::string sig_url = TRY(cosign_artifact_url(*source, release.tag_name, "sig"));
  std::string pem_url = TRY(cosign_artifact_url(*source, release.tag_name, "pem"));
  auto signature = download_capped(fetch, "Cosign signature", "fetch cosign signature", sig_url,
                                   kMaxCosignArtifactBytes);
  if (!signature) return unexpected("updateapply: fetch cosign signature: " + signature.error());
  auto certificate = download_capped(fetch, "Cosign certificate", "fetch cosign certificate",
                                     pem_url, kMaxCosignArtifactBytes);
  if (!certificate) return unexpected("updateapply: fetch cosign certificate: " + certificate.error());
  if (auto verified = verify_cosign_signature(*checksums, *signature, *certificate); !verified) {
    return unexpected("updateapply: cosign verification failed: " + verified.error());
  }

  auto entry = std::find_if(entries.begin(), entries.end(),
                            [&](const auto& e) { return e.first == platform->name; });
  if (entry == entries.end()) {
    return unexpected("updateapply: no checksum entry for asset " + quote_go_string(platform->name));
  }
  if (!is_sha256_hex(entry->second)) {
    return unexpected("updateapply: invalid SHA-256 for asset " + quote_go_string(platform->name));
  }

  auto exe = read_exe_path();
  if (!exe) return unexpected("updateapply: resolve target path: " + exe_path_error(exe.error()));
  std::error_code error;
  std::string target = std::filesystem::canonical(*exe, error).string();
  if (error) {
    return unexpected("updateapply: resolve target path: " + go_error_text(error.value()));
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    return unexpected("updateapply: inspect target binary: stat " + target + ": " +
                      go_error_text(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return unexpected("updateapply: target binary " + quote_go_string(target) +
                      " is not a regular file");
  }
  if ((st.st_mode & S_IWUSR) == 0) {
    return unexpected("updateapply: target binary " + quote_go_string(target) + " is not writable");
  }
  std::size_t slash = target.rfind('/');
  if (slash == std::string::npos) {
    return unexpected(std::string("updateapply: target binary has no parent directory"));
  }
  std::string dir = slash == 0 ? "/" : target.substr(0, slash);
  std::string probe = (dir == "/" ? "" : dir) + "/.tmpXXXXXX";
  int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    return unexpected("updateapply: install location " + dir + " is not writable: open " + probe +
                      ": " + go_error_text(errno));
  }
  ::close(fd);
  ::unlink(probe.c_str());

  std::string asset_url = TRY(check_asset_url(*source, platform->browser_download_url));
  auto downloaded = download_asset(fetch, *platform, asset_url);
  if (!downloaded) return unexpected("updateapply: download asset: " + downloaded.error());
  if (!equal_ignoring_ascii_case(downloaded->sha256_hex, entry->second)) {
    return unexpected("updateapply: checksum mismatch for " + quote_go_string(platform->name) +
                      ": got " + downloaded->sha256_hex + ", want " + entry->second);
  }
  auto extracted = extract_release_binary(downloaded->bytes, platform->name, dir);
  if (!extracted) {
    return unexpected("updateapply: extract binary " + std::string(kReleaseBinaryName) +
                      " from archive: " + extracted.error());
  }
  // The archive is not needed any more; the self-test runs without it in memory.
  std::string().swap(downloaded->bytes);
  TRY(make_executable(extracted->path()));
  TRY(install_binary_with_rollback(extracted->path(), target));
  return {};
}

std::uint8_t run_update_apply(const InstallMethod& method, bool force, bool json) {
  auto checked = run_update_check(force);
  if (!checked) {
    return emit({}, "Error: apply update: check for updates: " + checked.error() + "\n", 1);
  }
  const UpdateCheckResult& r = *checked;
  auto exe = read_exe_path();
  if (!exe) {
    return emit({}, "Error: apply update: resolve binary path: " + exe_path_error(exe.error()) + "\n",
                1);
  }
  if (r.update_available) {
    if (!r.release) return emit({}, "Error: apply update: cached release metadata is missing\n", 1);
    if (auto applied = apply_release(*r.release); !applied) {
      return emit({}, "Error: apply update: apply update: " + applied.error() + "\n", 1);
    }
  }
  std::string new_version = r.update_available ? r.latest_version : r.current_version;
  if (json) {
    return emit(apply_result_json(method.method, r.current_version, new_version, utf8_lossy(*exe),
                                  false),
                {}, 0);
  }
  if (new_version != r.current_version) {
    return emit({},
                "Updated Orvanel Vault: " + r.current_version + " -> " + new_version +
                    "\nInstallation method: " + method.method + "\nBinary: " + utf8_lossy(*exe) +
                    "\n",
                0);
  }
  return emit({}, "Orvanel Vault is already up to date (" + r.current_version + ").\n", 0);
}

std::uint8_t run_apply(const Options& options, bool json) {
  if (options.dry_run) return run_dry_run(options, json);
  auto method = detect_install_method();
  if (!method) return emit({}, "Error: update apply: " + method.error() + "\n", 1);
  if (!method->self_update_supported) {
    std::string refusal = "self-update is not supported for " + method->method + " installation";
    if (json) {
      return emit(
          indented({{"error", text_leaf(refusal)}, {"guidance", text_leaf(method->guidance)}}),
          error_text("self-update not supported: " + refusal, std::nullopt) + std::string(kTryFind),
          2);
    }
    return emit({}, error_text(refusal, "Guidance: " + method->guidance) + std::string(kTryFind),
                2);
  }
  return run_update_apply(*method, options.force, json);
}

// The variable's value resolved to a canonical path when that works; nothing when it is unset,
// empty or not UTF-8.
std::optional<std::string> env_path_canonical(const Environment& env, std::string_view name) {
  std::optional<std::string> value = env.get(name);
  if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(*value, error);
  if (error) return value;
  return canonical.string();
}

std::string join_path(std::string_view dir, std::string_view name) {
  return std::filesystem::path(std::string(dir)).append(std::string(name)).lexically_normal().string();
}

std::string choose_method(const std::string& resolved, const Environment& env) {
  auto has_prefix = [&](const std::optional<std::string>& prefix) {
    return prefix && resolved.starts_with(*prefix);
  };
  auto contains = [&](std::string_view part) { return resolved.find(part) != std::string::npos; };
  std::optional<std::string> gopath = env_path_canonical(env, "GOPATH");
  std::optional<std::string> gobin;
  if (gopath) gobin = join_path(*gopath, "bin");
  if (has_prefix(env_path_canonical(env, "HOMEBREW_PREFIX"))) return "homebrew";
  if (has_prefix(gobin)) return "go-install";
  if (has_prefix(env_path_canonical(env, "GOMODCACHE"))) return "go-install";
  if (contains("/opt/homebrew/") || contains("/usr/local/Cellar/") || contains("/.linuxbrew/")) {
    return "homebrew";
  }
  if (resolved.starts_with("/usr/bin/")) return "package-manager";
  if (resolved.starts_with("/usr/local/bin/")) return "direct-download";
  if (gobin && resolved.starts_with(*gobin + "/")) return "go-install";
  if (std::optional<std::string> home = env.get("HOME")) {
    if (resolved.starts_with(join_path(*home, "go/bin") + "/")) return "go-install";
    for (std::string_view dir : {"bin", ".local/bin", ".cargo/bin"}) {
      if (resolved.starts_with(join_path(*home, dir) + "/")) return "direct-download";
    }
  }
  if (contains("/Cellar/")) return "homebrew";
  std::size_t cut = resolved.find_last_of("/\\");
  std::string base = cut == std::string::npos ? resolved : resolved.substr(cut + 1);
  struct stat st {};
  if (::stat(("/var/lib/dpkg/info/" + base + ".list").c_str(), &st) == 0) return "package-manager";
  if (contains("@") || contains("/pkg/mod/")) return "go-install";
  std::size_t slash = resolved.rfind('/');
  std::string dir = slash == std::string::npos || slash == 0 ? "/" : resolved.substr(0, slash);
  if (::stat(dir.c_str(), &st) != 0) return "unknown";
  if ((st.st_mode & 0222) == 0) return "build-from-source";
  return "direct-download";
}

std::string guidance_for(std::string_view method) {
  if (method == "homebrew") return "Update via Homebrew: brew update && brew upgrade quillbox";
  if (method == "go-install") {
    return "Update via Go: go install github.com/orvanel/orvanel-vault/cmd/quillbox@latest";
  }
  if (method == "build-from-source") return "Rebuild from source: git pull && go build ./cmd/quillbox";
  if (method == "package-manager") {
    return "Update via your system package manager (e.g., apt upgrade, yum update, pacman -Syu)";
  }
  if (method == "direct-download") {
    return "Re-run the quick install script: curl -sSfL "
           "https://raw.githubusercontent.com/orvanel/orvanel-vault/main/install.sh | sh";
  }
  return "Unable to determine installation method. Reinstall from "
         "https://github.com/orvanel/orvanel-vault/releases";
}

}  // namespace

Result<InstallMethod, std::string> detect_install_method(const Environment& env) {
  auto exe = read_exe_path();
  if (!exe) return unexpected("resolve binary path: " + exe_path_error(exe.error()));
  InstallMethod method;
  method.binary_path = utf8_lossy(*exe);
  if (method.binary_path.empty()) return unexpected(std::string("binary path must not be empty"));
  std::error_code error;
  std::string resolved = std::filesystem::canonical(*exe, error).string();
  if (error) resolved = method.binary_path;
  method.method = choose_method(utf8_lossy(resolved), env);
  method.guidance = guidance_for(method.method);
  method.self_update_supported = method.method == "direct-download";
  return method;
}

std::uint8_t run_update_command(std::span<const std::string> words, std::string_view output_format,
                                bool json, bool quiet) {
  if (words.empty()) {
    std::string_view format = json ? "json" : output_format;
    if (format == "text") {
      if (auto shown = lookup_frozen_help_page("update", stdout); !shown) {
        return emit({}, "Error: help: " + shown.error() + "\n", 1);
      }
      return 0;
    }
    return emit({}, fill(kUnsupportedFormat, quote_go_string(format)), 9);
  }
  std::string sub = utf8_lossy(words.front());
  if (sub != "info" && sub != "check" && sub != "apply") {
    return report_unrecognised_word(sub, "quillbox update");
  }
  std::optional<Options> options = scan_options(words.subspan(1), sub, output_format);
  if (!options) return 1;
  bool as_json = json || options->json || options->output == "json";
  options->quiet = options->quiet || quiet;
  if (sub == "info") return run_info(as_json);
  if (sub == "check") return run_check(*options, as_json);
  return run_apply(*options, as_json);
}

}  // namespace quillbox::cli
