// The checks of the desktop programs other features drive, and of the project's pre-commit
// hooks. Nothing here runs a tool: a tool is present when PATH holds an executable of its name.
#include <sys/stat.h>

#include "base/utf8.hpp"
#include "cli/commands/doctor/doctor_checks.hpp"
#include "cli/commands/doctor/doctor_io.hpp"

namespace quillbox::cli::doctor {
namespace {

std::optional<std::string> first_on_path(const Environment& env,
                                         std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (find_on_path(env, name)) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace

bool find_on_path(const Environment& env, std::string_view name) {
  auto path = env.get("PATH");
  if (!path || !is_valid_utf8(*path)) return false;
  std::string_view rest = *path;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty piece does not stand for the working directory.
    if (!dir.empty()) {
      auto st = stat_follow(join_path(dir, name));
      if (st && S_ISREG(st->st_mode) && (st->st_mode & 0111)) return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

CheckResult doctor_check_tooling_autotype_backend(CheckArgs, const DoctorContext& ctx) {
  constexpr std::string_view id = "tooling.autotype.backend", name = "Auto-type backend";
  if (find_on_path(ctx.env(), "xdotool")) {
    return new_check_result(id, name, CheckStatus::kOk, "xdotool available", false);
  }
  return with_hint(new_check_result(id, name, CheckStatus::kWarn,
                                    "xdotool not found — autotype unavailable on X11", false),
                   "install xdotool (apt install xdotool, dnf install xdotool)");
}

CheckResult doctor_check_tooling_clipboard_backend(CheckArgs, const DoctorContext& ctx) {
  constexpr std::string_view id = "tooling.clipboard.backend", name = "Clipboard backend";
  if (auto tool = first_on_path(ctx.env(), {"xclip", "wl-copy"})) {
    return new_check_result_with_note(id, name, CheckStatus::kOk, *tool + " available");
  }
  return with_hint(new_check_result(id, name, CheckStatus::kWarn,
                                    "no clipboard tool found (xclip or wl-clipboard)", false),
                   "install xclip (apt install xclip) or wl-clipboard (apt install wl-clipboard)");
}

CheckResult doctor_check_tooling_secureui(CheckArgs, const DoctorContext& ctx) {
  constexpr std::string_view id = "tooling.secureui", name = "Secure input UI";
  if (auto tool = first_on_path(ctx.env(), {"zenity", "kdialog"})) {
    return new_check_result_with_note(id, name, CheckStatus::kOk,
                                      *tool + " available (GUI dialogs)");
  }
  return with_hint(new_check_result(id, name, CheckStatus::kWarn,
                                    "no GUI dialog tool found (zenity or kdialog)", false),
                   "install zenity (apt install zenity) or kdialog");
}

CheckResult doctor_check_tooling_precommit(CheckArgs, const DoctorContext& ctx) {
  constexpr std::string_view id = "tooling.precommit", name = "Pre-commit hooks";
  std::string cwd = ctx.services->working_dir;
  if (cwd.empty()) {
    auto real = real_file_ops().getcwd();
    if (!real) {
      return new_check_result(id, name, CheckStatus::kWarn, "cannot determine working directory",
                              false);
    }
    cwd = *real;
  }
  if (!stat_follow(join_path(cwd, ".pre-commit-config.yaml"))) {
    return new_check_result(id, name, CheckStatus::kOk,
                            "no .pre-commit-config.yaml (not a dev environment)", false);
  }
  std::string hooks = join_path(join_path(cwd, ".git"), "hooks");
  struct stat st {};
  if (auto status = real_file_ops().stat(hooks, st); !status && status.error().code == ENOENT) {
    return new_check_result(id, name, CheckStatus::kWarn,
                            ".pre-commit-config.yaml exists but not a git repository", false);
  }
  auto listing = list_directory(hooks);
  if (!listing) {
    return new_check_result_with_note(
        id, name, CheckStatus::kWarn,
        "cannot read hooks directory: " + format_path_error("open", hooks, listing.error()));
  }
  std::size_t count = 0;
  for (const DirEntry& e : *listing) {
    if (e.name == ".gitignore") continue;
    bool dir = e.type == DT_DIR;
    if (e.type == DT_UNKNOWN) {
      auto entry = stat_nofollow(join_path(hooks, e.name));
      dir = entry && S_ISDIR(entry->st_mode);
    }
    if (!dir) ++count;
  }
  if (count > 0) {
    return new_check_result_with_note(id, name, CheckStatus::kOk,
                                      std::to_string(count) + " hook(s) installed");
  }
  return with_hint(
      new_check_result(id, name, CheckStatus::kWarn, "pre-commit hooks not installed", false),
      "run `pre-commit install` to activate hooks");
}

}  // namespace quillbox::cli::doctor
